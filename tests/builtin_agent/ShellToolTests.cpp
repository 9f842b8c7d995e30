#include "TestSupport.h"
#include "builtin_agent/ZorvanTools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    void TearDown() override { qputenv("SHELL", savedShell); }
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
        {QStringLiteral("kill -9 $$"), {QStringLiteral("exit code 9\n"), true}},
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

TEST_F(ShellToolTest, TimeOutEndsTheWholeGroupAndKeepsEarlierOutput) {
    QElapsedTimer clock;
    clock.start();
    // The child sleeps too, and would hold the pipe open.
    const ZorvanToolResult result =
        bash(folder.path(), QStringLiteral("echo before; sleep 30 & sleep 30"), 1s);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(result, (ZorvanToolResult{QStringLiteral("before\n\n[timed out after 1s]"), true}));
}

TEST_F(ShellToolTest, ReturnsWhenABackgroundChildKeepsThePipeOpen) {
    QElapsedTimer clock;
    clock.start();
    const ZorvanToolResult result = bash(folder.path(), QStringLiteral("sleep 5 & echo started"));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_EQ(result, (ZorvanToolResult{QStringLiteral("started\n"), false}));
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
