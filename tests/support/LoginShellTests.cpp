// The project folders as they really lie, and login shells that start where
// no call writes and find no program in a project.

#include "BindMount.h"
#include "HungMount.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/LoginShell.h"
#include "support/ProjectFolders.h"
#include "support/ShellEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A program that leaves a marker named `name` in `markers` when run.
void plant(const QString& path, const QString& markers, const QString& name) {
    write(path, "#!/bin/sh\ntouch '" + QFile::encodeName(markers) + "/" + name.toUtf8() + "'\n", true);
}

struct ProjectsReset {
    ~ProjectsReset() { ProjectFolders::resetForTesting(); }
};

} // namespace

// A folder counts where it is written and where it really lies; what lies
// in it is held, its neighbours with a longer name are not; a missing path
// under a link lies where the link leads.
TEST(ProjectFolders, HoldWhatLiesInThemWhereverItIsNamedFrom) {
    ProjectsReset reset;
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    QDir().mkpath(real + "/code/proj/src");
    QDir().mkpath(real + "/code/project");
    ASSERT_TRUE(QFile::link(real + "/code/proj", real + "/link"));
    ASSERT_TRUE(QFile::link(real + "/code/proj/missing", real + "/dangling"));

    EXPECT_EQ(ProjectFolders::realLocation(real + "/link/src"), real + "/code/proj/src");
    EXPECT_EQ(ProjectFolders::realLocation(real + "/link/new/deeper"), real + "/code/proj/new/deeper");
    EXPECT_EQ(ProjectFolders::realLocation(real + "/dangling/x"), real + "/code/proj/missing/x");
    EXPECT_EQ(ProjectFolders::realLocation(real + "/code/./proj/../proj"), real + "/code/proj");

    ProjectFolders::set({real + "/link/"});
    EXPECT_TRUE(ProjectFolders::known());
    EXPECT_TRUE(ProjectFolders::all().contains(real + "/code/proj"));
    for (const QString& inside : {real + "/code/proj", real + "/code/proj/src", real + "/link/src"})
        EXPECT_TRUE(ProjectFolders::holds(inside)) << inside.toStdString();
    for (const QString& outside : {real + "/code/project", real + "/code", real + "/code/pro"})
        EXPECT_FALSE(ProjectFolders::holds(outside)) << outside.toStdString();

    // Fed from the main thread: resolved aside, then it stands. The folder
    // that was a project, written by a call, stays one.
    ProjectFolders::noteWritten(real + "/code/proj");
    ProjectFolders::feed({real + "/code/project"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProjectFolders::holds(real + "/code/project/x"); }, 20000));
    EXPECT_TRUE(ProjectFolders::holds(real + "/code/proj"));
    EXPECT_FALSE(ProjectFolders::holds(real + "/code"));
}

