#include "git/GitStatusReader.h"

#include "git/GitCacheTree.h"
#include "git/GitDiffBudget.h"
#include "git/GitHandles.h"
#include "git/GitIndexFile.h"
#include "git/GitProtectedRepository.h"
#include "git/GitReadWatch.h"
#include "git/GitSettingsFiles.h"
#include "git/GitSubmoduleChanges.h"
#include "git/GitUpstream.h"
#include "support/FreeHeap.h"
#include "support/Log.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>

namespace {

using namespace GitHandles;

// Lines are counted no further than a diff reads them: a bigger file counts
// as binary unread, its counts not known, as its diff is not shown.
constexpr size_t kCountingMaxSize = size_t(GitDiffBudget::fileBytes);
constexpr unsigned kUnstagedHunkFlags =
    GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;

// Reads of more than this leave their freed memory to the system.
constexpr qint64 kTrimAfterBytes = 1024 * 1024;

// Whether the file at `path` is binary as git judges it: a NUL in its first
// 8000 bytes. Not a regular file, or unreadable: no.
bool startsBinary(const std::string& path) {
    // Not blocking on a FIFO: only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat file {};
    char head[8000];
    ssize_t got = 0;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode))
        got = read(fd, head, sizeof head);
    close(fd);
    return got > 0 && std::memchr(head, 0, size_t(got)) != nullptr;
}

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

// At most the first `maxBytes` of `length` bytes of UTF-8 decoded, ending
// before a character's continuation bytes; `decoded` gets how many were.
QString decodedPrefix(const char* text, size_t length, size_t maxBytes, size_t& decoded) {
    decoded = std::min(length, maxBytes);
    while (decoded < length && (static_cast<unsigned char>(text[decoded]) & 0xC0) == 0x80)
        --decoded;
    return QString::fromUtf8(text, qsizetype(decoded));
}

// A one-line text from libgit2 as much as a row shows of it (see
// GitBranch::shownLine): a UTF-16 unit takes at most three bytes, so no
// more than this is decoded, whatever the text's length.
QString shownLine(const char* text) {
    if (!text)
        return {};
    const size_t window = size_t(GitBranch::shownWeight) * 3 + 3;
    size_t decoded = 0;
    return GitBranch::shownLine(decodedPrefix(text, strnlen(text, window + 1), window, decoded));
}

// Branch order: the current one, then the latest tip first (no date last),
// then by name.
bool branchBefore(const GitBranch& a, const GitBranch& b) {
    if (a.isCurrent != b.isCurrent)
        return a.isCurrent;
    const qint64 aTime =
        a.lastCommitDate ? a.lastCommitDate->toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const qint64 bTime =
        b.lastCommitDate ? b.lastCommitDate->toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    if (aTime != bTime)
        return aTime > bTime;
    return a.name < b.name;
}

// Limits a listing to the literal paths of a share (none: the whole tree).
void limitTo(git_diff_options& options, const git_strarray* paths) {
    if (!paths)
        return;
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.pathspec = *paths;
}

// Notes the added and deleted files that exact rename detection left unpaired.
void noteUnpaired(git_diff* diff, GitScanShare& share) {
    const size_t count = git_diff_num_deltas(diff);
    for (size_t i = 0; i < count; ++i) {
        const git_delta_t status = git_diff_get_delta(diff, i)->status;
        share.unpairedAdded = share.unpairedAdded || status == GIT_DELTA_ADDED;
        share.unpairedDeleted = share.unpairedDeleted || status == GIT_DELTA_DELETED;
    }
}

// Which side a delta's new file is on.
enum class NewSide { workdir, index, either };

// Added and deleted lines of one delta, and whether it is binary.
struct LineCounts {
    qint64 insertions = 0;
    qint64 deletions = 0;
    bool binary = false;
};

LineCounts countsOf(git_patch* patch, const git_diff_delta* delta) {
    size_t additions = 0;
    size_t deletions = 0;
    git_patch_line_stats(nullptr, &additions, &deletions, patch);
    const git_diff_delta* patched = git_patch_get_delta(patch);
    return {qint64(additions), qint64(deletions),
            ((patched ? patched->flags : delta->flags) & GIT_DIFF_FLAG_BINARY) != 0};
}

// One side of a delta as bytes: a blob, or a working file read whole.
class PlainSide {
public:
    bool fromBlob(git_repository* repo, const git_oid& id) {
        git_blob* raw = nullptr;
        if (git_blob_lookup(&raw, repo, &id) != 0 || !raw)
            return false;
        m_blob.reset(raw);
        m_data = static_cast<const char*>(git_blob_rawcontent(raw));
        m_size = size_t(git_blob_rawsize(raw));
        return true;
    }
    // False for anything but a regular file no bigger than `maxSize`, which
    // libgit2 would count as binary unread.
    bool fromFile(const std::string& path, size_t maxSize) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return false;
        struct stat file {};
        bool ok = fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && size_t(file.st_size) <= maxSize;
        if (ok) {
            m_bytes.resize(size_t(file.st_size));
            ok = readWhole(fd, m_bytes.data(), m_bytes.size());
        }
        close(fd);
        m_data = m_bytes.data();
        m_size = m_bytes.size();
        return ok;
    }
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    GitHandles::Blob m_blob;
    std::string m_bytes;
    const char* m_data = nullptr;
    size_t m_size = 0;
};

