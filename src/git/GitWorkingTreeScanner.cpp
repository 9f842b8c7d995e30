#include "git/GitWorkingTreeScanner.h"

#include "git/GitCacheTree.h"
#include "git/GitHandles.h"
#include "git/GitProtectedRepository.h"
#include "git/GitReadWatch.h"
#include "git/GitStatPass.h"

#include <QFile>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <git2/sys/repository.h> // git_repository_set_index

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <utility>

namespace {

// How far a scan is split. A helper brings a repository, caches and an
// allocator arena of its own, which are cold the first time: on the first
// read of a repository a share is worth it only on a very big tree, and at
// most one helper joins; once the repository has been read, helpers that are
// warm pay from a few thousand entries on.
constexpr size_t kMinEntriesPerColdShare = 50000;
constexpr size_t kMaxColdShares = 2;
constexpr size_t kMinEntriesPerShare = 1500;
constexpr size_t kMaxShares = 8;
// A scan of the paths a stat pass listed is split where it has this many
// per share: each helper's repository looks up what it needs afresh.
constexpr size_t kMinListedPerShare = 100;
constexpr size_t kMaxListedShares = 4;
// From this size on, a first read sums the index on a thread of its own
// while the stat pass walks the tree: the sum costs more than the thread.
constexpr size_t kMinIndexBytesToSumAside = 1024 * 1024;

// The names in one folder of the working tree, "." and ".." left out.
std::vector<std::string> folderNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

// The names in one folder of the HEAD tree ("" is its top), so that a share
// also covers what the index and the working tree no longer hold.
std::vector<std::string> treeNames(git_repository* repo, git_tree* root, const std::string& folder) {
    std::vector<std::string> names;
    if (!root)
        return names;
    GitHandles::Tree owned;
    git_tree* tree = root;
    if (!folder.empty()) {
        git_tree_entry* rawEntry = nullptr;
        if (git_tree_entry_bypath(&rawEntry, root, folder.c_str()) != 0 || !rawEntry)
            return names;
        GitHandles::TreeEntry entry(rawEntry);
        git_tree* rawTree = nullptr;
        if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE ||
            git_tree_lookup(&rawTree, repo, git_tree_entry_id(entry.get())) != 0 || !rawTree)
            return names;
        owned.reset(rawTree);
        tree = rawTree;
    }
    const size_t count = git_tree_entrycount(tree);
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
        names.emplace_back(git_tree_entry_name(git_tree_entry_byindex(tree, i)));
    return names;
}

// Runs `job` over the literal `paths`.
GitScanShare runOn(const GitWorkingTreeScanner::Job& job, git_repository* repo, git_index* index,
                   const std::vector<std::string>& paths) {
    std::vector<char*> strings;
    strings.reserve(paths.size());
    for (const std::string& path : paths)
        strings.push_back(const_cast<char*>(path.c_str()));
    const git_strarray list{strings.data(), strings.size()};
    return job(repo, index, &list, nullptr);
}

// Whether a file named `name` is in a folder of libgit2's search path for
// the configuration `level`; true when the path cannot be had.
bool inSearchPath(git_config_level_t level, const char* name) {
    git_buf folders = {nullptr, 0, 0};
    if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &folders) != 0)
        return true;
    bool found = false;
    const std::string_view list(folders.ptr ? folders.ptr : "", folders.size);
    for (size_t at = 0; at <= list.size() && !found;) {
        const size_t end = std::min(list.find(':', at), list.size());
        struct stat file {};
        const std::string folder(list.substr(at, end - at));
        found = !folder.empty() && stat((folder + '/' + name).c_str(), &file) == 0;
        at = end + 1;
    }
    git_buf_dispose(&folders);
    return found;
}

// Whether attributes can come from outside the tree (the repository's own
// attributes file, the user's and the system's), or a setting converts line
// endings without any attribute.
bool attributesBeyondTheTree(git_repository* repo) {
    struct stat file {};
    if (stat((std::string(git_repository_commondir(repo)) + "info/attributes").c_str(), &file) == 0 ||
        errno != ENOENT)
        return true;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0 || !raw)
        return true;
    const std::unique_ptr<git_config, GitHandles::Freer<git_config, git_config_free>> config(raw);
    git_config_entry* entry = nullptr;
    const int set = git_config_get_entry(&entry, config.get(), "core.attributesfile");
    git_config_entry_free(entry);
    if (set != GIT_ENOTFOUND)
        return true;
    int autocrlf = 0;
    const int rc = git_config_get_bool(&autocrlf, config.get(), "core.autocrlf");
    if ((rc != 0 && rc != GIT_ENOTFOUND) || autocrlf)
        return true;
    return inSearchPath(GIT_CONFIG_LEVEL_XDG, "attributes") ||
           inSearchPath(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
}

} // namespace

