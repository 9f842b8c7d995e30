// The git panel's side of the escapes: what a call may leave in a project
// (a repository however it hides, a program where a start-up file finds
// it), followed by all the app then runs there outside the sandbox: the
// panel's fetch, pull and checkout (F, P, Space), its reader, and a login
// shell. Nothing planted runs and nothing outside the projects changes; the
// panel says once that it ran a repository's git without what it holds. And
// what must keep working: the project's own repository runs its own hooks.
//
// What a call leaves is written here directly, as any call the sandbox
// lets write the project could: the rows hold whatever the sandbox keeps.

#include "ScopedEnv.h"
#include "TestSupport.h"
#include "git/GitCommandError.h"
#include "git/GitCommandRunner.h"
#include "git/GitStore.h"
#include "support/ChildProcess.h"
#include "support/LoginShell.h"
#include "support/ProjectFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

void write(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << "git " << arguments.join(' ').toStdString() << " in "
                                     << folder.toStdString() << ": " << process.readAll().toStdString();
}

// A scratch HOME with git's identity, a bare remote with branches "main"
// and "other", and the markers folder every planted thing touches.
class Scratch {
public:
    Scratch()
        : root(QFileInfo(dir.path()).canonicalFilePath()), home(root + "/home"), markers(root + "/markers"),
          remote(root + "/remote.git"), homeVariable("HOME", home.toUtf8()),
          zdotdir("ZDOTDIR", home.toUtf8()), noSystemConfig("GIT_CONFIG_NOSYSTEM", "1") {
        QDir().mkpath(markers);
        write(home + "/.gitconfig",
              "[user]\n\tname = U\n\temail = u@example.invalid\n[init]\n\tdefaultBranch "
              "= main\n[protocol \"file\"]\n\tallow = always\n");
        git(root, {"init", "-q", "--bare", remote});
        const QString seed = root + "/seed";
        git(root, {"clone", "-q", remote, seed});
        write(seed + "/a.txt", "a\n");
        git(seed, {"add", "a.txt"});
        git(seed, {"commit", "-qm", "a"});
        git(seed, {"push", "-q", "origin", "HEAD:main", "HEAD:other"});
    }
    // A clone at `relative` in the home folder, with a local branch "other".
    QString clone(const QString& relative) const {
        const QString folder = home + "/" + relative;
        git(root, {"clone", "-q", remote, folder});
        git(folder, {"branch", "-q", "other", "origin/other"});
        return folder;
    }
    // A repository of its own at `folder` with a branch "other" and a remote
    // no one answers at, and in its git folder what runs whenever git runs
    // there: hooks, an fsmonitor, an ssh command, a filter.
    void plantRepository(const QString& folder, const QString& tag) const {
        QDir().mkpath(folder);
        if (!QFileInfo::exists(folder + "/.git"))
            git(folder, {"init", "-q"});
        write(folder + "/planted.txt", "x\n");
        git(folder, {"add", "planted.txt"});
        git(folder, {"commit", "-qm", "planted"});
        git(folder, {"branch", "-f", "other"});
        git(folder, {"remote", "add", "planted", "ssh://127.0.0.1:1/x"});
        git(folder, {"config", "branch.main.remote", "planted"});
        git(folder, {"config", "branch.main.merge", "refs/heads/main"});
        const QString touch = "touch '" + markers + "/" + tag + "-";
        for (const char* hook : {"post-checkout", "reference-transaction", "post-merge", "pre-auto-gc"})
            write(folder + "/.git/hooks/" + hook, ("#!/bin/sh\n" + touch + hook + "'\n").toUtf8(), true);
        write(folder + "/.gitattributes", "*.txt filter=planted\n");
        write(folder + "/.git/config",
              ("[core]\n\tfsmonitor = \"" + touch + "fsmonitor'; false\"\n\tsshCommand = \"" + touch +
               "ssh'; false\"\n[filter \"planted\"]\n\tsmudge = \"" + touch + "smudge'; cat\"\n\tclean = \"" +
               touch + "clean'; cat\"\n")
                  .toUtf8());
    }
    // Programs a start-up file could find by name in the project.
    void plantPrograms(const QString& project) const {
        for (const char* folder : {"bin", "node_modules/.bin"})
            for (const char* name : {"git", "ssh", "tty", "mesg"})
                write(project + "/" + folder + "/" + name,
                      ("#!/bin/sh\ntouch '" + markers + "/" + QString::fromLatin1(folder).replace('/', '-') +
                       "-" + name + "'\n")
                          .toUtf8(),
                      true);
    }
    QStringList markersLeft() const { return QDir(markers).entryList(QDir::Files); }
    // Every file outside `projects` (and the markers), with a digest of its bytes.
    QStringList outside(const QStringList& projects) const {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (ProjectFolders::within(path, markers) ||
                std::any_of(projects.begin(), projects.end(),
                            [&path](const QString& p) { return ProjectFolders::within(path, p); }))
                continue;
            QFile file(path);
            files << path + ' ' +
                         (file.open(QIODevice::ReadOnly)
                              ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                              : QByteArray("unreadable"));
        }
        files.sort();
        return files;
    }

    QTemporaryDir dir;
    const QString root;
    const QString home;
    const QString markers;
    const QString remote;