bool plainMode(uint32_t mode) {
    return mode == 0 || mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// The counts libgit2's patch of `delta` gives, had from the two contents as
// buffers: without a repository libgit2 looks up no attributes and no diff
// driver for the path, and maps no file, which costs more than the diff of
// a small change. Only for a plain path (see GitScanPlain) and an added,
// deleted or modified regular file; none otherwise.
std::optional<LineCounts> plainCounts(git_repository* repo, const git_diff_delta* delta, NewSide side,
                                      const GitScanPlain* plain, const git_diff_options& options) {
    const git_delta_t status = delta->status;
    if (!plain ||
        (status != GIT_DELTA_MODIFIED && status != GIT_DELTA_ADDED && status != GIT_DELTA_DELETED) ||
        !plainMode(delta->old_file.mode) || !plainMode(delta->new_file.mode) ||
        !plain->plainAt(delta->new_file.path) || !plain->plainAt(delta->old_file.path))
        return std::nullopt;
    // A side known to be over the size limit is left to libgit2, which
    // counts it as binary without loading it.
    const auto maxSize = uint64_t(options.max_size);
    if (delta->old_file.size > maxSize || delta->new_file.size > maxSize)
        return std::nullopt;
    PlainSide before;
    PlainSide after;
    if (status != GIT_DELTA_ADDED && !before.fromBlob(repo, delta->old_file.id))
        return std::nullopt;
    if (status != GIT_DELTA_DELETED) {
        const bool indexed = side == NewSide::index ||
                             (side == NewSide::either && (delta->new_file.flags & GIT_DIFF_FLAG_VALID_ID) &&
                              after.fromBlob(repo, delta->new_file.id));
        if (side == NewSide::index ? !after.fromBlob(repo, delta->new_file.id)
                                   : !indexed && !after.fromFile(std::string(git_repository_workdir(repo)) +
                                                                     delta->new_file.path,
                                                                 size_t(options.max_size)))
            return std::nullopt;
    }
    git_patch* raw = nullptr;
    if (git_patch_from_buffers(&raw, before.data(), before.size(), delta->old_file.path, after.data(),
                               after.size(), delta->new_file.path, &options) != 0 ||
        !raw)
        return std::nullopt;
    const Patch patch(raw);
    return countsOf(patch.get(), delta);
}

// The counts of delta `i` of `diff`: plainly where it can be, else from
// libgit2's patch; none when no patch can be made.
std::optional<LineCounts> countsOfDelta(git_repository* repo, git_diff* diff, size_t i, NewSide side,
                                        const GitScanPlain* plain, const git_diff_options& options) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    if (auto counts = plainCounts(repo, delta, side, plain, options))
        return counts;
    git_patch* raw = nullptr;
    if (git_patch_from_diff(&raw, diff, i) != 0 || !raw)
        return std::nullopt;
    const Patch patch(raw);
    return countsOf(patch.get(), delta);
}

} // namespace

// The futures are made in statements of their own: g++ 12 destroys a lambda
// temporary twice when it sits inside a co_await expression.

GitStatusReader::GitStatusReader() {
    Z_TRACE();
    m_worker.setMaxThreadCount(1);
    m_worker.setObjectName(QStringLiteral("GitStatusReader"));
    m_aside.setMaxThreadCount(1);
    m_aside.setObjectName(QStringLiteral("GitStatusReader aside"));
    // Loading libgit2 and starting it (it reads the certificates of its TLS
    // streams) costs more than a small working copy's read: it starts now,
    // beside the first request's own reading, not in front of it. It is
    // started from the worker, once that has traced: the dynamic loader holds
    // a lock for the whole load that a thread's first thread-local object
    // (our traces keep one) waits on, and the worker is to read the working
    // tree meanwhile, not wait.
    m_worker.start([this] { startLibgit2(); });
}

void GitStatusReader::startLibgit2() {
    Z_TRACE();
    m_libgit2Started = std::async(std::launch::async, [] {
        git_libgit2_init();
        // The reader only reads: objects are not hashed again on every load
        // (git itself does not either).
        git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    });
}

GitStatusReader::~GitStatusReader() {
    m_worker.waitForDone();
    dropRepository();
}

void GitStatusReader::setSharesForTesting(int shares) {
    QFuture<void> done = QtConcurrent::run(&m_worker, [this, shares] { m_scanner.setShares(shares); });
    done.waitForFinished();
}

void GitStatusReader::setStatPassForTesting(bool on) {
    QFuture<void> done = QtConcurrent::run(&m_worker, [this, on] { m_scanner.setStatPass(on); });
    done.waitForFinished();
}

QString GitStatusReader::folderKey(const QUrl& folder) {
    if (!folder.isLocalFile())
        return {};
    return folder.adjusted(QUrl::NormalizePathSegments).toLocalFile();
}

QCoro::Task<GitWorkingCopyStat> GitStatusReader::workingCopyStat(QUrl folder) {
    Z_TRACE();
    QFuture<GitWorkingCopyStat> result =
        QtConcurrent::run(&m_worker, [this, folder] { return readStat(folder); });
    co_return co_await result;
}

QCoro::Task<GitWorkingCopyDetails> GitStatusReader::workingCopyFiles(QUrl folder) {
    Z_TRACE();
    QFuture<GitWorkingCopyDetails> result =
        QtConcurrent::run(&m_worker, [this, folder] { return readFiles(folder); });
    co_return co_await result;
}

QCoro::Task<GitFileHunks> GitStatusReader::hunks(QUrl folder, QString path) {
    Z_TRACE();
    QFuture<GitFileHunks> result =
        QtConcurrent::run(&m_worker, [this, folder, path] { return readHunks(folder, path); });
    co_return co_await result;
}