GitWorkingTreeScanner::GitWorkingTreeScanner() {
    m_helpers.setObjectName(QStringLiteral("GitWorkingTreeScanner"));
}

GitWorkingTreeScanner::~GitWorkingTreeScanner() {
    m_helpers.waitForDone();
    drop();
}

void GitWorkingTreeScanner::drop() {
    for (git_repository* helper : m_helperRepos)
        if (helper)
            git_repository_free(helper);
    m_helperRepos.clear();
    if (m_asideRepo)
        git_repository_free(m_asideRepo);
    m_asideRepo = nullptr;
    if (m_index)
        git_index_free(m_index);
    m_index = nullptr;
    m_file.reset();
    m_plain = {};
    m_prefetched.reset();
    m_passedOver.reset();
    m_stagedAhead = {};
    m_key.clear();
    m_warm = false;
}

void GitWorkingTreeScanner::readFinished() {
    m_warm = !m_key.isEmpty();
}

git_repository* GitWorkingTreeScanner::helperRepository(size_t slot) {
    git_repository*& repo = m_helperRepos[slot];
    if (!repo)
        repo = GitProtectedRepository::open(m_key.toUtf8().constData());
    return repo;
}

git_repository* GitWorkingTreeScanner::asideRepository() {
    if (!m_asideRepo)
        m_asideRepo = GitProtectedRepository::open(m_key.toUtf8().constData());
    return m_asideRepo;
}

void GitWorkingTreeScanner::adoptAsideRepository(GitHandles::Repository repo) {
    if (m_asideRepo)
        git_repository_free(m_asideRepo);
    m_asideRepo = repo.release();
}

void GitWorkingTreeScanner::useKey(const QString& key) {
    if (key != m_key) {
        drop();
        m_key = key;
    }
}

git_index* GitWorkingTreeScanner::index(git_repository* repo, const QString& key) {
    useKey(key);
    // The one index of the read, as libgit2 would load it for each diff: read
    // again only when its file changed.
    if (!m_index && (git_repository_index(&m_index, repo) != 0 || !m_index)) {
        m_index = nullptr;
        return nullptr;
    }
    return git_index_read(m_index, 0) == 0 ? m_index : nullptr;
}

const GitIndexFile* GitWorkingTreeScanner::indexFile(git_repository* repo, const QString& key) {
    useKey(key);
    const std::string path = std::string(git_repository_path(repo)) + "index";
    struct stat disk {};
    if (stat(path.c_str(), &disk) != 0) {
        m_file.reset();
        return nullptr;
    }
    if (!m_file || !m_file->sameFile(disk))
        m_file = GitIndexFile::read(path);
    return m_file.get();
}

void GitWorkingTreeScanner::prefetch(const QString& key, const std::string& workdir,
                                     const std::string& indexPath, std::shared_future<void> library) {
    m_prefetched.reset();
    if (!m_statPass)
        return;
    auto file = GitIndexFile::read(indexPath, GitIndexFile::Checksum::later);
    if (!file)
        return;
    // The staged paths need the library, not the working tree: on a big
    // tree they are found while the pass walks it.
    std::future<GitStagedAhead> staged;
    if (library.valid())
        staged = std::async(std::launch::async, [file, key, library, read = GitReadWatch::current()] {
            GitReadWatch helping(read);
            library.wait();
            GitStagedAhead ahead;
            git_repository* raw = GitProtectedRepository::open(QFile::encodeName(key).constData());
            if (!raw)
                return ahead;
            ahead.repo.reset(raw);
            const GitHandles::Tree head = GitHandles::headTree(raw);
            ahead.paths = GitCacheTree::changedPaths(raw, *file, head.get());
            return ahead;
        });
    // A big index is summed beside the pass rather than before it; an index
    // that does not match its sum is libgit2's to refuse, not ours to use.
    std::future<bool> summed;
    if (file->bytes() >= kMinIndexBytesToSumAside)
        summed = std::async(std::launch::async, [file] { return file->checksumMatches(); });
    else if (!file->checksumMatches())
        return;
    struct stat walked {};
    auto paths = GitStatPass::changedPaths(workdir, *file, m_fixedShares, &walked);
    if (summed.valid() && !summed.get())
        return;
    m_prefetched =
        Prefetched{key, walked.st_dev, walked.st_ino, std::move(file), std::move(paths), std::move(staged)};
}

