#include "CommandProcesses.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanTools.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/LoginEnvironment.h"
#include "sandbox/SandboxLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

ZorvanToolResult bash(const QString& folder, const QString& command, std::chrono::seconds timeout = 120s) {
    return TestSupport::await(ZorvanTools(folder, timeout).runBash(command));
}

// Runs the tests' shells as /bin/sh whatever the user's shell is.
class ShellToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedShell = qgetenv("SHELL");
        qputenv("SHELL", "/bin/sh");
        ASSERT_TRUE(folder.isValid());
    }
    void TearDown() override {
        qputenv("SHELL", savedShell);
        CommandSandbox::setProgramForTesting({});
    }
    QByteArray savedShell;
    QTemporaryDir folder;
};

} // namespace

TEST_F(ShellToolTest, OutputsAndExitCodes) {
    struct Case {
        QString command;
        ZorvanToolResult result;
    };
    const std::vector<Case> cases{
        {QStringLiteral(" \t\n "), {QStringLiteral("Empty command"), true}},
        {QStringLiteral("echo hello"), {QStringLiteral("hello\n"), false}},
        {QStringLiteral("true"), {QString(), false}},
        {QStringLiteral("exit 3"), {QStringLiteral("exit code 3\n"), true}},
        {QStringLiteral("echo out; echo err >&2; echo out2"), {QStringLiteral("out\nerr\nout2\n"), false}},
        {QStringLiteral("pwd"), {folder.path() + QStringLiteral("\n"), false}},
        // Quotes, semicolons and line breaks reach the shell as one argument.
        {QStringLiteral("printf '%s|' \"a b\" 'c;d'\necho \"$0\" | grep -c sh"),
         {QStringLiteral("a b|c;d|1\n"), false}},
        // A shell ended by a signal: the sandbox's init reports it the way
        // shells do, as 128 + the signal's number.
        {QStringLiteral("kill -9 $$"), {QStringLiteral("exit code 137\n"), true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bash(folder.path(), c.command), c.result) << c.command.toStdString();
    }
    // A command the shell cannot find is no launch failure.
    const ZorvanToolResult missing = bash(folder.path(), QStringLiteral("no-such-command-zorvan"));
    EXPECT_TRUE(missing.isError);
    EXPECT_TRUE(missing.output.startsWith(QStringLiteral("exit code 127\n"))) << missing.output.toStdString();
}

// Names that look like secrets stay out of the command's environment,
// whatever their case; the rest passes as it is.
TEST_F(ShellToolTest, SecretLookingVariablesStayOutOfTheCommandsEnvironment) {
    struct Case {
        const char* name;
        bool passes;
    };
    const std::vector<Case> cases{
        {"MISTRAL_API_KEY", false},
        {"OPENROUTER_API_KEY", false},
        {"GITHUB_TOKEN", false},
        {"AWS_SECRET_ACCESS_KEY", false},
        {"AWS_PROFILE", false},
        {"db_password", false},
        {"MYSQL_PWD_PASSWD", false},
        {"Google_Application_Credentials", false},
        {"npm_secret", false},
        {"ZORVAN_TEST_VISIBLE", true},
        {"LANG", true},
        {"EDITOR", true},
    };
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const Case& c : cases)
        set.push_back(std::make_unique<ScopedEnv>(c.name, QByteArray("value-of-") + c.name));
    const ZorvanToolResult result = bash(folder.path(), QStringLiteral("env"));
    ASSERT_FALSE(result.isError) << result.output.toStdString();
    for (const Case& c : cases)
        EXPECT_EQ(result.output.contains(QLatin1String(c.name) + QStringLiteral("=value-of-")), c.passes)
            << c.name;
    EXPECT_TRUE(result.output.contains(QStringLiteral("\nPATH="))) << result.output.toStdString();
}