QCoro::Task<QList<GitBranch>> GitStatusReader::branches(QUrl folder) {
    Z_TRACE();
    QFuture<QList<GitBranch>> result =
        QtConcurrent::run(&m_worker, [this, folder] { return readBranches(folder); });
    co_return co_await result;
}

QCoro::Task<> GitStatusReader::invalidateCache() {
    Z_TRACE();
    QFuture<void> done = QtConcurrent::run(&m_worker, [this] { dropRepository(); });
    co_await done;
}

void GitStatusReader::dropRepository() {
    m_scanner.drop();
    if (!m_cachedRepo)
        return;
    git_repository_free(m_cachedRepo);
    m_cachedRepo = nullptr;
    m_cachedRepoPath.clear();
}

git_repository* GitStatusReader::repo(const QUrl& folder, bool prefetch) {
    Z_TRACE();
    const QString key = folderKey(folder);
    if (m_cachedRepo && m_cachedRepoPath == key)
        return m_cachedRepo;
    dropRepository();
    // An empty path would open the repository around our own working
    // directory, which is not the folder asked about.
    if (key.isEmpty()) {
        initializeLibgit2();
        return nullptr;
    }
    const QByteArray path = QFile::encodeName(key);
    struct stat dotGit {};
    if (prefetch && !m_libgit2Ready && stat((path + "/.git").constData(), &dotGit) == 0 &&
        S_ISDIR(dotGit.st_mode)) {
        // libgit2 is still starting (see the constructor): meanwhile the
        // index and the working tree of the folder the repository most
        // likely is are read.
        m_scanner.prefetch(key, path.toStdString() + '/', path.toStdString() + "/.git/index",
                           m_libgit2Started);
    }
    initializeLibgit2();
    git_repository* opened = GitProtectedRepository::open(path.constData());
    if (!opened)
        return nullptr;
    m_cachedRepo = opened;
    m_cachedRepoPath = key;
    return opened;
}

void GitStatusReader::initializeLibgit2() {
    Z_TRACE();
    if (m_libgit2Ready)
        return;
    m_libgit2Started.wait();
    m_libgit2Ready = true;
    Z_LOG_DEBUG(QStringLiteral("libgit2 initialized"));
}

namespace {

// libgit2's working tree, without its trailing slash.
QString workTreeOf(git_repository* repo) {
    QString workTree = QFile::decodeName(git_repository_workdir(repo));
    if (workTree.size() > 1 && workTree.endsWith(QLatin1Char('/')))
        workTree.chop(1);
    return workTree;
}

// Whether libgit2 goes into a folder of the working tree (see GitSettingsFiles).
GitSettingsFiles::Enters entersIn(git_repository* repo) {
    return [repo](const std::string& relative) {
        int ignored = 0;
        return git_ignore_path_is_ignored(&ignored, repo, relative.c_str()) != 0 || !ignored;
    };
}

// A settings file too large to read (see GitSettingsFiles): those git's
// every read takes, then what `rest` finds in the working tree `workTree`.
std::optional<GitSettingsFiles::Finding>
pastBound(git_repository* repo,
          const std::function<std::optional<GitSettingsFiles::Finding>(const QString& workTree)>& rest) {
    if (!git_repository_workdir(repo))
        return std::nullopt;
    const QString workTree = workTreeOf(repo);
    std::optional<GitSettingsFiles::Finding> found =
        GitSettingsFiles::atTop(workTree, QFile::decodeName(git_repository_commondir(repo)),
                                GitSettingsFiles::userFilesOf(repo), false);
    if (!found)
        found = rest(workTree);
    if (found)
        Z_LOG_NOTICE(GitSettingsFiles::readNotice(*found));
    return found;
}

} // namespace

std::optional<GitSettingsFiles::Finding>
GitStatusReader::settingsPastBound(git_repository* repo, const std::vector<std::string>* listed) {
    Z_TRACE();
    const std::shared_ptr<const GitIndexFile> file = m_scanner.indexFileAsRead();
    return pastBound(repo, [&](const QString& workTree) {
        return listed && file ? GitSettingsFiles::forListed(workTree, *file, *listed, entersIn(repo))
                              : GitSettingsFiles::whole(workTree, entersIn(repo));
    });
}

std::optional<GitSettingsFiles::Finding> GitStatusReader::settingsPastBound(git_repository* repo,
                                                                            const QString& path) {
    Z_TRACE();
    return pastBound(repo, [&](const QString& workTree) {
        return GitSettingsFiles::along(workTree, QFile::encodeName(path).toStdString(), entersIn(repo));
    });
}

git_diff_options GitStatusReader::countingOptions() {
    Z_TRACE();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED;
    options.context_lines = 0;
    options.interhunk_lines = 0;
    options.max_size = git_off_t(kCountingMaxSize);
    return options;
}

void GitStatusReader::detectExactRenames(git_diff* diff) {
    Z_TRACE();
    git_diff_find_options options;
    git_diff_find_options_init(&options, GIT_DIFF_FIND_OPTIONS_VERSION);
    options.flags = GIT_DIFF_FIND_RENAMES | GIT_DIFF_FIND_EXACT_MATCH_ONLY;
    git_diff_find_similar(diff, &options); // on failure the diff stays unpaired
}