std::optional<std::vector<std::string>> GitWorkingTreeScanner::changedPaths(git_repository* repo,
                                                                            const QString& key) {
    // A pass made before the repository was open, for this very index and
    // working tree, stands for this one (once), and so do the staged paths
    // found beside it.
    m_stagedAhead = {};
    m_passedOver.reset();
    std::optional<Prefetched> prefetched = std::exchange(m_prefetched, std::nullopt);
    // The same working tree whatever path names it: libgit2 resolves
    // symbolic links in the folder's path, the prefetch took it as given.
    // The index is judged the same way below (the file read must be the
    // one libgit2's path names now).
    const char* workdir = git_repository_workdir(repo);
    struct stat tree {};
    if (prefetched && (prefetched->key != key || !workdir || stat(workdir, &tree) != 0 ||
                       tree.st_dev != prefetched->device || tree.st_ino != prefetched->inode ||
                       !GitStatPass::matchesPlainly(repo)))
        prefetched.reset();
    if (prefetched) {
        useKey(key);
        m_file = prefetched->file;
    }
    const GitIndexFile* file = m_statPass ? indexFile(repo, key) : nullptr;
    if (!file)
        return std::nullopt;
    m_plain = {};
    const bool taken = prefetched && file == prefetched->file.get();
    if (taken)
        m_stagedAhead = std::move(prefetched->staged);
    auto paths = taken ? std::move(prefetched->paths) : GitStatPass::changedPaths(repo, *file, m_fixedShares);
    // Most of the tree changed (a checkout a moment ago, all of it racy): the
    // whole scan, split over helpers, is the cheaper way.
    if (paths && paths->size() > kMinEntriesPerShare && paths->size() * 4 > file->size()) {
        m_passedOver = std::move(paths);
        return std::nullopt;
    }
    if (paths && !file->hasAttributesFiles() &&
        std::none_of(paths->begin(), paths->end(), GitIndexFile::isAttributesFile) &&
        !attributesBeyondTheTree(repo)) {
        m_plain.plain = true;
        m_plain.listed = *paths;
        std::sort(m_plain.listed.begin(), m_plain.listed.end());
    }
    return paths;
}

GitScanShare GitWorkingTreeScanner::scan(git_repository* repo, const QString& key, const Job& job,
                                         std::vector<std::string> paths) {
    // The index file the paths were found against, not read again.
    if (key != m_key || !m_file)
        return GitScanShare{false};
    const std::vector<Share> shares = splitListed(paths);
    if (shares.size() < 2)
        return scanListed(repo, *m_file, m_plain, job, std::move(paths), m_index);

    // The helpers scan through repositories of their own, which keep the
    // read's index only for the scan.
    useHelpers(shares.size() - 1);
    std::vector<QFuture<GitScanShare>> futures;
    for (size_t i = 1; i < shares.size(); ++i) {
        const Share* share = &shares[i];
        futures.push_back(QtConcurrent::run(&m_helpers, [this, i, share, &job,
                                                         read = GitReadWatch::current()] {
            GitReadWatch helping(read);
            git_repository* helper = helperRepository(i - 1);
            return helper ? scanListed(helper, *m_file, m_plain, job, *share, nullptr) : GitScanShare{false};
        }));
    }
    std::vector<GitScanShare> results;
    results.push_back(scanListed(repo, *m_file, m_plain, job, shares[0], m_index));
    for (QFuture<GitScanShare>& future : futures)
        results.push_back(future.result());
    if (std::optional<GitScanShare> joined = join(results))
        return std::move(*joined);
    return scanListed(repo, *m_file, m_plain, job, std::move(paths), m_index);
}

GitScanShare GitWorkingTreeScanner::scanAside(git_repository* repo, const GitIndexFile& file, const Job& job,
                                              std::vector<std::string> paths) const {
    return scanListed(repo, file, m_plain, job, std::move(paths), nullptr);
}

GitScanShare GitWorkingTreeScanner::scanListed(git_repository* repo, const GitIndexFile& file,
                                               const GitScanPlain& plain, const Job& job,
                                               std::vector<std::string> paths, git_index* restore) const {
    // An empty list would make libgit2 scan everything.
    if (paths.empty())
        return GitScanShare{};
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    const GitHandles::Index small(file.smallIndex(paths));
    if (!small)
        return GitScanShare{false};
    // libgit2 looks up attributes in the repository's own
    // index, loading it whole: for this scan that is the small one, which
    // holds every attributes file and every entry of the paths.
    if (git_repository_set_index(repo, small.get()) != 0)
        return GitScanShare{false};
    std::vector<char*> strings;
    strings.reserve(paths.size());
    for (const std::string& path : paths)
        strings.push_back(const_cast<char*>(path.c_str()));
    const git_strarray list{strings.data(), strings.size()};
    GitScanShare result = job(repo, small.get(), &list, &plain);
    git_repository_set_index(repo, restore);
    return result;
}

