#include "GitTestRepo.h"
#include "git/GitHandles.h"
#include "git/GitIndexFile.h"
#include "git/GitStatPass.h"
#include "git/GitWorkingTreeScanner.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace {

using Paths = std::set<std::string>;

// The pass over `repo`'s working tree against its index as git last wrote
// it; racy from `racyFrom` (default: never).
std::optional<Paths> changed(const GitTestRepo& repo, int threads, timespec racyFrom = {INT32_MAX, 0}) {
    git_libgit2_init();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, QFile::encodeName(repo.path()).constData()), 0);
    const GitHandles::Repository opened(raw);
    QFile file(repo.path() + QStringLiteral("/.git/index"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    struct stat written {};
    written.st_mtim = racyFrom;
    const auto index = GitIndexFile::parse(file.readAll().toStdString(), written);
    EXPECT_TRUE(index);
    auto paths = index ? GitStatPass::changedPaths(opened.get(), *index, threads) : std::nullopt;
    git_libgit2_shutdown();
    if (!paths)
        return std::nullopt;
    return Paths(paths->begin(), paths->end());
}

} // namespace

TEST(GitStatPass, ListsWhatTheStatDataCannotVouchFor) {
    for (const int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        GitTestRepo repo;
        commitMixedTree(repo);
        EXPECT_EQ(changed(repo, threads), Paths{}) << "a settled tree has nothing to look at";

        // Same size, modification time put back: only the change time tells.
        repo.write("same.txt", "two\n");
        repo.age("same.txt");
        ASSERT_EQ(chmod(QFile::encodeName(repo.file("exec.sh")).constData(), 0755), 0);
        QFile::remove(repo.file("missing.txt"));
        QFile::remove(repo.file("swap"));
        repo.write("swap/inner.txt", "now a folder\n");
        repo.write("newdir/a/b/c.txt", "deep in an untracked folder\n");
        repo.write("build/out.o", "ignored, beside a tracked file\n");
        QFile::remove(repo.file("link"));
        QFile::link("keep/deep", repo.file("link"));
        // An untracked name in a tracked folder brings one indexed file of
        // that folder along, so that libgit2 enters the folder.
        EXPECT_EQ(changed(repo, threads), (Paths{"same.txt", "exec.sh", "missing.txt", "swap", "newdir",
                                                 "build/out.o", "build/keep.txt", "link"}));
    }
}

TEST(GitStatPass, FilesNoOlderThanTheIndexAreRacy) {
    GitTestRepo repo;
    repo.write("a.txt", "a\n");
    repo.write("sub/b.txt", "b\n");
    repo.commitAll();
    repo.settle();
    struct stat file {};
    ASSERT_EQ(lstat(QFile::encodeName(repo.file("sub/b.txt")).constData(), &file), 0);
    // Written in the second the index was: its stat data cannot tell.
    EXPECT_EQ(changed(repo, 1, file.st_mtim), (Paths{"a.txt", "sub/b.txt"}));
    EXPECT_EQ(changed(repo, 1, {file.st_mtim.tv_sec + 1, 0}), Paths{});
}

TEST(GitStatPass, SubmodulesAndFlaggedEntriesAreAlwaysLookedAt) {
    GitTestRepo inner;
    inner.write("i.txt", "inner\n");
    inner.commitAll();
    GitTestRepo repo;
    repo.write("c.txt", "base\n");
    repo.write("skip.txt", "skip\n");
    repo.write("new.txt", "intent\n");
    repo.git({"add", "c.txt", "skip.txt"});
    repo.git({"commit", "-q", "-m", "base"});
    repo.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path(), "mod"});
    repo.git({"commit", "-q", "-m", "submodule"});
    repo.git({"add", "-N", "new.txt"});
    repo.git({"update-index", "--skip-worktree", "skip.txt"});
    repo.settle();
    EXPECT_EQ(changed(repo, 1), (Paths{"mod", "new.txt", "skip.txt"}));

    // A setting that makes libgit2 match names loosely: no answer.
    repo.git({"config", "core.ignorecase", "true"});
    EXPECT_EQ(changed(repo, 1), std::nullopt);
}