int GitStatusReader::withPathspecOptions(const QString& path, unsigned flags, int contextLines,
                                         const std::function<int(const git_diff_options&)>& body) {
    Z_TRACE();
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // The path is taken literally: a file named "*.txt" shows its own hunks only.
    options.flags = flags | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    options.context_lines = uint32_t(contextLines);
    // A bigger file counts as binary unread: no side of it is loaded.
    options.max_size = GitDiffBudget::fileBytes;
    QByteArray utf8 = path.toUtf8();
    char* entries[] = {utf8.data()};
    options.pathspec.strings = entries;
    options.pathspec.count = 1;
    return body(options);
}

git_tree* GitStatusReader::headTree(git_repository* repo) {
    Z_TRACE();
    return GitHandles::headTree(repo).release();
}

GitWorkingCopyStat GitStatusReader::readStat(const QUrl& folder) {
    GitReadWatch watch;
    git_repository* r = repo(folder, true);
    if (!r)
        return GitWorkingCopyStat(0, 0);
    // Only what may differ from HEAD: what the stat pass finds in the working
    // tree and what the index's cached trees say is staged.
    GitScanShare counted{false};
    auto paths = m_scanner.changedPaths(r, m_cachedRepoPath);
    if (settingsPastBound(r, paths ? &*paths : m_scanner.passedOver())) {
        m_scanner.readFinished();
        return GitWorkingCopyStat(0, 0);
    }
    if (paths) {
        auto staged = stagedPathsAhead(m_scanner.takeStagedAhead(), git_repository_path(r));
        if (!staged)
            staged = stagedPaths(r);
        if (staged) {
            paths->insert(paths->end(), std::make_move_iterator(staged->begin()),
                          std::make_move_iterator(staged->end()));
            counted = m_scanner.scan(r, m_cachedRepoPath, &GitStatusReader::statShare, std::move(*paths));
        }
    }
    if (!counted.ok)
        counted = m_scanner.scan(r, m_cachedRepoPath, &GitStatusReader::statShare);
    m_scanner.readFinished();
    return counted.ok ? GitWorkingCopyStat(counted.insertions, counted.deletions) : GitWorkingCopyStat(0, 0);
}

GitScanShare GitStatusReader::statShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                        const GitScanPlain* plain) {
    GitScanShare share;
    git_diff_options options = countingOptions();
    limitTo(options, paths);
    // HEAD against the working tree through the index, as libgit2's
    // tree-to-workdir-with-index diff does it, with the index of the read.
    Tree tree(headTree(repo));
    git_diff* rawDiff = nullptr;
    git_diff* rawWorkdir = nullptr;
    if (git_diff_tree_to_index(&rawDiff, repo, tree.get(), index, &options) != 0 || !rawDiff)
        return GitScanShare{false};
    Diff diff(rawDiff);
    GitSubmoduleChanges::leaveOut(options);
    if (git_diff_index_to_workdir(&rawWorkdir, repo, index, &options) != 0 || !rawWorkdir)
        return GitScanShare{false};
    Diff workdir(rawWorkdir);
    if (git_diff_merge(diff.get(), workdir.get()) != 0)
        return GitScanShare{false};
    detectExactRenames(diff.get());
    noteUnpaired(diff.get(), share);
    // Untracked content is not read for counting: no lines to count there.
    const size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        if (delta->status == GIT_DELTA_UNTRACKED || delta->status == GIT_DELTA_IGNORED ||
            delta->status == GIT_DELTA_UNMODIFIED)
            continue;
        if (delta->status == GIT_DELTA_CONFLICTED) {
            const auto [added, deleted] = conflictCounts(repo, delta->new_file.path);
            share.insertions += added;
            share.deletions += deleted;
            continue;
        }
        if (const auto counts =
                countsOfDelta(repo, diff.get(), i, NewSide::either, plain, countingOptions())) {
            share.insertions += counts->insertions;
            share.deletions += counts->deletions;
        }
    }
    // A submodule staged and changed again is one change from HEAD, counted above.
    std::vector<GitSubmoduleChange> submodules = GitSubmoduleChanges::unstaged(repo, index, paths);
    if (!submodules.empty()) {
        std::vector<std::string_view> staged;
        for (size_t i = 0; i < count; ++i)
            if (const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
                delta->new_file.mode == GIT_FILEMODE_COMMIT && delta->new_file.path)
                staged.emplace_back(delta->new_file.path);
        for (const GitSubmoduleChange& change : submodules) {
            if (std::find(staged.begin(), staged.end(), change.path) != staged.end())
                continue;
            share.insertions += change.insertions;
            share.deletions += change.deletions;
        }
    }
    return share;
}

GitScanShare GitStatusReader::unstagedShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                            const GitScanPlain* plain) {
    git_diff_options options = countingOptions();
    limitTo(options, paths);
    GitSubmoduleChanges::leaveOut(options);
    git_diff* rawDiff = nullptr;
    if (git_diff_index_to_workdir(&rawDiff, repo, index, &options) != 0 || !rawDiff)
        return GitScanShare{false};
    Diff diff(rawDiff);
    detectExactRenames(diff.get());
    GitScanShare share;
    noteUnpaired(diff.get(), share);
    share.changes = changesFromDiff(diff.get(), false, repo, plain);
    // The submodules, each in its place in path order.
    for (const GitSubmoduleChange& submodule : GitSubmoduleChanges::unstaged(repo, index, paths)) {
        GitFileChange change;
        change.path = QString::fromStdString(submodule.path);
        change.insertions = submodule.insertions;
        change.deletions = submodule.deletions;
        const QByteArray key = change.path.toUtf8();
        const auto at =
            std::lower_bound(share.changes.begin(), share.changes.end(), key,
                             [](const GitFileChange& listed, const QByteArray& path) {
                                 return std::strcmp(listed.path.toUtf8().constData(), path.constData()) < 0;
                             });
        share.changes.insert(at, std::move(change));
    }
    return share;
}

