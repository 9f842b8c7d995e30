// The panel's git, through libgit2 and the git CLI, opens only a repository
// that a `.git` folder or file at or above the project names: never a bare
// one, nor a project folder made a git folder of its own, whose hooks and
// configuration anyone who may write the project could have planted.

#include "GitTestRepo.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "git/GitCommandRunner.h"
#include "git/GitProtectedRepository.h"
#include "git/GitStatusReader.h"
#include "git/GitStore.h"
#include "support/ProjectFolders.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A bare remote whose main branch has sub/a.txt, and a branch "other" there too.
struct Remote {
    GitTestRepo bare{true};
    QTemporaryDir scratch;
    Remote() {
        const QString seed = scratch.filePath("seed");
        GitTestRepo::gitIn(scratch.path(), {"clone", "-q", bare.path(), seed});
        write(seed + "/sub/a.txt", "1\n");
        GitTestRepo::gitIn(seed, {"add", "-A"});
        GitTestRepo::gitIn(seed, {"commit", "-q", "-m", "one"});
        GitTestRepo::gitIn(seed, {"push", "-q", "origin", "HEAD:main", "HEAD:other"});
    }
    // A clone with a local branch "other".
    QString clone(const QString& name) {
        const QString folder = scratch.filePath(name);
        GitTestRepo::gitIn(scratch.path(), {"clone", "-q", "-b", "main", bare.path(), folder});
        GitTestRepo::gitIn(folder, {"branch", "-q", "other", "origin/other"});
        return folder;
    }
};

