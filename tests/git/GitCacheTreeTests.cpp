#include "GitTestRepo.h"
#include "git/GitCacheTree.h"
#include "git/GitHandles.h"
#include "git/GitIndexFile.h"

#include <gtest/gtest.h>

#include <git2/global.h>
#include <git2/repository.h>

namespace {

// What the cache of `repo`'s index says may differ from HEAD.
std::optional<std::vector<std::string>> changedPaths(const GitTestRepo& repo) {
    git_libgit2_init();
    git_repository* raw = nullptr;
    EXPECT_EQ(git_repository_open(&raw, repo.path().toUtf8().constData()), 0);
    GitHandles::Repository opened(raw);
    const auto index = GitIndexFile::read(QFile::encodeName(repo.path()).toStdString() + "/.git/index");
    EXPECT_TRUE(index);
    const GitHandles::Tree head = GitHandles::headTree(opened.get());
    auto paths = index ? GitCacheTree::changedPaths(opened.get(), *index, head.get()) : std::nullopt;
    git_libgit2_shutdown();
    return paths;
}

} // namespace

// Folders whose cached tree equals HEAD's are left out, and so are files
// equal to HEAD's in the folders that changed; a folder staged where HEAD has
// a file is read whole; an entry only intended to be added leaves the answer
// to a full read.
TEST(GitCacheTree, LeavesOutFoldersEqualToHead) {
    GitTestRepo repo;
    repo.write("a/x.txt", "x\n");
    repo.write("b/y.txt", "y\n");
    repo.write("b/deep/z.txt", "z\n");
    repo.write("c.txt", "c\n");
    repo.write("f", "a file\n");
    repo.commitAll();
    EXPECT_EQ(changedPaths(repo), std::vector<std::string>{}) << "nothing staged";

    repo.write("b/deep/z.txt", "z2\n");
    repo.git({"add", "b/deep/z.txt"});
    EXPECT_EQ(changedPaths(repo), std::vector<std::string>{"b/deep/z.txt"});

    repo.git({"rm", "-q", "f"});
    repo.write("f/inside.txt", "now a folder\n");
    repo.git({"add", "f/inside.txt"});
    EXPECT_EQ(changedPaths(repo), (std::vector<std::string>{"b/deep/z.txt", "f"}));

    repo.write("new.txt", "new\n");
    repo.git({"add", "-N", "new.txt"});
    EXPECT_EQ(changedPaths(repo), std::nullopt);
}