GitScanShare GitStatusReader::stagedShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                          const GitScanPlain* plain) {
    git_diff_options options = countingOptions();
    limitTo(options, paths);
    Tree tree(headTree(repo));
    git_diff* rawDiff = nullptr;
    if (git_diff_tree_to_index(&rawDiff, repo, tree.get(), index, &options) != 0 || !rawDiff)
        return GitScanShare{false};
    Diff diff(rawDiff);
    detectExactRenames(diff.get());
    GitScanShare share;
    noteUnpaired(diff.get(), share);
    share.changes = changesFromDiff(diff.get(), true, repo, plain);
    return share;
}

std::pair<qint64, qint64> GitStatusReader::conflictCounts(git_repository* repo, const char* path) {
    if (!path)
        return {0, 0};
    Tree tree(headTree(repo));
    git_diff_options options = countingOptions();
    options.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    GitSubmoduleChanges::leaveOut(options);
    char* entries[] = {const_cast<char*>(path)};
    options.pathspec.strings = entries;
    options.pathspec.count = 1;
    git_diff* rawDiff = nullptr;
    if (git_diff_tree_to_workdir(&rawDiff, repo, tree.get(), &options) != 0 || !rawDiff)
        return {0, 0};
    Diff diff(rawDiff);
    qint64 insertions = 0;
    qint64 deletions = 0;
    const size_t count = git_diff_num_deltas(diff.get());
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
        git_patch* rawPatch = nullptr;
        if (delta->status == GIT_DELTA_UNTRACKED) {
            // Not in HEAD (both sides added it): every line of the working file is new.
            // Over the limit (binary unread), or no file at all: no lines.
            PlainSide content;
            if (!content.fromFile(std::string(git_repository_workdir(repo)) + path, size_t(options.max_size)))
                continue;
            if (git_patch_from_buffers(&rawPatch, nullptr, 0, nullptr, content.data(), content.size(), path,
                                       &options) != 0)
                continue;
        } else if (git_patch_from_diff(&rawPatch, diff.get(), i) != 0) {
            continue;
        }
        if (!rawPatch)
            continue;
        Patch patch(rawPatch);
        size_t additions = 0;
        size_t deletions = 0;
        git_patch_line_stats(nullptr, &additions, &deletions, patch.get());
        insertions += qint64(additions);
        deletions += qint64(deletions);
    }
    return {insertions, deletions};
}

GitWorkingCopyDetails GitStatusReader::readFiles(const QUrl& folder) {
    GitReadWatch watch;
    git_repository* r = repo(folder, true);
    if (!r)
        return GitWorkingCopyDetails::empty;
    // The stat pass first: the staged listing needs nothing else from the
    // working tree, and then runs beside the rest, through a repository of
    // its own.
    std::optional<std::vector<std::string>> changed = m_scanner.changedPaths(r, m_cachedRepoPath);
    if (const auto found = settingsPastBound(r, changed ? &*changed : m_scanner.passedOver())) {
        m_scanner.readFinished();
        GitWorkingCopyDetails refused;
        refused.branch = readBranch(r);
        refused.notice = GitSettingsFiles::readNotice(*found);
        return refused;
    }
    std::optional<QFuture<std::optional<QList<GitFileChange>>>> stagedAside;
    if (std::shared_ptr<const GitIndexFile> file = m_scanner.indexFileAsRead()) {
        auto ahead = std::make_shared<std::future<GitStagedAhead>>(m_scanner.takeStagedAhead());
        stagedAside =
            QtConcurrent::run(&m_aside, [this, file, ahead, path = std::string(git_repository_path(r)),
                                         read = GitReadWatch::current()] {
                GitReadWatch helping(read);
                return stagedChangesAside(*file, path, std::move(*ahead));
            });
    }
    GitWorkingCopyDetails details;
    std::tie(details.ahead, details.behind) = readAheadBehind(r);
    details.branch = readBranch(r);
    details.unstaged = collectUnstagedChanges(r, std::move(changed));
    details.staged = collectStagedChanges(r, stagedAside ? stagedAside->result() : std::nullopt);
    m_scanner.readFinished();
    details.notice = watch.notice();
    return details;
}

QString GitStatusReader::readBranch(git_repository* repo) {
    Z_TRACE();
    git_reference* rawHead = nullptr;
    if (git_repository_head(&rawHead, repo) != 0 || !rawHead)
        return QStringLiteral("HEAD");
    Reference head(rawHead);
    const QString name = fromUtf8(git_reference_shorthand(head.get()));
    return name.isEmpty() ? QStringLiteral("HEAD") : name;
}

std::pair<qint64, qint64> GitStatusReader::readAheadBehind(git_repository* repo) {
    Z_TRACE();
    git_reference* rawHead = nullptr;
    if (git_repository_head(&rawHead, repo) != 0 || !rawHead)
        return {0, 0};
    Reference head(rawHead);
    const Reference upstream = GitUpstream::of(repo, head.get());
    if (!upstream)
        return {0, 0};
    const git_oid* local = git_reference_target(head.get());
    const git_oid* remote = git_reference_target(upstream.get());
    size_t ahead = 0;
    size_t behind = 0;
    if (!local || !remote || git_graph_ahead_behind(&ahead, &behind, repo, local, remote) != 0)
        return {0, 0};
    return {qint64(ahead), qint64(behind)};
}

