#pragma once

// Runs one scan of a repository's working tree (a listing or a count) in
// shares over helper threads, where the tree is big enough to pay for them.
// The tree is cut into disjoint lists of literal paths of similar weight,
// from the index, the HEAD tree and the working tree's folders; each share
// is scanned through a repository of its own (libgit2 repositories are not
// shared between threads) against the one index the read loaded, and the
// shares are joined in path order, so the answer is that of one scan.
//
// The index and the helpers' repositories stay loaded between scans of the
// same repository: later scans find them warm, and only a changed index is
// read again. The first read of a repository brings in at most one helper,
// and that only on a very big tree; later reads split by size and cores.
//
// Where a stat pass over the tree (GitStatPass) finds what may have changed,
// a scan covers those paths only, against an index of just their entries
// made from the index file as we read it (GitIndexFile): libgit2 then loads
// no index of its own. Many paths are split by their first folder over
// helpers. Used by the working-copy reader on its own thread, one scan at a
// time; a scan aside (scanAside()) may run beside it.
//
//   GitScanShare result = scanner.scan(repo, key, [](git_repository* r, git_index* index,
//                                                     const git_strarray* paths,
//                                                     const GitScanPlain* plain) { … });

#include "git/GitHandles.h"
#include "git/GitIndexFile.h"
#include "git/GitWorkingCopyDetails.h"

#include <QString>
#include <QThreadPool>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <git2/strarray.h>
#include <git2/types.h>

#include <sys/types.h>

// One share's answer, or the joined answer of a scan.
struct GitScanShare {
    bool ok = true;
    QList<GitFileChange> changes; // in path order
    qint64 insertions = 0;
    qint64 deletions = 0;
    // Added or deleted files left unpaired by exact rename detection: a pair
    // across two shares would only be found by a scan in one piece.
    bool unpairedAdded = false;
    bool unpairedDeleted = false;
};

// What a read found that lets a scan take a file's content for its bytes:
// no attributes (no attributes file in the index, in a folder of the tree or
// outside it) and no setting that converts line endings. Then the lines of a
// file can be counted from its content alone, without libgit2 looking up
// attributes and a diff driver for every path.
struct GitScanPlain {
    bool plain = false;
    // The paths the stat pass listed, sorted: the untracked folders among
    // them were not looked into, and may hold an attributes file for what
    // lies below them.
    std::vector<std::string> listed;

    // Whether the content of the file at `path` is its bytes.
    bool plainAt(const char* path) const;
};

// What a prefetch found of the staged paths (see GitCacheTree), through a
// repository of its own opened for the folder: no repository when it could
// not be opened, no paths when the cached trees cannot tell.
struct GitStagedAhead {
    GitHandles::Repository repo;
    std::optional<std::vector<std::string>> paths;
};

class GitWorkingTreeScanner {
public:
    // Scans `paths` of the tree (null: the whole tree) through `repo`, with
    // `index` as the repository's index; `plain` (may be null) says which of
    // them may be read as bytes. Called on several threads at once.
    using Job = std::function<GitScanShare(git_repository* repo, git_index* index, const git_strarray* paths,
                                           const GitScanPlain* plain)>;

    GitWorkingTreeScanner();
    ~GitWorkingTreeScanner();
    GitWorkingTreeScanner(const GitWorkingTreeScanner&) = delete;
    GitWorkingTreeScanner& operator=(const GitWorkingTreeScanner&) = delete;

