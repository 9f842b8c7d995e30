#include "git/GitSubmoduleChanges.h"

#include "git/GitHandles.h"
#include "git/GitProtectedRepository.h"
#include "git/GitWorkingCopyDetails.h"

#include <sys/stat.h>

#include <cstring>
#include <list>
#include <map>
#include <string_view>

namespace {

using namespace GitHandles;

using Config = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;
using ConfigIterator =
    std::unique_ptr<git_config_iterator, Freer<git_config_iterator, git_config_iterator_free>>;

// How much of a submodule's state is looked at, as git's `ignore` setting says.
enum class Ignore { none, untracked, dirty, all };

Ignore ignoreFrom(const char* value, Ignore fallback) {
    if (!value)
        return fallback;
    if (std::strcmp(value, "none") == 0)
        return Ignore::none;
    if (std::strcmp(value, "untracked") == 0)
        return Ignore::untracked;
    if (std::strcmp(value, "dirty") == 0)
        return Ignore::dirty;
    if (std::strcmp(value, "all") == 0)
        return Ignore::all;
    return fallback;
}

// What .gitmodules says of each submodule, by path: its name and `ignore`.
struct Declared {
    std::string name;
    const char* ignore = nullptr; // into `ignores`
};

class Gitmodules {
public:
    explicit Gitmodules(git_repository* repo) {
        const char* workdir = git_repository_workdir(repo);
        git_config* raw = nullptr;
        if (!workdir || git_config_open_ondisk(&raw, (std::string(workdir) + ".gitmodules").c_str()) != 0)
            return;
        const Config file(raw);
        // Every entry, no pattern: libgit2 matches a pattern with a regular
        // expression, and leaks where it does not match.
        git_config_iterator* rawIterator = nullptr;
        if (git_config_iterator_new(&rawIterator, file.get()) != 0)
            return;
        const ConfigIterator entries(rawIterator);
        std::map<std::string, std::string> ignores;
        git_config_entry* entry = nullptr;
        while (git_config_next(&entry, entries.get()) == 0) {
            const std::string_view key(entry->name);
            constexpr std::string_view section = "submodule.";
            const size_t dot = key.rfind('.');
            if (!key.starts_with(section) || dot == std::string_view::npos || dot <= section.size() ||
                !entry->value)
                continue;
            const std::string name(key.substr(section.size(), dot - section.size()));
            const std::string_view variable = key.substr(dot + 1);
            if (variable == "path")
                m_byPath[entry->value].name = name;
            else if (variable == "ignore")
                ignores[name] = entry->value;
        }
        for (auto& [path, declared] : m_byPath)
            if (auto found = ignores.find(declared.name); found != ignores.end())
                declared.ignore = m_ignores.emplace_back(found->second).c_str();
    }

    // The name git knows the submodule at `path` by (its path when undeclared).
    std::string nameOf(const std::string& path) const {
        const auto found = m_byPath.find(path);
        return found == m_byPath.end() ? path : found->second.name;
    }
    Ignore ignoreOf(const std::string& path) const {
        const auto found = m_byPath.find(path);
        return found == m_byPath.end() ? Ignore::none : ignoreFrom(found->second.ignore, Ignore::none);
    }

private:
    std::map<std::string, Declared> m_byPath;
    std::list<std::string> m_ignores; // stable addresses
};

// The submodule's `ignore`: the repository's configuration over .gitmodules.
Ignore ignoreOf(git_config* config, const Gitmodules& modules, const std::string& path) {
    const Ignore declared = modules.ignoreOf(path);
    if (!config)
        return declared;
    git_buf value = {nullptr, 0, 0};
    const std::string key = "submodule." + modules.nameOf(path) + ".ignore";
    if (git_config_get_string_buf(&value, config, key.c_str()) != 0)
        return declared;
    const Ignore set = ignoreFrom(value.ptr, declared);
    git_buf_dispose(&value);
    return set;
}

// Whether the submodule's own index or working tree differs from its HEAD.
bool dirty(git_repository* sub, Ignore ignore) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    if (ignore == Ignore::none)
        options.flags |= GIT_DIFF_INCLUDE_UNTRACKED;
    // Submodules of the submodule are left out, as in the working copy's own diffs.
    GitSubmoduleChanges::leaveOut(options);
    git_diff* raw = nullptr;
    if (const Tree head = headTree(sub); head) {
        if (git_diff_tree_to_index(&raw, sub, head.get(), nullptr, &options) == 0 && raw) {
            const Diff diff(raw);
            if (git_diff_num_deltas(diff.get()) > 0)
                return true;
        }
    }
    raw = nullptr;
    if (git_diff_index_to_workdir(&raw, sub, nullptr, &options) != 0 || !raw)
        return false;
    const Diff diff(raw);
    return git_diff_num_deltas(diff.get()) > 0;
}