// A folder is what it is, whatever path reaches it: the same device and
// inode, and what tells it from a later folder given the same inode (the
// kernel's handle, else its birth, where known).
TEST(ProjectFolders, AFolderIsTheSameByWhatTheKernelKnowsOfIt) {
    using Identity = ProjectFolders::Identity;
    struct Row {
        const char* name;
        Identity a, b;
        bool same;
    };
    const std::vector<Row> rows{
        {"the same numbers, nothing more known", {1, 7, 0, {}}, {1, 7, 0, {}}, true},
        {"another inode", {1, 7, 0, {}}, {1, 8, 0, {}}, false},
        {"another device, nothing more known", {1, 7, 0, {}}, {2, 7, 0, {}}, false},
        {"the same handle on a device numbered otherwise", {1, 7, 0, "1:a"}, {2, 7, 0, "1:a"}, true},
        {"an inode given again to a later folder: its handle", {1, 7, 5, "1:a"}, {1, 7, 5, "1:b"}, false},
        {"an inode given again to a later folder: its birth", {1, 7, 5, {}}, {1, 7, 6, "1:b"}, false},
        {"one birth unknown", {1, 7, 5, {}}, {1, 7, 0, {}}, true},
        {"nothing there", {}, {}, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.a.isSame(row.b), row.same) << row.name;
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    QDir().mkpath(real + "/a");
    ASSERT_TRUE(QFile::link(real + "/a", real + "/link"));
    EXPECT_TRUE(ProjectFolders::identityOf(real + "/a").isSame(ProjectFolders::identityOf(real + "/link")));
    EXPECT_FALSE(ProjectFolders::identityOf(real + "/a").isSame(ProjectFolders::identityOf(real)));
    EXPECT_FALSE(ProjectFolders::identityOf(real + "/missing").valid());
    // A folder made where one was removed, as file systems give its inode
    // again, is another.
    const ProjectFolders::Identity before = ProjectFolders::identityOf(real + "/a");
    QDir().rmdir(real + "/a");
    QDir().mkpath(real + "/a");
    if (!before.handle.isEmpty() || before.born != 0) {
        EXPECT_FALSE(before.isSame(ProjectFolders::identityOf(real + "/a")));
    }
}

// A folder that was a project holds what lies in it after it leaves the
// sidebar, by the path it was added under and by what it is once renamed;
// a folder is recorded once a call may write it, and only once.
TEST(ProjectFolders, AFolderThatWasAProjectStaysOneWhereverItGoes) {
    ProjectsReset reset;
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    QDir().mkpath(real + "/code/proj/sub");
    QDir().mkpath(real + "/code/other");
    QList<ProjectFolders::Place> recordedHere;
    ProjectFolders::setRecorder(
        [&recordedHere](const ProjectFolders::Place& place) { recordedHere << place; });

    ProjectFolders::set({real + "/code/proj"});
    EXPECT_TRUE(recordedHere.isEmpty()) << "a project no call wrote is not recorded";
    ProjectFolders::noteWritten(real + "/code/proj/");
    ASSERT_EQ(recordedHere.size(), 1);
    EXPECT_EQ(recordedHere.front().path, real + "/code/proj");
    EXPECT_TRUE(recordedHere.front().identity.isSame(ProjectFolders::identityOf(real + "/code/proj")));
    ProjectFolders::set({real + "/code/proj"}, recordedHere);
    ProjectFolders::noteWritten(real + "/code/proj");
    EXPECT_EQ(recordedHere.size(), 1);
    ProjectFolders::noteWritten(real + "/code/other");
    ASSERT_EQ(recordedHere.size(), 2);
    EXPECT_EQ(recordedHere.back().path, real + "/code/other");

    // Removed from the sidebar: still where calls wrote.
    ProjectFolders::set({}, recordedHere);
    EXPECT_EQ(ProjectFolders::placesHolding(real + "/code/proj/sub/.git"), QStringList{real + "/code/proj"});
    EXPECT_TRUE(ProjectFolders::holds(real + "/code/other"));
    EXPECT_FALSE(ProjectFolders::holds(real + "/code"));
    // Renamed on disk: what it is holds, and so does its old name.
    ASSERT_TRUE(QDir().rename(real + "/code/proj", real + "/code/renamed"));
    EXPECT_EQ(ProjectFolders::placesHolding(real + "/code/renamed/sub/.git"),
              QStringList{real + "/code/renamed"});
    EXPECT_TRUE(ProjectFolders::holds(real + "/code/proj/x"));
    // A folder made later, with a name of its own, is none of them.
    QDir().mkpath(real + "/code/later/sub");
    EXPECT_FALSE(ProjectFolders::holds(real + "/code/later/sub"));
    // Nested places are each on the way.
    ProjectFolders::set({real + "/code/renamed/sub"}, recordedHere);
    EXPECT_EQ(ProjectFolders::placesHolding(real + "/code/renamed/sub/.git"),
              (QStringList{real + "/code/renamed/sub", real + "/code/renamed"}));
}

// The same folder through a bind mount (where this test may mount: as root).
TEST(ProjectFolders, AFolderReachedThroughABindMountIsTheSame) {
    ProjectsReset reset;
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    QDir().mkpath(real + "/proj/sub");
    QDir().mkpath(real + "/mnt");
    const BindMount bound(real + "/proj", real + "/mnt");
    if (!bound.mounted())
        GTEST_SKIP() << "this test cannot mount here (as a normal user run it under unshare -Urm)";
    ProjectFolders::set({real + "/proj"});
    EXPECT_EQ(ProjectFolders::placesHolding(real + "/mnt/sub/.git"), QStringList{real + "/mnt"});
    // And a login shell's PATH drops it, as it drops the folder itself.
    write(real + "/home/.profile", "PATH=\"" + QFile::encodeName(real) + "/mnt/sub:$PATH\"\n");
    const ScopedEnv homeVariable("HOME", (real + "/home").toUtf8());
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!QFileInfo::exists(QLatin1String(shell)))
            continue;
        SCOPED_TRACE(shell);
        QDir().mkpath(real + "/home/.config/fish");
        write(real + "/home/.config/fish/config.fish",
              "set -gx PATH " + QFile::encodeName(real) + "/mnt/sub $PATH\n");
        const ChildProcess::Result result = TestSupport::await(
            ChildProcess::run({.program = QLatin1String(shell),
                               .arguments = LoginShell::argumentsIn({}, QStringLiteral("echo \"$PATH\""), {},
                                                                    QLatin1String(shell)),
                               .workingDirectory = LoginShell::startFolder()}));
        EXPECT_FALSE(QString::fromUtf8(result.standardOutput).contains(real))
            << result.standardOutput.toStdString();
        EXPECT_TRUE(QString::fromUtf8(result.standardOutput).contains("/usr/bin"))
            << result.standardOutput.toStdString();
    }
    EXPECT_EQ(LoginShell::cleanPath(real + "/mnt/sub:/usr/bin", real), "/usr/bin");
}