// No unix socket can be made inside (a path socket anywhere, bound by
// anyone at any time, is out of reach), nor through io_uring or x32's
// calls; socket pairs and other families still work.
TEST_F(ShellToolTest, NoUnixSocketButSocketPairs) {
    if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString probe = QStringLiteral(
        "python3 -c \"\nimport ctypes, socket\nsocket.socketpair(); print('pair')\n"
        "socket.socket(socket.AF_INET); print('inet')\n"
        "try:\n  socket.socket(socket.AF_UNIX); print('unix')\n"
        "except OSError as e: print('unix refused', e.errno)\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "print('io_uring', libc.syscall(425, 1, 0), ctypes.get_errno())\n"
        "if ctypes.sizeof(ctypes.c_void_p) == 8 and __import__('platform').machine() == 'x86_64':\n"
        "  print('x32', libc.syscall(0x40000000 | 41, 1, 1, 0), ctypes.get_errno())\n"
        "else: print('x32 -1 1')\n\"");
    EXPECT_EQ(
        bash(folder.path(), probe),
        (ZorvanToolResult{QStringLiteral("pair\ninet\nunix refused 1\nio_uring -1 1\nx32 -1 1\n"), false}));
}

// As root, beside a socket in another user's private folder: the sandbox
// has nothing to mount there, so it starts.
TEST_F(ShellToolTest, RunsBesideASocketInAnotherUsersPrivateFolder) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root's sandbox could trip over another user's private folder";
    QTemporaryDir scratch(outsideTmp());
    ASSERT_TRUE(scratch.isValid());
    const QString privateFolder = scratch.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkpath(privateFolder));
    QLocalServer server;
    ASSERT_TRUE(server.listen(privateFolder + QStringLiteral("/agent.sock")));
    const QByteArray encoded = QFile::encodeName(privateFolder);
    ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(encoded.constData(), 0700), 0);
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo ran")),
              (ZorvanToolResult{QStringLiteral("ran\n"), false}));
    ::chown(encoded.constData(), 0, 0);
}

// The sleeps would hold the pipe open for ten minutes: the call returning
// at all shows they were ended. The time-out counts the sandbox's
// preparation too, which a loaded machine may spend whole: a call whose
// command never printed (its mark is missing) is tried again with twice the
// time, a few times; one whose command printed must keep what it printed.
TEST_F(ShellToolTest, TimeOutEndsTheWholeGroupAndKeepsEarlierOutput) {
    const QString seconds = uniqueSeconds(300);
    const QString printed = folder.path() + QStringLiteral("/printed");
    bool kept = false;
    for (std::chrono::seconds timeout = 1s; timeout <= 16s && !kept; timeout *= 2) {
        SCOPED_TRACE(timeout.count());
        const ZorvanToolResult result =
            bash(folder.path(), QStringLiteral("echo before; : > printed; sleep %1 & sleep %1").arg(seconds),
                 timeout);
        const QString timedOut = QStringLiteral("\n[timed out after %1s]").arg(timeout.count());
        EXPECT_TRUE(result.isError);
        EXPECT_EQ(processesWith(seconds.toUtf8()), QList<int>());
        if (QFileInfo::exists(printed)) {
            EXPECT_EQ(result.output, QStringLiteral("before\n") + timedOut);
            kept = true;
        } else {
            EXPECT_TRUE(result.output.endsWith(timedOut) ||
                        result.output.startsWith(QLatin1String("Commands are not run")))
                << result.output.toStdString();
        }
    }
    EXPECT_TRUE(kept) << "the command never got to print";
}

TEST_F(ShellToolTest, ReturnsWhenABackgroundChildKeepsThePipeOpen) {
    const QString seconds = uniqueSeconds(301);
    const ZorvanToolResult result =
        bash(folder.path(), QStringLiteral("sleep %1 & echo started").arg(seconds));
    EXPECT_EQ(result, (ZorvanToolResult{QStringLiteral("started\n"), false}));
    EXPECT_EQ(processesWith(seconds.toUtf8()), QList<int>());
}

TEST_F(ShellToolTest, LargeOutputKeepsHeadAndTail) {
    const ZorvanToolResult result =
        bash(folder.path(),
             QStringLiteral("head -c 4000 /dev/zero | tr '\\0' a; head -c 20000 /dev/zero | tr '\\0' b; "
                            "head -c 12000 /dev/zero | tr '\\0' c"));
    EXPECT_FALSE(result.isError);
    EXPECT_EQ(result.output, QString(4000, QLatin1Char('a')) + QStringLiteral("\n[\u2026]\n") +
                                 QString(12000, QLatin1Char('c')));
}