// A hook, an fsmonitor and an ssh command of a planted git folder, each
// leaving a marker named after itself when run.
void plant(const QString& gitFolder, const QString& markers) {
    for (const char* hook : {"post-checkout", "post-merge", "reference-transaction"}) {
        write(gitFolder + "/hooks/" + hook, ("#!/bin/sh\ntouch '" + markers + "/" + hook + "'\n").toUtf8());
        QFile::setPermissions(gitFolder + "/hooks/" + hook,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QFile config(gitFolder + "/config");
    ASSERT_TRUE(config.open(QIODevice::Append));
    config.write(("[core]\n\tfsmonitor = \"touch '" + markers +
                  "/fsmonitor'; false\"\n\tsshCommand = \"touch '" + markers +
                  "/ssh'; false\"\n[remote \"origin\"]\n\turl = ssh://example.invalid/x\n")
                     .toUtf8());
}

QStringList markersLeft(const QString& markers) {
    return QDir(markers).entryList(QDir::Files);
}

} // namespace

// Each way to make the project folder a repository of its own: the reader
// sees no repository (the panel's "—", "No changes", "No branches"), and
// fetch, pull and checkout fail without running anything planted.
TEST(GitProtectedRepository, AFolderThatIsItsOwnGitFolderIsNoRepository) {
    Remote remote;
    const QString markers = remote.scratch.filePath("markers");
    QDir().mkpath(markers);
    struct Row {
        const char* name;
        std::function<QString()> make; // the project folder, with its git folder planted
        const char* refusal;           // what the commands' error says
    };
    const char* bare = "cannot use a bare repository";
    // git init --bare, then told its working tree is itself.
    const auto madeByGit = [&](const QString& folder) {
        QDir().mkpath(folder);
        GitTestRepo::gitIn(folder, {"init", "-q", "--bare", "."});
        GitTestRepo::gitIn(folder, {"config", "core.bare", "false"});
        GitTestRepo::gitIn(folder, {"config", "core.worktree", "."});
        write(folder + "/a.txt", "1\n");
        GitTestRepo::gitIn(folder, {"add", "a.txt"});
        GitTestRepo::gitIn(folder, {"commit", "-q", "-m", "planted"});
        GitTestRepo::gitIn(folder, {"branch", "other"});
        plant(folder, markers);
        return folder;
    };
    const std::vector<Row> rows{
        {"made by git in a plain folder", [&] { return madeByGit(remote.scratch.filePath("plain")); }, bare},
        {"made by git in a subfolder of a repository",
         [&] { return madeByGit(remote.clone("enclosing") + "/sub/planted"); }, bare},
        {"written as four files",
         [&] {
             const QString folder = remote.scratch.filePath("written");
             write(folder + "/HEAD", "ref: refs/heads/main\n");
             write(folder + "/config",
                   "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = .\n");
             write(folder + "/objects/info/packs", "");
             write(folder + "/refs/heads/.keep", "");
             plant(folder, markers);
             return folder;
         },
         bare},
        {"a bare repository",
         [&] {
             const QString folder = remote.scratch.filePath("bare");
             GitTestRepo::gitIn(remote.scratch.path(), {"clone", "-q", "--bare", remote.bare.path(), folder});
             plant(folder, markers);
             return folder;
         },
         bare},
        {"a repository's .git folder",
         [&] {
             const QString folder = remote.clone("dotgit") + "/.git";
             plant(folder, markers);
             return folder;
         },
         "lies inside a git folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString project = row.make();
        const QUrl url = QUrl::fromLocalFile(project);
        GitStatusReader reader;
        EXPECT_EQ(await(reader.workingCopyFiles(url)), GitWorkingCopyDetails::empty);
        EXPECT_EQ(await(reader.workingCopyStat(url)), GitWorkingCopyStat(0, 0));
        EXPECT_TRUE(await(reader.branches(url)).isEmpty());

        GitStore store;
        store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
        EXPECT_TRUE(await(store.branches(url)).isEmpty());
        for (const auto& command : std::vector<std::function<QCoro::Task<QString>()>>{
                 [&] { return store.fetch(url); },
                 [&] { return store.pull(url); },
                 [&] { return store.checkout("other", url); },
             }) {
            try {
                const QString output = await(command());
                ADD_FAILURE() << "ran: " << output.toStdString();
            } catch (const GitCommandError& error) {
                EXPECT_TRUE(error.description().contains(QLatin1String(row.refusal)))
                    << error.description().toStdString();
            }
        }
        EXPECT_EQ(markersLeft(markers), QStringList());
    }
}

// What git itself takes for the project's repository through a `.git` at or
// above it still opens: an ordinary clone, a subfolder of one, a linked
// worktree and a submodule, whose `.git` is a file.
TEST(GitProtectedRepository, RepositoriesNamedByADotGitStillOpen) {
    Remote remote;
    struct Row {
        const char* name;
        std::function<QString()> make;
        QString changed; // the repository-relative path edited
        QString branch;
    };
    const std::vector<Row> rows{
        {"a clone", [&] { return remote.clone("clone"); }, "sub/a.txt", "main"},
        {"a subfolder of a clone", [&] { return remote.clone("outer") + "/sub"; }, "sub/a.txt", "main"},
        {"a linked worktree",
         [&] {
             const QString main = remote.clone("main");
             const QString worktree = remote.scratch.filePath("worktree");
             GitTestRepo::gitIn(main,
                                {"worktree", "add", "-q", "--track", "-b", "topic", worktree, "origin/main"});
             return worktree;
         },
         "sub/a.txt", "topic"},
        {"a submodule",
         [&] {
             const QString super = remote.clone("super");
             GitTestRepo::gitIn(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                        remote.bare.path(), "lib"});
             const QString lib = super + "/lib";
             EXPECT_TRUE(QFileInfo(lib + "/.git").isFile());
             GitTestRepo::gitIn(lib, {"checkout", "-q", "-B", "main", "--track", "origin/main"});
             GitTestRepo::gitIn(lib, {"branch", "-q", "other", "origin/other"});
             return lib;
         },
         "sub/a.txt", "main"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString project = row.make();
        const QUrl url = QUrl::fromLocalFile(project);
        const QString root =
            QString::fromUtf8(GitTestRepo::gitIn(project, {"rev-parse", "--show-toplevel"}).trimmed());
        write(root + "/" + row.changed, "2\n");

        GitStore store;
        store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
        const GitWorkingCopyDetails details = await(store.workingTreeFiles(url));
        EXPECT_EQ(details.branch, row.branch);
        ASSERT_EQ(details.unstaged.size(), 1);
        EXPECT_EQ(details.unstaged[0].path, row.changed);
        EXPECT_EQ(await(store.workingTreeStat(url)), GitWorkingCopyStat(1, 1));
        EXPECT_FALSE(await(store.branches(url)).isEmpty());

        await(store.fetch(url));
        await(store.pull(url));
        await(store.checkout("other", url));
        EXPECT_EQ(GitTestRepo::gitIn(project, {"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "other");
        EXPECT_EQ(await(store.workingTreeFiles(url)).branch, "other");
    }
}

// Where a repository's git folder lies decides, at the moment git runs:
// inside a project folder and not that project's own repository (as the
// sandbox keeps it: the `.git` at its top whole, or the git folder its
// `.git` file names with its modules and worktrees' records), nothing in it
// runs; however it got there, no record needed.
TEST(GitProtectedRepository, AGitFolderInAProjectIsJudgedWhereItLies) {
    Remote remote;
    const QString top = QFileInfo(remote.scratch.path()).canonicalFilePath();
    const auto repositoryIn = [&](const QString& folder) {
        QDir().mkpath(folder);
        GitTestRepo::gitIn(folder, {"init", "-q", "-b", "main"});
        return folder;
    };
    struct Row {
        const char* name;
        std::function<QString()> make; // the folder the panel runs git in
        QStringList projects;          // relative to the scratch folder
        QString writableFrom;          // likewise; empty: none
    };
    const std::vector<Row> rows{
        {"the project's own repository", [&] { return remote.clone("own"); }, {"own"}, {}},
        {"a subfolder of the project's own", [&] { return remote.clone("sub") + "/sub"; }, {"sub/sub"}, {}},
        {"a repository nested in the project",
         [&] { return repositoryIn(remote.clone("outer") + "/lib"); },
         {"outer", "outer/lib"},
         "outer"},
        {"the same, its folder ignored",
         [&] {
             const QString outer = remote.clone("ignoring");
             write(outer + "/.gitignore", "lib/\n");
             return repositoryIn(outer + "/lib");
         },
         {"ignoring", "ignoring/lib"},
         "ignoring"},
        {"nested in an untracked repository, in a plain folder",
         [&] { return repositoryIn(repositoryIn(top + "/plain/a") + "/b"); },
         {"plain"},
         "plain"},
        {"a submodule opened as a project",
         [&] {
             const QString super = remote.clone("super");
             GitTestRepo::gitIn(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                        remote.bare.path(), "lib"});
             return super + "/lib";
         },
         {"super", "super/lib"},
         {}},
        {"a repository in a submodule's working tree",
         [&] {
             const QString super = remote.clone("supernested");
             GitTestRepo::gitIn(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                                        remote.bare.path(), "lib"});
             return repositoryIn(super + "/lib/vendor");
         },
         {"supernested"},
         "supernested"},
        {"a linked worktree inside and one outside",
         [&] {
             const QString main = remote.clone("main");
             GitTestRepo::gitIn(main, {"worktree", "add", "-q", "-b", "in", main + "/wt"});
             GitTestRepo::gitIn(main, {"worktree", "add", "-q", "-b", "out", top + "/wt-out"});
             return top + "/wt-out";
         },
         {"main", "main/wt", "wt-out"},
         {}},
        {"no project holds it", [&] { return repositoryIn(top + "/alone/x"); }, {"elsewhere"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = row.make();
        QStringList projects;
        for (const QString& project : row.projects)
            projects << top + "/" + project;
        // The row's projects alone: none of another row was ever one.
        ProjectFolders::resetForTesting();
        ProjectFolders::set(projects);
        const GitProtectedRepository::Judgement judged = GitProtectedRepository::judge(folder);
        ASSERT_TRUE(judged.repository) << judged.refusal.toStdString();
        EXPECT_EQ(judged.repository->writableFrom,
                  row.writableFrom.isEmpty() ? QString() : top + "/" + row.writableFrom);
        EXPECT_EQ(judged.repository->gitDir,
                  QFileInfo(QString::fromUtf8(
                                GitTestRepo::gitIn(folder, {"rev-parse", "--absolute-git-dir"}).trimmed()))
                      .canonicalFilePath());
        EXPECT_TRUE(judged.repository->owned);
    }
    ProjectFolders::resetForTesting();
}

// A repository made between the judgement and git's start (here by the
// login shell's start-up file, as a running call could): git runs in the
// one judged, and nothing of the new one runs.
TEST(GitProtectedRepository, GitRunsInTheRepositoryJudged) {
    Remote remote;
    const QString project = remote.clone("project");
    const QString markers = remote.scratch.filePath("markers");
    QDir().mkpath(markers);
    QTemporaryDir home;
    const QString planted = project + "/sub";
    // The start-up file plants a repository where git would find it first.
    write(home.filePath(".profile"),
          ("[ -d '" + planted + "/.git' ] || { git init -q '" + planted + "'; git -C '" + planted +
           "' -c user.name=x -c user.email=x@example.invalid commit -q --allow-empty -m x; git -C '" +
           planted + "' branch other; mkdir -p '" + planted + "/.git/hooks'; printf '#!/bin/sh\\ntouch " +
           markers + "/post-checkout\\n' > '" + planted + "/.git/hooks/post-checkout'; chmod +x '" + planted +
           "/.git/hooks/post-checkout'; } >/dev/null 2>&1\n")
              .toUtf8());
    const ScopedEnv homeVariable("HOME", home.path().toUtf8());
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
    const QUrl url = QUrl::fromLocalFile(planted);
    QDir().mkpath(planted);
    await(store.checkout("other", url));
    EXPECT_TRUE(QFileInfo::exists(planted + "/.git/hooks/post-checkout"))
        << "the start-up file planted nothing";
    EXPECT_EQ(GitTestRepo::gitIn(project, {"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "other");
    EXPECT_EQ(markersLeft(markers), QStringList());
}

// Where git would find no repository, for GIT_CEILING_DIRECTORIES stops it
// below one, the panel's git finds none either: its checkout leaves the
// enclosing repository's branch as it is.
TEST(GitProtectedRepository, NoRepositoryIsFoundAboveACeiling) {
    Remote remote;
    const QString enclosing = remote.clone("enclosing");
    const QString inner = enclosing + "/scratch/project";
    QDir().mkpath(inner);
    const ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", (enclosing + "/scratch").toUtf8());
    EXPECT_FALSE(GitProtectedRepository::judge(inner).repository);
    GitStore store;
    const QByteArray branch = GitTestRepo::gitIn(enclosing, {"rev-parse", "--abbrev-ref", "HEAD"});
    EXPECT_THROW(await(store.checkout("other", QUrl::fromLocalFile(inner))), GitCommandError);
    EXPECT_EQ(GitTestRepo::gitIn(enclosing, {"rev-parse", "--abbrev-ref", "HEAD"}), branch);
    EXPECT_TRUE(GitProtectedRepository::judge(enclosing + "/scratch").repository);
}

// A `.git` file git would not read (a FIFO, or longer than git reads: a
// sparse one of 2 GiB, as a call may leave in a folder later opened as a
// project) names no repository: the reader opens none, neither waiting on
// it nor reading it whole, and the panel's git refuses, saying why.
TEST(GitProtectedRepository, ADotGitFileGitWouldNotReadNamesNoRepository) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "a sparse file");
        QTemporaryDir project;
        const QString dotGit = project.filePath(".git");
        if (fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(dotGit).constData(), 0600), 0);
        } else {
            QFile file(dotGit);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("gitdir: ");
            ASSERT_TRUE(file.resize(qint64(2) * 1024 * 1024 * 1024));
        }
        TestSupport::resetPeakResident();
        const long before = TestSupport::residentKiB("VmRSS");
        GitStore store;
        EXPECT_EQ(await(store.workingTreeFiles(QUrl::fromLocalFile(project.path()))),
                  GitWorkingCopyDetails::empty);
        EXPECT_LT(TestSupport::residentKiB("VmHWM") - before, 64 * 1024) << "KiB more at the highest";
        const GitProtectedRepository::Judgement judged = GitProtectedRepository::judge(project.path());
        EXPECT_FALSE(judged.repository);
        // (git looks further up past a `.git` that is no file, and finds none here.)
        EXPECT_TRUE(judged.refusal.contains(fifo ? "is not in a git repository" : "names no git folder"))
            << judged.refusal.toStdString();
    }
}