    // Runs `job` over the working tree of `repo`, opened for the folder `key`.
    // Not ok when the index cannot be read or a share failed.
    GitScanShare scan(git_repository* repo, const QString& key, const Job& job);
    // Runs `job` over the literal `paths` only (none: nothing to scan),
    // against an index of just their entries made from the index file: the
    // repository's own is not loaded. Many paths are split over helpers.
    // Not ok without a readable index file.
    GitScanShare scan(git_repository* repo, const QString& key, const Job& job,
                      std::vector<std::string> paths);
    // Runs `job` over the literal `paths` as scan() does, through `repo`, the
    // aside repository, against an index of their entries in `file`, an
    // index file as indexFile() gave it: it changes nothing another scan
    // reads, so it may run on another thread beside a scan through the
    // read's own repository. The scans that follow changedPaths() in the
    // same read find the paths plain alike.
    GitScanShare scanAside(git_repository* repo, const GitIndexFile& file, const Job& job,
                           std::vector<std::string> paths) const;
    // A second repository of the folder the scans are for, opened on first
    // use and kept until drop(): for scans aside. Null when it cannot be
    // opened.
    git_repository* asideRepository();
    // What of the working tree may differ from the index, by a stat pass over
    // it (see GitStatPass); no answer when the pass cannot be sure, or when
    // so much changed that a whole scan costs less. Also finds whether the
    // scans of listed paths that follow in the same read are plain.
    std::optional<std::vector<std::string>> changedPaths(git_repository* repo, const QString& key);
    // What the last changedPaths() found but did not answer with, because
    // so much changed that a whole scan costs less; null otherwise.
    const std::vector<std::string>* passedOver() const { return m_passedOver ? &*m_passedOver : nullptr; }
    // Reads the index file at `indexPath` and runs the stat pass over the
    // working tree at `workdir` (with a trailing slash) for the folder `key`
    // before its repository is open (libgit2 may still be starting): the
    // next changedPaths() takes the answer if the repository it opens has
    // that index and working tree, and its settings match paths plainly.
    // With `library` (libgit2 starting), the staged paths are found beside
    // the pass once the library has started: takeStagedAhead() then gives
    // them.
    void prefetch(const QString& key, const std::string& workdir, const std::string& indexPath,
                  std::shared_future<void> library = {});
    // The staged paths the prefetch taken by the last changedPaths() found
    // for the index file it read, to be waited for; none otherwise.
    std::future<GitStagedAhead> takeStagedAhead() { return std::exchange(m_stagedAhead, {}); }
    // Makes `repo` the aside repository (see asideRepository()).
    void adoptAsideRepository(GitHandles::Repository repo);
    // The index of `repo`, opened for the folder `key`, as the next whole
    // scan will use it (read again when its file changed); null when it
    // cannot be read.
    git_index* index(git_repository* repo, const QString& key);
    // The index file of `repo`, opened for the folder `key`, read by
    // ourselves (again only when it changed); null when it cannot be read or
    // is not understood in full.
    const GitIndexFile* indexFile(git_repository* repo, const QString& key);
    // The index file as the last changedPaths() or indexFile() read it;
    // null when it could not be read.
    std::shared_ptr<const GitIndexFile> indexFileAsRead() const { return m_file; }
    // A read of the repository (one or more scans) ended: later scans may
    // bring in more helpers, whose caches will then stay warm.
    void readFinished();
    // Forgets the index and the helpers' repositories: the repository they
    // belong to is being closed.
    void drop();
    // Splits every scan into exactly this many shares (tests; 1: one piece).
    // 0, the default, splits by the size of the tree and the cores.
    void setShares(int shares) { m_fixedShares = shares; }
    // Whether changedPaths() answers at all (tests: false to scan whole).
    void setStatPass(bool on) { m_statPass = on; }

private:
    using Share = std::vector<std::string>;
    std::vector<Share> partition(git_repository* repo, git_index* index) const;
    git_repository* helperRepository(size_t slot);
    // Makes room for `count` helpers.
    void useHelpers(size_t count);
    // The shares' answers as one scan's; none when only a scan in one piece
    // can answer (a share failed, or a rename may pair across shares).
    static std::optional<GitScanShare> join(std::vector<GitScanShare>& results);
    // Literal paths split into shares for helpers; none to scan in one piece.
    std::vector<Share> splitListed(const std::vector<std::string>& paths) const;
    // Runs `job` over `paths` against a small index made from `file`, then
    // gives `repo` the index `restore`.
    GitScanShare scanListed(git_repository* repo, const GitIndexFile& file, const GitScanPlain& plain,
                            const Job& job, std::vector<std::string> paths, git_index* restore) const;
    void useKey(const QString& key);

    QString m_key;
    git_index* m_index = nullptr; // the main repository's, loaded once per changed file
    std::shared_ptr<const GitIndexFile> m_file;
    GitScanPlain m_plain; // as the last stat pass found it
    struct Prefetched {
        QString key;
        // The working tree the pass walked, by device and inode: the path
        // the folder was given by may go through a symbolic link.
        dev_t device = 0;
        ino_t inode = 0;
        std::shared_ptr<const GitIndexFile> file;
        std::optional<std::vector<std::string>> paths;
        std::future<GitStagedAhead> staged;
    };
    std::optional<Prefetched> m_prefetched;
    std::optional<std::vector<std::string>> m_passedOver;
    std::future<GitStagedAhead> m_stagedAhead;
    std::vector<git_repository*> m_helperRepos;
    git_repository* m_asideRepo = nullptr;
    int m_fixedShares = 0;
    bool m_statPass = true;
    bool m_warm = false; // a read of this repository has ended
    QThreadPool m_helpers;
};