TEST_F(ShellToolTest, LaunchFailures) {
    const QString gone = folder.path() + QStringLiteral("/removed");
    const ZorvanToolResult noFolder = bash(gone, QStringLiteral("echo hi"));
    EXPECT_TRUE(noFolder.isError);
    EXPECT_TRUE(noFolder.output.startsWith(QStringLiteral("Failed to launch shell: ")))
        << noFolder.output.toStdString();

    qputenv("SHELL", "/nonexistent/zorvan-shell");
    const ZorvanToolResult noShell = bash(folder.path(), QStringLiteral("echo hi"));
    EXPECT_TRUE(noShell.output.startsWith(QStringLiteral("Failed to launch shell: ")))
        << noShell.output.toStdString();
}

TEST_F(ShellToolTest, RunsUnderTheUsersShellAsALoginShell) {
    const QString shell = TestSupport::writeScript(folder.path() + QStringLiteral("/fake-shell"),
                                                   QStringLiteral("#!/bin/sh\nprintf '%s|' \"$@\"\n"));
    qputenv("SHELL", shell.toUtf8());
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo x")),
              (ZorvanToolResult{QStringLiteral("-l|-c|echo x|"), false}));
}

// Nothing a command starts outlives its call: not in a process group or a
// session of its own, not orphaned at once, not ignoring SIGTERM, and not
// when the call times out. (bash: dash and zsh refuse "set -m" without a
// terminal.)
TEST_F(ShellToolTest, NothingACommandStartsOutlivesItsCall) {
    qputenv("SHELL", "/bin/bash");
    struct Case {
        QString command;
        std::chrono::seconds timeout;
    };
    const std::vector<Case> cases{
        {QStringLiteral("set -m; sleep %1 & echo x"), 120s},
        {QStringLiteral("setsid sleep %1 & echo x"), 120s},
        {QStringLiteral("(sleep %1 &); echo x"), 120s},
        {QStringLiteral("set -m; sh -c 'trap \"\" TERM; while :; do sleep %1; done' & echo x"), 120s},
        {QStringLiteral("set -m; sleep %1 & sleep %1"), 1s},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString seconds = uniqueSeconds(int(i) + 10);
        const QString command = cases[i].command.arg(seconds);
        SCOPED_TRACE(command.toStdString());
        const ZorvanToolResult result = bash(folder.path(), command, cases[i].timeout);
        EXPECT_EQ(result.output.toStdString(), cases[i].timeout == 1s ? "\n[timed out after 1s]" : "x\n");
        EXPECT_EQ(processesWith(seconds.toUtf8()), QList<int>());
    }
}

// Where bubblewrap cannot set the sandbox up, nothing runs (the marker file
// stays absent) and the result says why and what to do.
TEST_F(ShellToolTest, WhereTheSandboxCannotStartNothingRuns) {
    const QString marker = folder.path() + QStringLiteral("/ran");
    QTemporaryDir standIns;
    for (const RefusingBubblewrap& bwrap : refusingBubblewraps(standIns.path())) {
        SCOPED_TRACE(bwrap.name);
        CommandSandbox::setProgramForTesting(bwrap.program);
        const ZorvanToolResult refused =
            bash(folder.path(), QStringLiteral("touch ") + marker + QStringLiteral("; echo ran"));
        EXPECT_EQ(refused, (ZorvanToolResult{bwrap.refusal, true})) << refused.output.toStdString();
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// A path that goes away between the listing and bubblewrap's mount over it
// (bubblewrap finds no source to mount, and runs nothing): the call lists
// again and runs, with a stand-in in its place that is gone afterwards.
TEST_F(ShellToolTest, APathGoneBeforeItsMountIsListedAgain) {
    QTemporaryDir standIns;
    const QString settings = folder.filePath(QStringLiteral(".claude"));
    ASSERT_TRUE(QDir().mkpath(settings));
    const QString log = standIns.filePath(QStringLiteral("calls"));
    // The first call removes the folder before the real bubblewrap starts.
    CommandSandbox::setProgramForTesting(TestSupport::writeScript(
        standIns.filePath(QStringLiteral("bwrap")),
        QStringLiteral("#!/bin/sh\n[ -e %1 ] || rmdir %2\necho call >> %1\nexec %3 \"$@\"\n")
            .arg(log, settings, QStandardPaths::findExecutable(QStringLiteral("bwrap")))));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("touch .claude/x 2>/dev/null || echo read-only")),
              (ZorvanToolResult{QStringLiteral("read-only\n"), false}));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll().count("call"), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(settings); }, 20000));
}