// A pass made before the repository was open stands for the next one only
// where the repository has that index and working tree and matches paths
// plainly, and only once.
TEST(GitWorkingTreeScanner, TakesAPrefetchedPassOnlyForItsOwnRepository) {
    GitTestRepo repo;
    commitMixedTree(repo);
    git_libgit2_init();
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, QFile::encodeName(repo.path()).constData()), 0);
    const GitHandles::Repository opened(raw);
    const std::string top = QFile::encodeName(repo.path()).toStdString();
    // The link is racy, whatever second the index was written in: settling
    // ages what it points to, not the link.
    struct stat index {};
    ASSERT_EQ(stat((top + "/.git/index").c_str(), &index), 0);
    const timespec indexTimes[2] = {index.st_mtim, index.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (top + "/link").c_str(), indexTimes, AT_SYMLINK_NOFOLLOW), 0);
    const auto listed = [&](GitWorkingTreeScanner& scanner, const QString& key) -> std::optional<Paths> {
        auto paths = scanner.changedPaths(opened.get(), key);
        return paths ? std::optional(Paths(paths->begin(), paths->end())) : std::nullopt;
    };
    {
        GitWorkingTreeScanner scanner;
        scanner.prefetch(repo.path(), top + '/', top + "/.git/index");
        repo.write("same.txt", "changed after the pass\n");
        EXPECT_EQ(listed(scanner, repo.path()), Paths{"link"}) << "the prefetched pass";
        EXPECT_EQ(listed(scanner, repo.path()), (Paths{"link", "same.txt"})) << "a pass of its own";
    }
    {
        // The project opened through a symbolic link to its folder (libgit2
        // resolves it): the same working tree, walked once.
        QTemporaryDir links;
        const QString linked = links.filePath("project");
        ASSERT_TRUE(QFile::link(repo.path(), linked));
        const std::string through = QFile::encodeName(linked).toStdString();
        GitWorkingTreeScanner scanner;
        scanner.prefetch(linked, through + '/', through + "/.git/index");
        repo.write("later.txt", "written after the pass\n");
        EXPECT_EQ(listed(scanner, linked), (Paths{"link", "same.txt"}))
            << "the prefetched pass, through a link";
        EXPECT_EQ(listed(scanner, linked), (Paths{"later.txt", "link", "same.txt"})) << "a pass of its own";
        ASSERT_TRUE(QFile::remove(repo.file("later.txt")));
    }
    {
        GitWorkingTreeScanner scanner;
        scanner.prefetch(repo.path(), top + "/keep/", top + "/.git/index");
        EXPECT_EQ(listed(scanner, repo.path()), (Paths{"link", "same.txt"})) << "another working tree";
    }
    {
        repo.git({"config", "core.ignorecase", "true"});
        GitWorkingTreeScanner scanner;
        scanner.prefetch(repo.path(), top + '/', top + "/.git/index");
        EXPECT_EQ(listed(scanner, repo.path()), std::nullopt) << "paths matched loosely";
    }
    git_libgit2_shutdown();
}

// A big index is summed while the prefetched pass walks the tree: one that
// does not match its sum gives no pass, as it gives no index.
TEST(GitWorkingTreeScanner, TakesNoPrefetchedPassOfABigIndexThatFailsItsSum) {
    GitTestRepo repo;
    commitMixedTree(repo);
    // Over a megabyte of entries, all below a folder the working tree lacks.
    const QByteArray blob = repo.git({"rev-parse", "HEAD:same.txt"}).trimmed();
    QByteArray entries;
    for (int i = 0; i < 15000; ++i)
        entries += "100644 " + blob + "\tbig/file" + QByteArray::number(i) + '\n';
    QProcess add;
    add.setProcessEnvironment(GitTestRepo::environment());
    add.setWorkingDirectory(repo.path());
    add.start("git", {"update-index", "--index-info"});
    add.write(entries);
    add.closeWriteChannel();
    ASSERT_TRUE(add.waitForFinished(60000));
    ASSERT_EQ(add.exitCode(), 0);
    const std::string top = QFile::encodeName(repo.path()).toStdString();
    const std::string indexPath = top + "/.git/index";
    ASSERT_GT(QFileInfo(QString::fromStdString(indexPath)).size(), 1024 * 1024);

    git_libgit2_init();
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, top.c_str()), 0);
    const GitHandles::Repository opened(raw);
    {
        GitWorkingTreeScanner scanner;
        scanner.prefetch(repo.path(), top + '/', indexPath);
        const auto paths = scanner.changedPaths(opened.get(), repo.path());
        ASSERT_TRUE(paths);
        EXPECT_TRUE(std::count(paths->begin(), paths->end(), "big")) << "the missing folder";
    }
    QFile index(QString::fromStdString(indexPath));
    ASSERT_TRUE(index.open(QIODevice::ReadWrite));
    QByteArray bytes = index.readAll();
    bytes[bytes.size() - 1] = char(bytes.back() ^ 1);
    index.seek(0);
    index.write(bytes);
    index.close();
    {
        GitWorkingTreeScanner scanner;
        scanner.prefetch(repo.path(), top + '/', indexPath);
        EXPECT_EQ(scanner.changedPaths(opened.get(), repo.path()), std::nullopt);
    }
    git_libgit2_shutdown();
}
