#pragma once

// Reads a project's git working copy through libgit2: line totals, the
// panel's details, the hunks of one file and the local branches. Never
// changes the repository, never throws: a folder that is no repository, or a
// failing libgit2 call, gives an empty or zero result.
//
// Requests run one at a time on the reader's own worker thread; callers await
// them. One repository stays open while consecutive requests name its folder.
// The working-tree scans of a request are split over helper threads, each
// with a repository of its own (libgit2 repositories are not shared between
// threads), over disjoint parts of the tree; the parts are joined in path
// order, so the answer is that of one scan.

#include "git/GitBranch.h"
#include "git/GitWorkingCopyDetails.h"
#include "git/GitWorkingCopyStat.h"

#include <QList>
#include <QString>
#include <QThreadPool>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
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
    static QString lineContent(const git_diff_line& line);

    // How many helper threads a scan may use (tests: 1 scans in one piece).
    void setMaxHelpersForTesting(int helpers);

private:
    struct Part;
    struct PartResult;
    // The work of each request, run on the worker thread.
    GitWorkingCopyStat readStat(const QUrl& folder);
    GitWorkingCopyDetails readFiles(const QUrl& folder);
    GitFileHunks readHunks(const QUrl& folder, const QString& path);
    QList<GitBranch> readBranches(const QUrl& folder);
    void dropRepository();

    git_repository* repo(const QUrl& folder);
    void initializeLibgit2();
    static git_diff_options countingOptions();
    void detectExactRenames(git_diff* diff);
    int withPathspecOptions(const QString& path, unsigned flags, int contextLines,
                            const std::function<int(const git_diff_options&)>& body);
    QString readBranch(git_repository* repo);
    std::optional<GitBranch> readBranch(git_reference* reference, git_repository* repo);
    std::pair<qint64, qint64> readAheadBehind(git_repository* repo);
    QList<GitFileChange> collectStagedChanges(git_repository* repo);
    QList<GitFileChange> collectUnstagedChanges(git_repository* repo);
    // Splits the working tree into disjoint literal path lists of similar size.
    std::vector<Part> partition(git_repository* repo);
    // Runs `scan` over every part on the helpers (one repository each) and
    // returns the results in path order; none when the parts' exact renames
    // might pair across parts, so the caller scans in one piece.
    std::optional<std::vector<PartResult>> scanParts(git_repository* repo, bool stat);
    PartResult scanPart(git_repository* repo, const Part& part, bool stat);
    git_repository* helperRepo(int index);
    // Line counts of a conflicted path: the working file against HEAD, as git counts them.
    std::pair<qint64, qint64> conflictCounts(git_repository* repo, const char* path);
    git_tree* headTree(git_repository* repo);
    QList<GitFileChange> changesFromDiff(git_diff* diff, bool staged, git_repository* repo = nullptr);
    GitFileStatus mapStatus(int deltaStatus);
    QList<GitDiffHunk> stagedHunks(git_repository* repo, const QString& path);
    QList<GitDiffHunk> unstagedHunks(git_repository* repo, const QString& path);
    QList<GitDiffHunk> hunksFromDiff(git_diff* diff);
    QList<GitDiffHunk> extractHunks(git_patch* patch, qint64 firstIndex);

    // Touched only on the worker thread (the helpers' repositories by one
    // helper at a time, while the worker waits for them).
    QString m_cachedRepoPath;
    git_repository* m_cachedRepo = nullptr;
    std::vector<git_repository*> m_helperRepos;
    int m_maxHelpers = 0;
    QThreadPool m_helpers;
    bool m_libgit2Ready = false;
    // One thread: requests run in the order they came.
    QThreadPool m_worker;
};