// Bubblewrap comes from the system's folders, never from PATH; one that
// would be started from the project folder, which commands write, is
// refused.
TEST_F(ShellToolTest, BubblewrapNeverComesFromAFolderCommandsWrite) {
    const QString planted = folder.filePath(QStringLiteral("bin/bwrap"));
    QDir().mkpath(folder.filePath(QStringLiteral("bin")));
    TestSupport::writeScript(planted, QStringLiteral("#!/bin/sh\necho planted\n"));
    {
        ScopedEnv path("PATH", folder.filePath(QStringLiteral("bin:")).toUtf8() + qgetenv("PATH"));
        EXPECT_TRUE(CommandSandbox::program().startsWith(QLatin1Char('/')));
        EXPECT_NE(CommandSandbox::program(), planted);
        EXPECT_EQ(bash(folder.path(), QStringLiteral("echo ran")),
                  (ZorvanToolResult{QStringLiteral("ran\n"), false}));
    }
    CommandSandbox::setProgramForTesting(planted);
    const ZorvanToolResult refused = bash(folder.path(), QStringLiteral("echo ran"));
    EXPECT_EQ(refused,
              (ZorvanToolResult{QStringLiteral("Commands are not run: bubblewrap would be started from ") +
                                    planted +
                                    QStringLiteral(", inside the project folder, where commands can "
                                                   "replace it (install the bubblewrap package, or "
                                                   "open a project that does not hold the system's "
                                                   "folders)."),
                                true}));
}

// A bubblewrap without --disable-userns runs the call again without it, and
// later calls leave it out.
TEST_F(ShellToolTest, AnOlderBubblewrapRunsWithoutTheOptionItLacks) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("bwrap"));
    QTemporaryDir standIns;
    const QString log = standIns.filePath(QStringLiteral("calls"));
    CommandSandbox::setProgramForTesting(TestSupport::writeScript(
        standIns.filePath(QStringLiteral("old-bwrap")),
        QStringLiteral(
            "#!/bin/sh\necho \"call $*\" >> %1\nfor a; do [ \"$a\" = --disable-userns ] && "
            "{ echo 'bwrap: Unknown option --disable-userns' >&2; exit 1; }; done\nexec %2 \"$@\"\n")
            .arg(log, real)));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo one")),
              (ZorvanToolResult{QStringLiteral("one\n"), false}));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo two")),
              (ZorvanToolResult{QStringLiteral("two\n"), false}));
    // Only the first start (a call's, or the sandbox's own read of the login
    // environment, whichever came first) named it.
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    const QList<QByteArray> made = calls.readAll().trimmed().split('\n');
    ASSERT_FALSE(made.isEmpty());
    EXPECT_TRUE(made.front().contains("--disable-userns"));
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [](const QByteArray& call) { return call.contains("--disable-userns"); }),
              1);
    EXPECT_EQ(std::count_if(made.begin(), made.end(),
                            [](const QByteArray& call) { return call.contains("echo two"); }),
              1);
}

// The app's installed program as the project (here the test program's
// folder, which holds it): commands and file tools read it but do not write
// it, and say why and what to do.
TEST_F(ShellToolTest, TheAppsInstalledProgramIsReadOnly) {
    const QString release = QCoreApplication::applicationDirPath();
    const QString planted = release + QStringLiteral("/zorvan-planted");
    const ZorvanToolResult result =
        bash(release,
             QStringLiteral("ls >/dev/null && echo read; touch zorvan-planted 2>/dev/null || echo refused"));
    const QString why =
        QStringLiteral("the project holds Zorvan's installed program (") + release +
        QStringLiteral("); open a folder inside it as the project to let the agent write there");
    EXPECT_EQ(result, (ZorvanToolResult{
                          QStringLiteral("read\nrefused\n\n[the project was read-only to this command: ") +
                              why + QLatin1Char(']'),
                          false}));
    EXPECT_EQ(
        ZorvanTools(release).writeFile(QStringLiteral("zorvan-planted"), QStringLiteral("x")),
        (ZorvanToolResult{
            QStringLiteral("Could not write zorvan-planted: it is read-only for the agent: ") + why, true}));
    EXPECT_FALSE(QFileInfo::exists(planted));
}

