#pragma once

// Reads a project's git working copy through libgit2: line totals, the
// panel's details, the hunks of one file and the local branches. Never
// changes the repository, never throws: a folder that is no repository, or a
// failing libgit2 call, gives an empty or zero result.
//
// Requests run one at a time on the reader's own worker thread; callers await
// them. One repository stays open while consecutive requests name its folder.
// The working-tree scans of a request go through GitWorkingTreeScanner: a stat
// pass over the tree (GitStatPass) narrows them to the paths that may have
// changed, and where it cannot, a big tree is split over helper threads.
// The panel's lists are read side by side: the staged one on a thread and a
// repository of its own while the worker reads the unstaged one.

#include "git/GitBranch.h"
#include "git/GitSettingsFiles.h"
#include "git/GitWorkingCopyDetails.h"
#include "git/GitWorkingCopyStat.h"
#include "git/GitWorkingTreeScanner.h"

#include <QList>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <git2/diff.h>
#include <git2/patch.h>
#include <git2/types.h>

class GitStatusReader {
public:
    GitStatusReader();
    ~GitStatusReader();
    GitStatusReader(const GitStatusReader&) = delete;
    GitStatusReader& operator=(const GitStatusReader&) = delete;

    // The folder's key: the standardised path ("." and ".." removed), not
    // percent-encoded. Empty for a URL that is no local file.
    static QString folderKey(const QUrl& folder);

    QCoro::Task<GitWorkingCopyStat> workingCopyStat(QUrl folder);
    QCoro::Task<GitWorkingCopyDetails> workingCopyFiles(QUrl folder);
    // `path` is repository-relative, as a GitFileChange lists it.
    QCoro::Task<GitFileHunks> hunks(QUrl folder, QString path);
    QCoro::Task<QList<GitBranch>> branches(QUrl folder);
    // Frees the cached repository, so the next request opens it afresh.
    QCoro::Task<> invalidateCache();

    static QString hunkHeader(const git_diff_hunk& hunk);
    // The line's text as far as a line is kept (see GitDiffBudget); the
    // characters left out are added to `hidden` when given.
    static QString lineContent(const git_diff_line& line, qint64* hidden = nullptr);

    // How many shares a scan is split into (tests: 1 scans in one piece).
    void setSharesForTesting(int shares);
    // Whether reads look only at what a stat pass finds changed (tests: false
    // scans everything, the answer to compare with).
    void setStatPassForTesting(bool on);

private:
    // The work of each request, run on the worker thread.
    GitWorkingCopyStat readStat(const QUrl& folder);
    GitWorkingCopyDetails readFiles(const QUrl& folder);
    GitFileHunks readHunks(const QUrl& folder, const QString& path);
    QList<GitBranch> readBranches(const QUrl& folder);
    void dropRepository();
    // A file libgit2 would read whole as settings for this read that is too
    // large (see GitSettingsFiles): where the stat pass `listed` paths (or,
    // without a pass, the whole tree), or for the one `path`. The read is
    // then not made.
    std::optional<GitSettingsFiles::Finding> settingsPastBound(git_repository* repo,
                                                               const std::vector<std::string>* listed);
    std::optional<GitSettingsFiles::Finding> settingsPastBound(git_repository* repo, const QString& path);

    // The repository of `folder`, kept open; with `prefetch`, a first read
    // also reads the index and the working tree while libgit2 starts.
    git_repository* repo(const QUrl& folder, bool prefetch = false);
    // Begins loading and initialising libgit2 on a thread of its own.
    void startLibgit2();
    void initializeLibgit2();
    static git_diff_options countingOptions();
    static void detectExactRenames(git_diff* diff);
    int withPathspecOptions(const QString& path, unsigned flags, int contextLines,
                            const std::function<int(const git_diff_options&)>& body);
    QString readBranch(git_repository* repo);
    std::optional<GitBranch> readBranch(git_reference* reference, git_repository* repo);
    std::pair<qint64, qint64> readAheadBehind(git_repository* repo);
    // The staged list: `aside` when the listing aside gave one, else read
    // through `repo`.
    QList<GitFileChange> collectStagedChanges(git_repository* repo,
                                              std::optional<QList<GitFileChange>> aside);
    // The staged list as the index's cached trees limit it, read from
    // `file` through the scanner's aside repository, on another thread
    // than the worker; none when that repository is not the one at
    // `repoPath` or the cache cannot tell. `ahead`: what the first read's
    // prefetch found of the staged paths, if anything.
    std::optional<QList<GitFileChange>> stagedChangesAside(const GitIndexFile& file,
                                                           const std::string& repoPath,
                                                           std::future<GitStagedAhead> ahead);
    // The unstaged list, of the `changed` paths when the stat pass found them.
    QList<GitFileChange> collectUnstagedChanges(git_repository* repo,
                                                std::optional<std::vector<std::string>> changed);
    // The staged paths the first read's prefetch found (see
    // GitWorkingTreeScanner::prefetch()), when it found them for the
    // repository at `repoPath`, whose aside repository its own then becomes.
    std::optional<std::vector<std::string>> stagedPathsAhead(std::future<GitStagedAhead> ahead,
                                                             const std::string& repoPath);
    // The paths the index's cached trees say may differ from HEAD (see
    // GitCacheTree); no answer without a usable cache.
    std::optional<std::vector<std::string>> stagedPaths(git_repository* repo);
    // The shares of the scans, run on several threads at once (see
    // GitWorkingTreeScanner::Job): the statistics' counts, the unstaged and
    // the staged lists of `paths`.
    static GitScanShare statShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                  const GitScanPlain* plain);
    static GitScanShare unstagedShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                      const GitScanPlain* plain);
    static GitScanShare stagedShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                    const GitScanPlain* plain);
    // Line counts of a conflicted path: the working file against HEAD, as git counts them.
    static std::pair<qint64, qint64> conflictCounts(git_repository* repo, const char* path);
    static git_tree* headTree(git_repository* repo);
    static QList<GitFileChange> changesFromDiff(git_diff* diff, bool staged, git_repository* repo,
                                                const GitScanPlain* plain);
    static GitFileStatus mapStatus(int deltaStatus);
    // The hunks of one side and what they leave out.
    struct SideHunks {
        QList<GitDiffHunk> hunks;
        GitDiffLimit limit;
    };
    SideHunks stagedHunks(git_repository* repo, const QString& path);
    SideHunks unstagedHunks(git_repository* repo, const QString& path);
    // Read as libgit2 makes them, stopping once the rows weigh the load
    // budget; a file over the size budget, or binary, has no hunks.
    // `workdir`: the working tree, when the diff's new side is in it.
    SideHunks hunksFromDiff(git_diff* diff, const char* workdir);

    // Touched only on the worker thread.
    QString m_cachedRepoPath;
    git_repository* m_cachedRepo = nullptr;
    GitWorkingTreeScanner m_scanner;
    bool m_libgit2Ready = false;
    // libgit2 loaded and initialised, begun with the reader.
    std::shared_future<void> m_libgit2Started;
    // One thread: requests run in the order they came.
    QThreadPool m_worker;
    // One thread for the staged listing beside the unstaged one.
    QThreadPool m_aside;
};