// Stored folders on a mount that stopped answering (a dropped network or
// FUSE share: here one that never answers), a former project and a project
// in the sidebar: known at once by their paths and recorded identity, waited
// for no longer than each one's limit, never looked at again by a login
// shell (every shell at hand ends, its PATH cleaned), and what lies in the
// project beside them is held as ever.
TEST(ProjectFolders, AFolderOnAMountThatStoppedAnsweringHoldsNothingUp) {
    ProjectsReset reset;
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath();
    QDir().mkpath(real + "/proj/sub");
    QDir().mkpath(real + "/share");
    const HungMount share(real + "/share");
    if (!share.mounted())
        GTEST_SKIP() << "this test cannot mount a FUSE file system here (as root, with /dev/fuse, it does)";
    // What the store recorded while the share still answered.
    const ProjectFolders::Place former{real + "/share/old", {1, 4242, 0, "1:gone"}};
    ProjectFolders::feed({real + "/proj", real + "/share/current"}, {former});
    EXPECT_TRUE(ProjectFolders::known());
    for (const QString& folder : {real + "/proj", real + "/share/old", real + "/share/current"})
        EXPECT_TRUE(ProjectFolders::all().contains(folder)) << folder.toStdString();
    EXPECT_TRUE(ProjectFolders::waitUntilKnown(std::chrono::minutes(1)));
    EXPECT_EQ(ProjectFolders::placesHolding(real + "/proj/sub/.git"), QStringList{real + "/proj"});
    EXPECT_EQ(ProjectFolders::answering(), QStringList{real + "/proj"});
    ProjectFolders::set({real + "/proj", real + "/share/current"}, {former});
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!QFileInfo::exists(QLatin1String(shell)))
            continue;
        SCOPED_TRACE(shell);
        const ChildProcess::Result result = TestSupport::await(
            ChildProcess::run({.program = QLatin1String(shell),
                               .arguments = LoginShell::argumentsIn(real + "/proj", QStringLiteral("pwd"), {},
                                                                    QLatin1String(shell)),
                               .workingDirectory = LoginShell::startFolder(),
                               .timeoutMs = 60000}));
        EXPECT_TRUE(result.succeeded()) << result.standardError.toStdString();
        EXPECT_EQ(result.standardOutput.trimmed(), QFile::encodeName(real + "/proj"));
    }
}