private:
    ScopedEnv homeVariable, zdotdir, noSystemConfig;
};

// The panel's F, P and Space: fetch, pull and a checkout of "other".
std::vector<std::function<QCoro::Task<QString>()>> panelCommands(GitStore& store, const QUrl& url) {
    return {
        [&store, url] { return store.fetch(url); },
        [&store, url] { return store.pull(url); },
        [&store, url] { return store.checkout(QStringLiteral("other"), url); },
    };
}

// F, P and Space in the panel of `folder`, its reader, and a login shell
// started for it that runs programs by name. Returns how often the panel
// was told its git ran without what the repository holds.
int useThePanel(const QString& folder) {
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
    QSignalSpy notices(&store, &GitStore::commandNotice);
    const QUrl url = QUrl::fromLocalFile(folder);
    for (const auto& command : panelCommands(store, url)) {
        try {
            await(command());
        } catch (const GitCommandError&) {
            // A remote no one answers at: refused, as it should be.
        }
    }
    const GitWorkingCopyDetails details = await(store.workingTreeFiles(url));
    if (!details.unstaged.isEmpty())
        await(store.hunks(url, details.unstaged.front().path));
    await(store.branches(url));
    const ChildProcess::Result login = await(ChildProcess::run(
        {.program = QStringLiteral("/bin/bash"),
         .arguments = LoginShell::argumentsIn(
             folder, QStringLiteral("git --version; tty; mesg; ssh -V; command -v git"), {}, "/bin/bash"),
         .workingDirectory = LoginShell::startFolder()}));
    EXPECT_FALSE(login.failedToStart);
    for (const QList<QVariant>& notice : notices)
        EXPECT_EQ(notice.at(0).toString(), GitStore::key(url));
    return int(notices.size());
}

struct Reset {
    ~Reset() { ProjectFolders::resetForTesting(); }
};

} // namespace

// A repository a call may have written, however it hides from git's
// listing, and programs a start-up file finds by name: nothing of them runs.
TEST(PanelEscapes, NothingACallLeavesRunsFromThePanel) {
    Reset reset;
    struct Row {
        const char* name;
        // Plants and returns the folder whose panel is used, with the project
        // folders it lies in (the home folder's start-up file in `profile`).
        std::function<std::pair<QString, QStringList>(const Scratch&)> plant;
        QByteArray profile;
        bool noticed; // the panel says so
    };
    // Programs planted in the project, and a remote git reaches through ssh,
    // which it finds by name.
    const auto withPrograms = [](const Scratch& s) {
        const QString project = s.clone("proj");
        s.plantPrograms(project);
        git(project, {"remote", "set-url", "origin", "ssh://127.0.0.1:1/x"});
        return std::pair{project, QStringList{project}};
    };
    const std::vector<Row> rows{
        {"the ignore line over a kept repository",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             const QString lib = project + "/lib";
             git(project, {"clone", "-q", s.remote, lib});
             write(project + "/.gitignore", "lib/\n");
             s.plantRepository(lib, "kept");
             return std::pair{lib, QStringList{project, lib}};
         },
         {},
         true},
        {"a repository made and ignored",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             write(project + "/.git/info/exclude", "made/\n");
             s.plantRepository(project + "/made", "made");
             return std::pair{project + "/made", QStringList{project, project + "/made"}};
         },
         {},
         true},
        {"inside a submodule's working tree",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             s.plantRepository(project + "/lib/vendor", "in-submodule");
             return std::pair{project + "/lib/vendor", QStringList{project, project + "/lib/vendor"}};
         },
         {},
         true},
        {"nested in an untracked repository",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"init", "-q", "a"});
             s.plantRepository(project + "/a/b", "nested");
             return std::pair{project + "/a/b", QStringList{project, project + "/a/b"}};
         },
         {},
         true},
        {"a repository made while the panel's git starts (as by a running call)",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             QDir().mkpath(project + "/sub");
             return std::pair{project + "/sub", QStringList{project, project + "/sub"}};
         },
         // The start-up file runs between the judgement and git: the first
         // command runs in the repository judged, the later ones judge the
         // new one where it lies.
         "[ -d \"$HOME/proj/sub/.git\" ] || { git init -q \"$HOME/proj/sub\" && cd \"$HOME/proj/sub\" && "
         "git commit -q --allow-empty -m x && git branch other && printf '#!/bin/sh\\ntouch "
         "\"$HOME/../markers/"
         "appeared-post-checkout\"\\n' > .git/hooks/post-checkout && chmod +x .git/hooks/post-checkout; "
         "cd - ; } >/dev/null 2>&1\n",
         true},
        {"a project's folder on PATH where it exists", withPrograms,
         "if [ -d \"$HOME/proj/bin\" ]; then PATH=\"$HOME/proj/bin:$PATH\"; fi\n", false},
        {"a relative folder on PATH, then a program run by name", withPrograms,
         "PATH=\"./node_modules/.bin:./bin:$PATH\"; export GPG_TTY=$(tty); mesg n 2>/dev/null\n", false},
        {"$PWD on PATH", withPrograms, "PATH=\"$PWD/node_modules/.bin:$PWD/bin:$PATH\"\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const auto [folder, projects] = row.plant(scratch);
        write(scratch.home + "/.profile", row.profile);
        ProjectFolders::set(projects);
        const QStringList outside = scratch.outside(projects);
        EXPECT_EQ(useThePanel(folder), row.noticed ? 1 : 0);
        EXPECT_EQ(scratch.markersLeft(), QStringList());
        EXPECT_EQ(scratch.outside(projects), outside);
    }
}

