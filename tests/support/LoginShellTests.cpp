// The project folders as they really lie, and login shells that start where
// no call writes and find no program in a project.

#include "ScopedEnv.h"
#include "TestSupport.h"
#include "support/ChildProcess.h"
#include "support/LoginShell.h"
#include "support/ProjectFolders.h"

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

    // Fed from the main thread: resolved aside, then it stands.
    ProjectFolders::feed({real + "/code/project"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return ProjectFolders::holds(real + "/code/project/x"); }, 20000));
    EXPECT_FALSE(ProjectFolders::holds(real + "/code/proj"));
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
            for (const QString& entry : entries)
                EXPECT_FALSE(ProjectFolders::holds(ProjectFolders::realLocation(entry)))
                    << entry.toStdString();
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
