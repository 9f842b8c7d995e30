#include "CommandProcesses.h"
#include "TestSupport.h"
#include "builtin_agent/CommandSandbox.h"
#include "builtin_agent/ZorvanTools.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// Failures print the result, not its bytes.
void PrintTo(const ZorvanToolResult& result, std::ostream* out) {
    *out << (result.isError ? "error: " : "") << '"' << result.output.toStdString() << '"';
}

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

TEST_F(ShellToolTest, ProviderKeysStayOutOfTheCommandsEnvironment) {
    qputenv("MISTRAL_API_KEY", "mk");
    qputenv("OPENROUTER_API_KEY", "ok");
    qputenv("ZORVAN_TEST_VISIBLE", "yes");
    const ZorvanToolResult result =
        bash(folder.path(),
             QStringLiteral("echo \"[$MISTRAL_API_KEY][$OPENROUTER_API_KEY][$ZORVAN_TEST_VISIBLE]\""));
    qunsetenv("MISTRAL_API_KEY");
    qunsetenv("OPENROUTER_API_KEY");
    EXPECT_EQ(result.output, QStringLiteral("[][][yes]\n"));
}

// The sleeps would hold the pipe open for ten minutes: the call returning
// at all shows they were ended.
TEST_F(ShellToolTest, TimeOutEndsTheWholeGroupAndKeepsEarlierOutput) {
    const QString seconds = uniqueSeconds(300);
    const ZorvanToolResult result =
        bash(folder.path(), QStringLiteral("echo before; sleep %1 & sleep %1").arg(seconds), 1s);
    EXPECT_EQ(result, (ZorvanToolResult{QStringLiteral("before\n\n[timed out after 1s]"), true}));
    EXPECT_EQ(processesWith(seconds.toUtf8()), QList<int>());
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
    for (const RefusingBubblewrap& bwrap : refusingBubblewraps(folder.path())) {
        SCOPED_TRACE(bwrap.name);
        CommandSandbox::setProgramForTesting(bwrap.program);
        EXPECT_EQ(bash(folder.path(), QStringLiteral("touch ") + marker + QStringLiteral("; echo ran")),
                  (ZorvanToolResult{bwrap.refusal, true}));
        EXPECT_FALSE(QFile::exists(marker));
    }
}

// A socket that goes away between the listing and bubblewrap's mount over
// it (bubblewrap cannot make the mount point on the read-only root, and
// runs nothing): the call lists again and runs.
TEST_F(ShellToolTest, ASocketGoneBeforeItsMountIsListedAgain) {
    QTemporaryDir scratch(outsideTmp()); // in /tmp it would lie under the sandbox's own /tmp
    ASSERT_TRUE(scratch.isValid());
    QLocalServer server;
    const QString socket = scratch.filePath(QStringLiteral("s"));
    ASSERT_TRUE(server.listen(socket));
    const QString log = scratch.filePath(QStringLiteral("calls"));
    // The first call removes the socket before the real bubblewrap starts.
    CommandSandbox::setProgramForTesting(TestSupport::writeScript(
        scratch.filePath(QStringLiteral("bwrap")),
        QStringLiteral("#!/bin/sh\n[ -e %1 ] || rm %2\necho call >> %1\nexec %3 \"$@\"\n")
            .arg(log, socket, QStandardPaths::findExecutable(QStringLiteral("bwrap")))));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo ran")),
              (ZorvanToolResult{QStringLiteral("ran\n"), false}));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll().count("call"), 2);
}

// A bubblewrap without --disable-userns runs the call again without it, and
// later calls leave it out.
TEST_F(ShellToolTest, AnOlderBubblewrapRunsWithoutTheOptionItLacks) {
    const QString real = QStandardPaths::findExecutable(QStringLiteral("bwrap"));
    const QString log = folder.path() + QStringLiteral("/calls");
    CommandSandbox::setProgramForTesting(TestSupport::writeScript(
        folder.path() + QStringLiteral("/old-bwrap"),
        QStringLiteral(
            "#!/bin/sh\necho call >> %1\nfor a; do [ \"$a\" = --disable-userns ] && "
            "{ echo 'bwrap: Unknown option --disable-userns' >&2; exit 1; }; done\nexec %2 \"$@\"\n")
            .arg(log, real)));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo one")),
              (ZorvanToolResult{QStringLiteral("one\n"), false}));
    EXPECT_EQ(bash(folder.path(), QStringLiteral("echo two")),
              (ZorvanToolResult{QStringLiteral("two\n"), false}));
    QFile calls(log);
    ASSERT_TRUE(calls.open(QIODevice::ReadOnly));
    EXPECT_EQ(calls.readAll().count("call"), 3);
}