std::string commitLine(const git_oid& id) {
    char text[GIT_OID_HEXSZ + 1];
    git_oid_tostr(text, sizeof text, &id);
    return std::string("Subproject commit ") + text;
}

// The change of the submodule at `path` recorded in the index as `recorded`.
std::optional<GitSubmoduleChange> changeOf(git_repository* repo, git_config* config,
                                           const Gitmodules& modules, const std::string& path,
                                           const git_oid& recorded) {
    const Ignore ignore = ignoreOf(config, modules, path);
    if (ignore == Ignore::all)
        return std::nullopt;
    GitSubmoduleChange change;
    change.path = path;
    change.oldLine = commitLine(recorded);
    const std::string folder = std::string(git_repository_workdir(repo)) + path;
    // Gone, or another kind of file in its place, is libgit2's diff's to tell.
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    // Not checked out (an empty folder): unchanged, as git sees it. Nor is
    // a folder made into a git folder of its own a submodule.
    git_repository* rawSub = GitProtectedRepository::open(folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH);
    if (!rawSub)
        return std::nullopt;
    const Repository sub(rawSub);
    git_oid checkedOut;
    if (git_reference_name_to_id(&checkedOut, sub.get(), "HEAD") != 0)
        return std::nullopt;
    const bool moved = git_oid_cmp(&checkedOut, &recorded) != 0;
    const bool isDirty = ignore != Ignore::dirty && dirty(sub.get(), ignore);
    if (!moved && !isDirty)
        return std::nullopt;
    change.newLine = commitLine(checkedOut) + (isDirty ? "-dirty" : "");
    return change;
}

// Whether `path` is one of the literal `paths` or lies below one.
bool among(const git_strarray* paths, const char* path) {
    if (!paths)
        return true;
    const size_t length = std::strlen(path);
    for (size_t i = 0; i < paths->count; ++i) {
        std::string_view listed(paths->strings[i]);
        while (listed.ends_with('/'))
            listed.remove_suffix(1);
        if (listed.empty() ||
            (length >= listed.size() && std::memcmp(path, listed.data(), listed.size()) == 0 &&
             (length == listed.size() || path[listed.size()] == '/')))
            return true;
    }
    return false;
}

Config configOf(git_repository* repo) {
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0)
        return nullptr;
    return Config(raw);
}

} // namespace

GitDiffHunk GitSubmoduleChange::hunk(qint64 index) const {
    GitDiffHunk hunk;
    hunk.index = index;
    hunk.header = QStringLiteral("@@ -1 +1 @@");
    GitDiffLine removed;
    removed.index = 0;
    removed.kind = GitDiffLine::Kind::deletion;
    removed.oldNumber = 1;
    removed.content = QString::fromStdString(oldLine);
    GitDiffLine added;
    added.index = 1;
    added.kind = GitDiffLine::Kind::addition;
    added.newNumber = 1;
    added.content = QString::fromStdString(newLine);
    hunk.lines = {removed, added};
    return hunk;
}

namespace GitSubmoduleChanges {

void leaveOut(git_diff_options& options) {
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
}

std::vector<GitSubmoduleChange> unstaged(git_repository* repo, git_index* index, const git_strarray* paths) {
    std::vector<GitSubmoduleChange> changes;
    if (!git_repository_workdir(repo) || !index)
        return changes;
    // Read only once a submodule turns up: most working copies have none.
    std::optional<Gitmodules> modules;
    Config config;
    const size_t count = git_index_entrycount(index);
    for (size_t i = 0; i < count; ++i) {
        const git_index_entry* entry = git_index_get_byindex(index, i);
        if (!entry || entry->mode != GIT_FILEMODE_COMMIT || git_index_entry_stage(entry) != 0 ||
            !among(paths, entry->path))
            continue;
        if (!modules) {
            modules.emplace(repo);
            config = configOf(repo);
        }
        if (auto change = changeOf(repo, config.get(), *modules, entry->path, entry->id))
            changes.push_back(std::move(*change));
    }
    return changes;
}

std::optional<GitSubmoduleChange> unstagedAt(git_repository* repo, const std::string& path) {
    git_index* rawIndex = nullptr;
    if (!git_repository_workdir(repo) || git_repository_index(&rawIndex, repo) != 0 || !rawIndex)
        return std::nullopt;
    const Index index(rawIndex);
    const git_index_entry* entry = git_index_get_bypath(index.get(), path.c_str(), 0);
    if (!entry || entry->mode != GIT_FILEMODE_COMMIT)
        return std::nullopt;
    const Config config = configOf(repo);
    return changeOf(repo, config.get(), Gitmodules(repo), path, entry->id);
}

} // namespace GitSubmoduleChanges