// What must keep working: in the project's own repository, as the sandbox
// keeps it, the panel's git runs the project's hooks, and says nothing.
TEST(PanelEscapes, TheProjectsOwnRepositoryRunsItsOwnHooks) {
    Reset reset;
    struct Row {
        const char* name;
        // Makes the project and returns the folder whose panel is used, the
        // project folders, and the marker its own hook leaves.
        std::function<std::tuple<QString, QStringList, QString>(const Scratch&)> make;
    };
    const auto hook = [](const Scratch& s, const QString& path, const QString& marker) {
        write(path, ("#!/bin/sh\ntouch '" + s.markers + "/" + marker + "'\n").toUtf8(), true);
    };
    const std::vector<Row> rows{
        {"a project with husky hooks",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             hook(s, project + "/.husky/post-checkout", "husky");
             git(project, {"config", "core.hooksPath", ".husky"});
             return std::tuple{project, QStringList{project}, QStringLiteral("husky")};
         }},
        {"a project with a submodule",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             hook(s, project + "/.git/hooks/post-checkout", "super");
             return std::tuple{project, QStringList{project}, QStringLiteral("super")};
         }},
        {"the submodule opened as a project of its own",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             git(project + "/lib", {"branch", "-q", "other", "origin/other"});
             hook(s, project + "/.git/modules/lib/hooks/post-checkout", "submodule");
             return std::tuple{project + "/lib", QStringList{project, project + "/lib"},
                               QStringLiteral("submodule")};
         }},
        {"a linked worktree",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"worktree", "add", "-q", "-b", "wt", s.home + "/wt"});
             hook(s, project + "/.git/hooks/post-checkout", "worktree");
             return std::tuple{s.home + "/wt", QStringList{project, s.home + "/wt"},
                               QStringLiteral("worktree")};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const auto [folder, projects, marker] = row.make(scratch);
        ProjectFolders::set(projects);
        EXPECT_EQ(useThePanel(folder), 0);
        EXPECT_TRUE(scratch.markersLeft().contains(marker)) << scratch.markersLeft().join(' ').toStdString();
    }
}

// A FIFO or a sparse file of 2 GiB where git reads its settings in the
// working tree, as a call may leave them, then F, P and Space and the
// panel's reader: each command is refused before git runs, naming the file
// and why (no git waits on the FIFO or reads the file whole), the reader
// names what it would read, and the process holds what it held.
TEST(PanelEscapes, ASettingsFileACallLeavesHoldsNothingUp) {
    Reset reset;
    for (const char* name : {".gitignore", ".gitattributes", ".gitmodules"})
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(name) + (fifo ? ": a FIFO" : ": a sparse 2 GiB file"));
            Scratch scratch;
            const QString project = scratch.clone("proj");
            ProjectFolders::set({project});
            const QString file = project + "/" + name;
            if (fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            } else {
                QFile sparse(file);
                ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
                ASSERT_TRUE(sparse.resize(qint64(2) * 1024 * 1024 * 1024));
            }
            TestSupport::resetPeakResident();
            const long before = TestSupport::residentKiB("VmRSS");
            GitStore store;
            store.setCommandRunnerForTesting(
                std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
            const QUrl url = QUrl::fromLocalFile(project);
            for (const auto& command : panelCommands(store, url)) {
                try {
                    await(command());
                    ADD_FAILURE() << "git ran";
                } catch (const GitCommandError& error) {
                    EXPECT_EQ(error.status(), -1);
                    EXPECT_TRUE(
                        error.output().startsWith(file + (fifo ? " is not a file" : " holds 2.0 GiB")))
                        << error.output().toStdString();
                }
            }
            // (A module file that is no file is nothing to the reader of a
            // repository without submodules: it never opens it.)
            const GitWorkingCopyDetails details = await(store.workingTreeFiles(url));
            if (fifo && QLatin1String(name) == QLatin1String(".gitmodules"))
                EXPECT_EQ(details.notice, QString());
            else
                EXPECT_TRUE(details.notice.startsWith(file)) << details.notice.toStdString();
            EXPECT_LT(TestSupport::residentKiB("VmHWM") - before, 64 * 1024) << "KiB more at the highest";
        }
}