// Every way a start-up file puts a project's folder on PATH, in every shell
// at hand: nothing the shell runs after its start-up files, nor what those
// run by name from a folder relative to where they run, is the project's;
// the ordinary folders stay; the shell ends in the project.
TEST(LoginShell, NothingOnPathIsFoundInAProject) {
    ProjectsReset reset;
    QTemporaryDir base;
    const QString root = QFileInfo(base.path()).canonicalFilePath();
    const QString home = root + "/home";
    const QString project = home + "/proj";
    const QString markers = root + "/markers";
    QDir().mkpath(markers);
    QDir().mkpath(home + "/tools");
    for (const char* planted : {"bin/git", "bin/tty", "node_modules/.bin/git", "node_modules/.bin/tty"})
        plant(project + "/" + planted, markers, QString::fromLatin1(planted).replace('/', '-'));
    ASSERT_TRUE(QFile::link(project, home + "/link"));
    ProjectFolders::set({project});
    const ScopedEnv homeVariable("HOME", home.toUtf8());
    const ScopedEnv zdotdir("ZDOTDIR", home.toUtf8());
    const ScopedEnv config("XDG_CONFIG_HOME", (home + "/.config").toUtf8());

    struct Row {
        const char* name;
        QByteArray posix; // the start-up file of sh, bash and zsh
        QByteArray fish;
    };
    const std::vector<Row> rows{
        {"a project's folder added where it exists",
         "if [ -d \"$HOME/proj/bin\" ]; then PATH=\"$HOME/proj/bin:$PATH\"; fi\n",
         "if test -d $HOME/proj/bin; set -gx PATH $HOME/proj/bin $PATH; end\n"},
        {"a relative folder, then a program run by name",
         "PATH=\"./node_modules/.bin:$PATH\"; export GPG_TTY=$(tty)\n",
         "set -gx PATH ./node_modules/.bin $PATH; set -gx GPG_TTY (tty)\n"},
        {"the folder the shell starts in", "PATH=\"$PWD/node_modules/.bin:$PWD/bin:$PATH\"; tty >/dev/null\n",
         "set -gx PATH $PWD/node_modules/.bin $PWD/bin $PATH; tty >/dev/null\n"},
        {"a link into a project, and its ~ form",
         "PATH=\"$HOME/link/bin:~/proj/node_modules/.bin:$PATH:$HOME/tools\"\n",
         "set -gx PATH $HOME/link/bin '~/proj/node_modules/.bin' $PATH $HOME/tools\n"},
    };
    for (const char* shell : {"/bin/sh", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
        if (!QFileInfo::exists(QLatin1String(shell)))
            continue;
        const bool fish = QFileInfo(QLatin1String(shell)).fileName() == QLatin1String("fish");
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(shell) + ": " + row.name);
            for (const char* file : {"/.profile", "/.zprofile", "/.config/fish/config.fish"})
                write(home + file, fish ? row.fish : row.posix);
            const QString script = fish
                                       ? QStringLiteral("git --version >/dev/null 2>&1; tty >/dev/null 2>&1; "
                                                        "pwd; string join : $PATH")
                                       : QStringLiteral("git --version >/dev/null 2>&1; tty >/dev/null 2>&1; "
                                                        "pwd; printf '%s\\n' \"$PATH\"");
            const ChildProcess::Result result = TestSupport::await(ChildProcess::run(
                {.program = QLatin1String(shell),
                 .arguments = LoginShell::argumentsIn(project, script, {}, QLatin1String(shell)),
                 .workingDirectory = LoginShell::startFolder()}));
            ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
            const QStringList lines = QString::fromUtf8(result.standardOutput).trimmed().split('\n');
            ASSERT_EQ(lines.size(), 2) << result.standardOutput.toStdString();
            EXPECT_EQ(lines[0], project);
            const QStringList entries = lines[1].split(':');
            EXPECT_TRUE(entries.contains("/usr/bin")) << lines[1].toStdString();
            // Each where it really lies, once: a link changed later redirects nothing.
            for (const QString& entry : entries) {
                EXPECT_FALSE(ProjectFolders::holds(ProjectFolders::realLocation(entry)))
                    << entry.toStdString();
                EXPECT_EQ(entry, ProjectFolders::realLocation(entry));
                EXPECT_EQ(entries.count(entry), 1) << entry.toStdString();
            }
            EXPECT_EQ(QDir(markers).entryList(QDir::Files), QStringList());
        }
    }
    // The app's own processes alike.
    EXPECT_EQ(LoginShell::cleanPath(project + "/bin:/usr/bin:" + home + "/link/x:~/proj:~/tools:.", home),
              "/usr/bin:" + home + "/tools");
}