// The folder of the sandbox's mount program as the project: no command can
// replace what every sandbox runs with the right to mount.
TEST_F(ShellToolTest, TheSandboxsMountProgramIsReadOnly) {
    const QString program = SandboxLayout::mountProgram();
    ASSERT_FALSE(program.isEmpty());
    const QString folder = QFileInfo(program).path();
    const QString planted = folder + QStringLiteral("/zorvan-planted");
    const ZorvanToolResult result =
        bash(folder, QStringLiteral("touch zorvan-planted 2>/dev/null || echo refused"));
    EXPECT_TRUE(result.output.startsWith(QLatin1String("refused\n"))) << result.output.toStdString();
    EXPECT_TRUE(result.output.contains(QStringLiteral("the project holds Zorvan's sandbox mount program (") +
                                       program + QLatin1Char(')')))
        << result.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(planted));
    QFile::remove(planted);
}

// A call whose sandbox was not prepared in time (a start-up file waits for
// good as the login environment is read) ends at once with its reason, and
// the process then ends as the app does: nothing its exit runs waits on
// the preparation it gave up.
TEST_F(ShellToolTest, TheProcessEndsAfterACallWhosePreparationTimedOut) {
    QTemporaryDir home(outsideTmp());
    ASSERT_TRUE(home.isValid());
    const QString gate = home.path() + QStringLiteral("/gate");
    ASSERT_EQ(::mkfifo(QFile::encodeName(gate).constData(), 0600), 0);
    const auto release = qScopeGuard([&gate] {
        // A shell still waiting there, if any, reads a line and goes.
        const int fd = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            [[maybe_unused]] const auto written = ::write(fd, "\n", 1);
            ::close(fd);
        }
    });
    QFile profile(home.path() + QStringLiteral("/.profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("read line < \"$HOME/gate\"\n");
    profile.close();

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/bash"));
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "ZDOTDIR", "ENV", "BASH_ENV"})
        environment.remove(QLatin1String(name));
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    helper.start(QStringLiteral(ZORVAN_HELPER_ABANDONED_PREPARATION), {folder.path(), QStringLiteral("1")});
    ASSERT_TRUE(helper.waitForFinished(60000)) << "the process did not end after its call";
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(helper.readAllStandardOutput().startsWith(
        "Commands are not run: preparing the sandbox did not finish within the command's 1 seconds"));
}

// A call that ends while the login environment is being read after another
// (two conversations at once) is followed by a read of its own: what the
// read under way found before the second call wrote is not the last word.
TEST_F(ShellToolTest, ARefreshAskedDuringAReadIsFollowedByAnother) {
    QTemporaryDir home(outsideTmp());
    ASSERT_TRUE(home.isValid());
    const auto writeFile = [&home](const char* name, const QByteArray& text) {
        QFile file(home.path() + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    // Each read takes the value, then waits at the gate of that value until let through.
    for (const char* gate : {"/gate-first", "/gate-second"})
        ASSERT_EQ(::mkfifo(QFile::encodeName(home.path() + QLatin1String(gate)).constData(), 0600), 0);
    writeFile(".profile",
              "X=$(cat \"$HOME/value\"); read line < \"$HOME/gate-$X\"; export ZORVAN_READ_VALUE=\"$X\"\n");
    writeFile("value", "first");
    // A writer's end of a gate, once a read waits there.
    const auto readerAt = [&home](const char* gate) {
        const QByteArray path = QFile::encodeName(home.path() + QLatin1String(gate));
        int fd = -1;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return (fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 60000))
            << gate << ": no read waits there";
        return fd;
    };
    const auto letThrough = [](int fd) {
        if (fd < 0)
            return;
        EXPECT_EQ(::write(fd, "\n", 1), 1);
        ::close(fd);
    };
    ScopedEnv homeVariable("HOME", home.path().toUtf8());
    ScopedEnv shell("SHELL", "/bin/sh");
    LoginEnvironment::refresh();
    // The first read has taken the first value and waits; a second call ends.
    const int first = readerAt("/gate-first");
    writeFile("value", "second");
    LoginEnvironment::refresh();
    letThrough(first);
    letThrough(readerAt("/gate-second"));
    EXPECT_EQ(LoginEnvironment::current().variables.value(QStringLiteral("ZORVAN_READ_VALUE")),
              QStringLiteral("second"));
}
