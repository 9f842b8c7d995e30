/*
 * Finds the reference a local branch tracks using plain configuration reads and a single reference
 * lookup. `of` reads the branch's remote and merge settings through `setting`, maps merge to a
 * local name through `trackingName` unless the remote is ".", and looks that name up in the
 * repository. Any step that yields nothing ends in a null reference, so a caller cannot tell a
 * branch without an upstream from one whose upstream reference is missing.
 */
#include "git/GitUpstream.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using Config = std::unique_ptr<git_config, GitHandles::Freer<git_config, git_config_free>>;
using Refspec = std::unique_ptr<git_refspec, GitHandles::Freer<git_refspec, git_refspec_free>>;

// An empty value counts as unset, so callers need only one test for both.
std::optional<std::string> setting(const git_config* config, const std::string& name) {
    git_config_entry* entry = nullptr;
    if (git_config_get_entry(&entry, config, name.c_str()) != 0 || !entry)
        return std::nullopt;
    std::optional<std::string> value;
    if (entry->value && *entry->value)
        value = entry->value;
    // The entry owns its strings, so it is freed only after `value` has copied the text.
    git_config_entry_free(entry);
    return value;
}

// The name `merge` takes through the first fetch refspec of `remote` whose
// source matches it, as libgit2's remote lookup and git itself map it.
std::optional<std::string> trackingName(const git_config* config, const std::string& remote,
                                        const std::string& merge) {
    struct Search {
        const std::string* merge;
        std::optional<std::string> found;
    } search{&merge, std::nullopt};
    const std::string key = "remote." + remote + ".fetch";
    // The result is taken from `search`, not from the return code; an unset key never runs the
    // callback and leaves `found` empty.
    git_config_get_multivar_foreach(
        config, key.c_str(), nullptr, // no pattern: libgit2 compiles and matches none
        [](const git_config_entry* entry, void* payload) -> int {
            auto* search = static_cast<Search*>(payload);
            git_refspec* raw = nullptr;
            if (!entry->value || git_refspec_parse(&raw, entry->value, 1) != 0 || !raw)
                return 0; // an unreadable refspec takes nothing, as in libgit2
            const Refspec spec(raw);
            if (!git_refspec_src_matches(spec.get(), search->merge->c_str()))
                return 0;
            git_buf name = GIT_BUF_INIT;
            if (git_refspec_transform(&name, spec.get(), search->merge->c_str()) == 0 && name.ptr)
                search->found = std::string(name.ptr, name.size);
            git_buf_dispose(&name);
            return 1; // the first matching refspec decides
        },
        &search);
    return search.found;
}

} // namespace

namespace GitUpstream {

GitHandles::Reference of(git_repository* repo, const git_reference* branch) {
    const char* refname = branch ? git_reference_name(branch) : nullptr;
    constexpr std::string_view heads = "refs/heads/";
    if (!refname || std::strncmp(refname, heads.data(), heads.size()) != 0)
        return nullptr;
    // One snapshot serves all the reads below, so a configuration written meanwhile cannot mix old
    // and new settings.
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0 || !raw)
        return nullptr;
    const Config config(raw);
    // Only the prefix is cut, so slashes in the branch name survive: "refs/heads/feature/x" reads
    // "branch.feature/x".
    const std::string section = "branch." + std::string(refname + heads.size());
    const std::optional<std::string> remote = setting(config.get(), section + ".remote");
    const std::optional<std::string> merge = setting(config.get(), section + ".merge");
    if (!remote || !merge)
        return nullptr;
    const std::optional<std::string> tracking =
        *remote == "." ? merge : trackingName(config.get(), *remote, *merge);
    if (!tracking)
        return nullptr;
    git_reference* upstream = nullptr;
    if (git_reference_lookup(&upstream, repo, tracking->c_str()) != 0)
        return nullptr;
    return GitHandles::Reference(upstream);
}

} // namespace GitUpstream