// The start folder is the app's own and nobody else's to write; where it
// would lie in a project, the root stands in.
TEST(LoginShell, StartsWhereNoCallWrites) {
    ProjectsReset reset;
    const QString folder = LoginShell::startFolder();
    ASSERT_NE(folder, "/");
    EXPECT_TRUE(folder.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    ProjectFolders::set({QFileInfo(folder).path()});
    EXPECT_EQ(LoginShell::startFolder(), "/");
}

// The environment the user's interactive login shell sets up is read once,
// by a shell whose start-up files read end of file, and again only once one
// of those files changes. Where the interactive shell's start-up files end
// it (tmux in its place, which finds no terminal), a login shell that is
// not interactive is read, and the words quote them.
TEST(ShellEnvironment, ReadOnceAndAgainWhenAStartUpFileChanges) {
    QTemporaryDir home;
    const ScopedEnv homeVariable("HOME", home.path().toUtf8());
    const ScopedEnv shell("SHELL", QByteArray("/bin/bash"));
    const ScopedEnv unset("ZORVAN_FROM_PROFILE", std::nullopt);
    ShellEnvironment::forget();
    const QString profile = home.filePath(".bash_profile");
    write(profile, "echo read >> ~/reads\nread -r answer; export ZORVAN_FROM_PROFILE=\"one[$answer]\"\n");
    const auto current = [] { return TestSupport::await(ShellEnvironment::current()); };
    const auto reads = [&home] {
        QFile file(home.filePath("reads"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    EXPECT_EQ(current().variables.value("ZORVAN_FROM_PROFILE"), "one[]");
    EXPECT_TRUE(current().problem.isEmpty());
    EXPECT_EQ(reads(), 1);

    write(profile, "echo read >> ~/reads\nexport ZORVAN_FROM_PROFILE=two\n"
                   "case $- in *i*) echo 'open terminal failed: not a terminal' >&2; exit 1;; esac\n");
    const ShellEnvironment changed = current();
    EXPECT_EQ(changed.variables.value("ZORVAN_FROM_PROFILE"), "two");
    EXPECT_EQ(
        changed.problem,
        "Your shell's start-up files ended the shell before it was ready (it exited with status 1): they "
        "may exit, or start another program in its place. Let them do that only where a terminal is "
        "attached ([ -t 0 ] tells). They printed: “open terminal failed: not a terminal”");
    EXPECT_EQ(reads(), 3);
    EXPECT_EQ(current().variables.value("ZORVAN_FROM_PROFILE"), "two");
    EXPECT_EQ(reads(), 3);
}