GitScanShare GitWorkingTreeScanner::scan(git_repository* repo, const QString& key, const Job& job) {
    if (!index(repo, key))
        return GitScanShare{false};

    const std::vector<Share> shares = partition(repo, m_index);
    if (shares.size() < 2)
        return job(repo, m_index, nullptr, nullptr);

    // The helpers open their repositories themselves, at the same time.
    useHelpers(shares.size() - 1);
    const auto run = [&job](git_repository* r, git_index* index, const Share& share) {
        return runOn(job, r, index, share);
    };
    git_index* index = m_index;
    std::vector<QFuture<GitScanShare>> futures;
    for (size_t i = 1; i < shares.size(); ++i) {
        const Share* share = &shares[i];
        futures.push_back(
            QtConcurrent::run(&m_helpers, [this, i, share, index, &run, read = GitReadWatch::current()] {
                GitReadWatch helping(read);
                git_repository* helper = helperRepository(i - 1);
                return helper ? run(helper, index, *share) : GitScanShare{false};
            }));
    }
    std::vector<GitScanShare> results;
    results.push_back(run(repo, index, shares[0]));
    for (QFuture<GitScanShare>& future : futures)
        results.push_back(future.result());
    if (std::optional<GitScanShare> joined = join(results))
        return std::move(*joined);
    return job(repo, m_index, nullptr, nullptr);
}

void GitWorkingTreeScanner::useHelpers(size_t count) {
    if (m_helperRepos.size() < count)
        m_helperRepos.resize(count, nullptr);
    if (m_helpers.maxThreadCount() < int(count))
        m_helpers.setMaxThreadCount(int(count));
}

std::optional<GitScanShare> GitWorkingTreeScanner::join(std::vector<GitScanShare>& results) {
    int withAdded = 0;
    int withDeleted = 0;
    bool sameOne = false;
    bool ok = true;
    for (const GitScanShare& result : results) {
        ok = ok && result.ok;
        withAdded += result.unpairedAdded;
        withDeleted += result.unpairedDeleted;
        sameOne = sameOne || (result.unpairedAdded && result.unpairedDeleted);
    }
    // A rename across two shares is found only by a scan in one piece, and a
    // share that failed may have failed for its helper alone.
    if (!ok || (withAdded > 0 && withDeleted > 0 && !(withAdded == 1 && withDeleted == 1 && sameOne)))
        return std::nullopt;

    GitScanShare joined;
    qsizetype total = 0;
    for (const GitScanShare& result : results) {
        joined.insertions += result.insertions;
        joined.deletions += result.deletions;
        total += result.changes.size();
    }
    // Each share is in path order; together they are in the order of one scan.
    std::vector<std::pair<QByteArray, GitFileChange*>> keys;
    keys.reserve(size_t(total));
    for (GitScanShare& result : results)
        for (GitFileChange& change : result.changes)
            keys.emplace_back(change.path.toUtf8(), &change);
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return std::strcmp(a.first.constData(), b.first.constData()) < 0;
    });
    joined.changes.reserve(total);
    for (const auto& key : keys)
        joined.changes.append(std::move(*key.second));
    return joined;
}

std::vector<GitWorkingTreeScanner::Share>
GitWorkingTreeScanner::splitListed(const std::vector<std::string>& paths) const {
    if (m_fixedShares == 1)
        return {};
    const size_t cores = size_t(std::max(1, QThread::idealThreadCount()));
    size_t shares = size_t(std::max(0, m_fixedShares));
    if (shares == 0)
        shares = std::min({kMaxListedShares, cores, paths.size() / kMinListedPerShare});
    if (shares < 2)
        return {};
    // By first component: libgit2 enters a folder only for an indexed file
    // below it, which the stat pass lists beside the folder's untracked names.
    std::map<std::string_view, Share> groups;
    for (const std::string& path : paths)
        groups[std::string_view(path).substr(0, path.find('/'))].push_back(path);
    if (groups.size() < 2)
        return {};
    std::vector<Share*> ordered;
    for (auto& [name, group] : groups)
        ordered.push_back(&group);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Share* a, const Share* b) { return a->size() > b->size(); });
    std::vector<Share> result(std::min(shares, groups.size()));
    for (Share* group : ordered) {
        Share& lightest = *std::min_element(
            result.begin(), result.end(), [](const Share& a, const Share& b) { return a.size() < b.size(); });
        lightest.insert(lightest.end(), std::make_move_iterator(group->begin()),
                        std::make_move_iterator(group->end()));
    }
    return result;
}