QList<GitFileChange> GitStatusReader::collectStagedChanges(git_repository* repo,
                                                           std::optional<QList<GitFileChange>> aside) {
    Z_TRACE();
    if (aside)
        return std::move(*aside);
    // Only what the index's cached trees say may differ from HEAD is read, as
    // git status does; without a usable cache the whole tree is.
    GitScanShare listed{false};
    const auto paths = stagedPaths(repo);
    if (paths)
        listed = m_scanner.scan(repo, m_cachedRepoPath, &GitStatusReader::stagedShare, *paths);
    if (!listed.ok)
        listed = m_scanner.scan(repo, m_cachedRepoPath, &GitStatusReader::stagedShare);
    return listed.ok ? std::move(listed.changes) : QList<GitFileChange>{};
}

std::optional<QList<GitFileChange>> GitStatusReader::stagedChangesAside(const GitIndexFile& file,
                                                                        const std::string& repoPath,
                                                                        std::future<GitStagedAhead> ahead) {
    // The aside repository must be the read's own, and the listing as the
    // cached trees limit it; otherwise the worker lists as it would alone.
    std::optional<std::vector<std::string>> paths = stagedPathsAhead(std::move(ahead), repoPath);
    git_repository* aside = m_scanner.asideRepository();
    if (!aside || repoPath != git_repository_path(aside))
        return std::nullopt;
    if (!paths) {
        const Tree head(headTree(aside));
        paths = GitCacheTree::changedPaths(aside, file, head.get());
    }
    if (!paths)
        return std::nullopt;
    GitScanShare listed = m_scanner.scanAside(aside, file, &GitStatusReader::stagedShare, std::move(*paths));
    if (!listed.ok)
        return std::nullopt;
    return std::move(listed.changes);
}

std::optional<std::vector<std::string>> GitStatusReader::stagedPathsAhead(std::future<GitStagedAhead> ahead,
                                                                          const std::string& repoPath) {
    if (!ahead.valid())
        return std::nullopt;
    GitStagedAhead found = ahead.get();
    if (!found.repo || repoPath != git_repository_path(found.repo.get()))
        return std::nullopt;
    m_scanner.adoptAsideRepository(std::move(found.repo));
    return std::move(found.paths);
}

std::optional<std::vector<std::string>> GitStatusReader::stagedPaths(git_repository* repo) {
    const GitIndexFile* index = m_scanner.indexFile(repo, m_cachedRepoPath);
    if (!index)
        return std::nullopt;
    const Tree head(headTree(repo));
    return GitCacheTree::changedPaths(repo, *index, head.get());
}

QList<GitFileChange>
GitStatusReader::collectUnstagedChanges(git_repository* repo,
                                        std::optional<std::vector<std::string>> changed) {
    Z_TRACE();
    // Only what a stat pass over the working tree finds may differ from the
    // index, as git's index refresh finds it; without an answer, everything.
    GitScanShare listed{false};
    if (changed)
        listed = m_scanner.scan(repo, m_cachedRepoPath, &GitStatusReader::unstagedShare, std::move(*changed));
    if (!listed.ok)
        listed = m_scanner.scan(repo, m_cachedRepoPath, &GitStatusReader::unstagedShare);
    return listed.ok ? std::move(listed.changes) : QList<GitFileChange>{};
}

QList<GitFileChange> GitStatusReader::changesFromDiff(git_diff* diff, bool staged, git_repository* repo,
                                                      const GitScanPlain* plain) {
    Z_TRACE();
    QList<GitFileChange> changes;
    const size_t count = git_diff_num_deltas(diff);
    changes.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (!delta)
            continue;
        GitFileChange change;
        change.status = mapStatus(delta->status);
        change.path = fromUtf8(delta->new_file.path);
        if (delta->old_file.path) {
            QString oldPath = QString::fromUtf8(delta->old_file.path);
            if (oldPath != change.path)
                change.oldPath = std::move(oldPath);
        }
        change.staged = staged;
        if (delta->status == GIT_DELTA_UNTRACKED) {
            // Listed without reading its content: no lines, never binary.
            changes.append(std::move(change));
            continue;
        }
        if (delta->status == GIT_DELTA_CONFLICTED && repo && !staged) {
            // The working file against HEAD, as git counts a conflict.
            std::tie(change.insertions, change.deletions) = conflictCounts(repo, delta->new_file.path);
            changes.append(std::move(change));
            continue;
        }
        // A file that changes while it is read (rewritten shorter than the
        // listing found it) cannot be counted now; it is listed all the
        // same, without lines, and counted at the next read.
        if (const auto counts = countsOfDelta(repo, diff, i, staged ? NewSide::index : NewSide::workdir,
                                              plain, countingOptions())) {
            change.insertions = counts->insertions;
            change.deletions = counts->deletions;
            change.isBinary = counts->binary;
        }
        changes.append(std::move(change));
    }
    return changes;
}

GitFileStatus GitStatusReader::mapStatus(int deltaStatus) {
    Z_TRACE();
    switch (deltaStatus) {
    case GIT_DELTA_ADDED:
        return GitFileStatus::added;
    case GIT_DELTA_DELETED:
        return GitFileStatus::deleted;
    case GIT_DELTA_RENAMED:
    case GIT_DELTA_COPIED:
        return GitFileStatus::renamed;
    case GIT_DELTA_UNTRACKED:
        return GitFileStatus::untracked;
    case GIT_DELTA_TYPECHANGE:
        return GitFileStatus::typeChanged;
    default: // modified, ignored, unmodified, unreadable, conflicted
        return GitFileStatus::modified;
    }
}

GitFileHunks GitStatusReader::readHunks(const QUrl& folder, const QString& path) {
    GitReadWatch watch;
    git_repository* r = repo(folder);
    if (!r || settingsPastBound(r, path))
        return {};
    GitFileHunks result;
    git_index* rawIndex = nullptr;
    const QByteArray utf8 = path.toUtf8();
    const git_index_entry* ancestor = nullptr;
    const git_index_entry* ours = nullptr;
    const git_index_entry* theirs = nullptr;
    if (git_repository_index(&rawIndex, r) == 0 && rawIndex) {
        Index index(rawIndex);
        if (git_index_conflict_get(&ancestor, &ours, &theirs, index.get(), utf8.constData()) == 0) {
            // A conflict shows the working file against HEAD, as git does.
            Tree tree(headTree(r));
            withPathspecOptions(path, kUnstagedHunkFlags, 3, [&](git_diff_options options) {
                GitSubmoduleChanges::leaveOut(options);
                git_diff* rawDiff = nullptr;
                const int rc = git_diff_tree_to_workdir(&rawDiff, r, tree.get(), &options);
                if (rc == 0 && rawDiff) {
                    Diff diff(rawDiff);
                    SideHunks side = hunksFromDiff(diff.get(), git_repository_workdir(r));
                    result.unstaged = std::move(side.hunks);
                    result.unstagedLimit = side.limit;
                }
                return rc;
            });
            return result;
        }
    }
    SideHunks staged = stagedHunks(r, path);
    SideHunks unstaged = unstagedHunks(r, path);
    return GitFileHunks{std::move(staged.hunks), std::move(unstaged.hunks), staged.limit, unstaged.limit};
}

GitStatusReader::SideHunks GitStatusReader::stagedHunks(git_repository* repo, const QString& path) {
    Z_TRACE();
    Tree tree(headTree(repo));
    SideHunks hunks;
    withPathspecOptions(path, 0, 3, [&](const git_diff_options& options) {
        git_diff* rawDiff = nullptr;
        const int rc = git_diff_tree_to_index(&rawDiff, repo, tree.get(), nullptr, &options);
        if (rc == 0 && rawDiff) {
            Diff diff(rawDiff);
            hunks = hunksFromDiff(diff.get(), nullptr);
        }
        return rc;
    });
    return hunks;
}

GitStatusReader::SideHunks GitStatusReader::unstagedHunks(git_repository* repo, const QString& path) {
    Z_TRACE();
    if (const auto submodule = GitSubmoduleChanges::unstagedAt(repo, path.toStdString()))
        return {{submodule->hunk(0)}, {}};
    SideHunks hunks;
    withPathspecOptions(path, kUnstagedHunkFlags, 3, [&](git_diff_options options) {
        GitSubmoduleChanges::leaveOut(options);
        git_diff* rawDiff = nullptr;
        const int rc = git_diff_index_to_workdir(&rawDiff, repo, nullptr, &options);
        if (rc == 0 && rawDiff) {
            Diff diff(rawDiff);
            hunks = hunksFromDiff(diff.get(), git_repository_workdir(repo));
        }
        return rc;
    });
    return hunks;
}

namespace {

// Collects hunks and lines as libgit2 makes them, until they weigh the load
// budget: then the callback's answer stops libgit2 making more.
struct HunkCollector {
    static constexpr int stop = 1;

    QList<GitDiffHunk> hunks;
    GitDiffLimit limit;
    qsizetype weight = 0;
    qint64 lines = 0;
    qint64 lineIndex = 0;
    size_t filesSeen = 0;

    bool fits(qsizetype rowWeight) {
        if (weight + rowWeight <= GitDiffBudget::loadWeight) {
            weight += rowWeight;
            return true;
        }
        limit.cut = true;
        limit.linesShown = lines;
        return false;
    }

    static int file(const git_diff_delta*, float, void* payload) {
        ++static_cast<HunkCollector*>(payload)->filesSeen;
        return 0;
    }
    static int hunk(const git_diff_delta*, const git_diff_hunk* raw, void* payload) {
        auto& c = *static_cast<HunkCollector*>(payload);
        QString header = GitStatusReader::hunkHeader(*raw);
        if (!c.fits(GitDiffBudget::rowWeight + DisplayBudget::displayWeight(header)))
            return stop;
        c.hunks.append(GitDiffHunk{c.hunks.size(), std::move(header), {}});
        c.lineIndex = 0;
        return 0;
    }
    static int line(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* raw, void* payload) {
        auto& c = *static_cast<HunkCollector*>(payload);
        if (c.hunks.isEmpty())
            return 0;
        GitDiffLine line;
        line.index = c.lineIndex++;
        line.kind = raw->origin == GIT_DIFF_LINE_ADDITION   ? GitDiffLine::Kind::addition
                    : raw->origin == GIT_DIFF_LINE_DELETION ? GitDiffLine::Kind::deletion
                                                            : GitDiffLine::Kind::context;
        if (raw->old_lineno >= 0)
            line.oldNumber = raw->old_lineno;
        if (raw->new_lineno >= 0)
            line.newNumber = raw->new_lineno;
        line.content = GitStatusReader::lineContent(*raw, &line.hiddenCharacters);
        if (!c.fits(GitDiffBudget::rowWeight + DisplayBudget::displayWeight(line.content)))
            return stop;
        c.hunks.last().lines.append(std::move(line));
        ++c.lines;
        return 0;
    }
};

} // namespace