std::vector<GitWorkingTreeScanner::Share> GitWorkingTreeScanner::partition(git_repository* repo,
                                                                           git_index* index) const {
    const char* workdir = git_repository_workdir(repo);
    if (!workdir || m_fixedShares == 1)
        return {};
    const size_t total = git_index_entrycount(index);
    const size_t cores = size_t(std::max(1, QThread::idealThreadCount()));
    size_t shares = size_t(std::max(0, m_fixedShares));
    if (shares == 0)
        shares = m_warm ? std::min({kMaxShares, cores, total / kMinEntriesPerShare})
                        : std::min({kMaxColdShares, cores, total / kMinEntriesPerColdShare});
    if (shares < 2)
        return {};
    // The index is sorted by path, so the entries below a folder are one run.
    std::vector<const char*> paths;
    paths.reserve(total);
    for (size_t i = 0; i < total; ++i)
        paths.push_back(git_index_get_byindex(index, i)->path);
    const auto below = [&paths](const std::string& folder) {
        const std::string prefix = folder + '/';
        const auto first =
            std::lower_bound(paths.begin(), paths.end(), prefix, [](const char* a, const std::string& b) {
                return std::strcmp(a, b.c_str()) < 0;
            });
        auto last = first;
        while (last != paths.end() && std::strncmp(*last, prefix.c_str(), prefix.size()) == 0)
            ++last;
        return std::pair(first, last);
    };
    const GitHandles::Tree head = GitHandles::headTree(repo);
    // The children of a folder ("" is the top): what the index holds below
    // it, and what the working tree and HEAD list in it.
    const std::string root(workdir);
    const auto children = [&](const std::string& folder) {
        std::map<std::string, size_t> weights;
        const auto [first, last] = folder.empty() ? std::pair(paths.begin(), paths.end()) : below(folder);
        const size_t skip = folder.empty() ? 0 : folder.size() + 1;
        const std::string prefix = folder.empty() ? std::string() : folder + '/';
        for (auto it = first; it != last; ++it) {
            const char* rest = *it + skip;
            const char* slash = std::strchr(rest, '/');
            ++weights[prefix + std::string(rest, slash ? size_t(slash - rest) : std::strlen(rest))];
        }
        for (const std::string& name : folderNames(root + folder))
            if (!(folder.empty() && name == ".git"))
                weights.try_emplace(prefix + name, 1);
        for (const std::string& name : treeNames(repo, head.get(), folder))
            weights.try_emplace(prefix + name, 1);
        return weights;
    };
    std::map<std::string, size_t> units = children({});
    // Split the heaviest folders until every unit is a small share of the tree.
    const size_t target = std::max<size_t>(1, total / (shares * 4));
    for (int round = 0; round < 64; ++round) {
        auto heaviest = std::max_element(units.begin(), units.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
        if (heaviest == units.end() || heaviest->second <= target)
            break;
        const auto [first, last] = below(heaviest->first);
        if (first == last)
            break; // a file, or a folder the index holds nothing below
        const std::string folder = heaviest->first;
        units.erase(heaviest);
        for (auto& [child, weight] : children(folder))
            units.emplace(child, weight);
    }
    // Largest first onto the lightest share.
    std::vector<std::pair<std::string, size_t>> ordered(units.begin(), units.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<Share> result(shares);
    std::vector<size_t> loads(shares, 0);
    for (auto& [path, weight] : ordered) {
        const size_t lightest = size_t(std::min_element(loads.begin(), loads.end()) - loads.begin());
        loads[lightest] += weight;
        result[lightest].push_back(path);
    }
    std::erase_if(result, [](const Share& share) { return share.empty(); });
    return result;
}

bool GitScanPlain::plainAt(const char* path) const {
    if (!plain || !path)
        return false;
    // Not below a listed folder: what is there was not looked at.
    for (const char* slash = std::strchr(path, '/'); slash; slash = std::strchr(slash + 1, '/'))
        if (std::binary_search(listed.begin(), listed.end(), std::string_view(path, size_t(slash - path))))
            return false;
    return true;
}