GitStatusReader::SideHunks GitStatusReader::hunksFromDiff(git_diff* diff, const char* workdir) {
    Z_TRACE();
    HunkCollector collector;
    // Binary files have no lines to show; a file over the size budget counts
    // as binary unread (see withPathspecOptions).
    git_diff_foreach(diff, &HunkCollector::file, nullptr, &HunkCollector::hunk, &HunkCollector::line,
                     &collector);
    // The files libgit2 read now carry their binary flag and their sizes.
    qint64 readBytes = 0;
    for (size_t i = 0; i < collector.filesSeen && i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (!delta)
            continue;
        const auto bytes = qint64(std::max(delta->old_file.size, delta->new_file.size));
        readBytes += bytes;
        if (!(delta->flags & GIT_DIFF_FLAG_BINARY))
            continue;
        // Over the size budget, a working file is still judged by its start,
        // as git judges any file: a file of NULs is binary, whatever its size.
        const bool tooLarge = bytes > GitDiffBudget::fileBytes &&
                              !(workdir && startsBinary(std::string(workdir) + delta->new_file.path));
        (tooLarge ? collector.limit.tooLarge : collector.limit.binary) = true;
        collector.limit.bytes = std::max(collector.limit.bytes, bytes);
    }
    // The diff of a big file leaves freed pages in this thread's heap that
    // glibc keeps unless asked: a diff of millions of lines holds hundreds of
    // megabytes while it runs.
    if (readBytes > kTrimAfterBytes)
        FreeHeap::release();
    return {std::move(collector.hunks), collector.limit};
}

QString GitStatusReader::hunkHeader(const git_diff_hunk& hunk) {
    Z_TRACE();
    const size_t length = std::min(hunk.header_len, sizeof hunk.header);
    QString text = QString::fromUtf8(hunk.header, qsizetype(length));
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    return text;
}

QString GitStatusReader::lineContent(const git_diff_line& line, qint64* hidden) {
    Z_TRACE();
    if (!line.content || line.content_len < 1)
        return {};
    size_t length = line.content_len;
    if (line.content[length - 1] == '\n')
        --length;
    // A UTF-16 unit takes at most three bytes, so this prefix holds all a
    // kept line can show.
    size_t decoded = 0;
    QString text = decodedPrefix(line.content, length, size_t(GitDiffBudget::lineWeight) * 3 + 3, decoded);
    const qsizetype shown = DisplayBudget::shownLength(text, GitDiffBudget::lineWeight);
    if (shown == text.size() && decoded == length)
        return text;
    qint64 left = 0;
    for (qsizetype i = shown; i < text.size(); ++i)
        left += text[i].isLowSurrogate() ? 0 : 1;
    for (size_t i = decoded; i < length; ++i)
        left += (static_cast<unsigned char>(line.content[i]) & 0xC0) == 0x80 ? 0 : 1;
    if (hidden)
        *hidden += left;
    text.truncate(shown);
    text.squeeze();
    return text;
}

QList<GitBranch> GitStatusReader::readBranches(const QUrl& folder) {
    GitReadWatch watch;
    git_repository* r = repo(folder);
    if (!r)
        return {};
    git_branch_iterator* rawIterator = nullptr;
    if (git_branch_iterator_new(&rawIterator, r, GIT_BRANCH_LOCAL) != 0 || !rawIterator)
        return {};
    BranchIterator iterator(rawIterator);
    QList<GitBranch> result;
    git_reference* rawReference = nullptr;
    git_branch_t type;
    while (git_branch_next(&rawReference, &type, iterator.get()) == 0) {
        Reference reference(rawReference);
        if (auto branch = readBranch(reference.get(), r))
            result.append(std::move(*branch));
    }
    std::sort(result.begin(), result.end(), branchBefore);
    return result;
}

std::optional<GitBranch> GitStatusReader::readBranch(git_reference* reference, git_repository* repo) {
    Z_TRACE();
    const char* rawName = nullptr;
    if (git_branch_name(&rawName, reference) != 0 || !rawName)
        return std::nullopt;
    GitBranch branch;
    branch.name = QString::fromUtf8(rawName);
    if (const Reference upstream = GitUpstream::of(repo, reference)) {
        const char* upstreamName = nullptr;
        if (git_branch_name(&upstreamName, upstream.get()) == 0 && upstreamName)
            branch.upstream = QString::fromUtf8(upstreamName);
        const git_oid* local = git_reference_target(reference);
        const git_oid* remote = git_reference_target(upstream.get());
        size_t ahead = 0;
        size_t behind = 0;
        if (local && remote && git_graph_ahead_behind(&ahead, &behind, repo, local, remote) == 0) {
            branch.ahead = qint64(ahead);
            branch.behind = qint64(behind);
        }
    }
    git_commit* rawCommit = nullptr;
    if (const git_oid* target = git_reference_target(reference);
        target && git_commit_lookup(&rawCommit, repo, target) == 0 && rawCommit) {
        Commit commit(rawCommit);
        // A first paragraph may be megabytes: only what a row shows is decoded.
        branch.lastCommitSummary = shownLine(git_commit_summary(commit.get()));
        branch.lastCommitDate = QDateTime::fromSecsSinceEpoch(git_commit_time(commit.get()), Qt::UTC);
    }
    branch.isCurrent = git_branch_is_head(reference) == 1;
    return branch;
}
