#include "ProcessChecks.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "runners/AgentScanner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

class AgentScannerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TestSupport::LogCapture log;
    QString bin(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

    void SetUp() override {
        for (const char* name : {"codex", "claude", "pi"})
            TestSupport::writeScript(bin(name), QStringLiteral("#!/bin/sh\n"));
        // Gets no execute bit, so it exists and still must not count as an agent.
        QFile plain(bin("notexec"));
        ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    }

    // A stand-in login shell: runs `startup`, then the script it is given
    // (-l -i -c script name…) as a shell runs it, with `command` answering
    // lookups as `lookups` says; or `loop` in its place.
    QString shell(const QString& startup,
                  const QString& loop = QStringLiteral("script=$4; shift 5; eval \"$script\"\n")) {
        return TestSupport::writeScript(
            dir.filePath(QStringLiteral("shell")),
            QStringLiteral("#!/bin/sh\n[ \"$1\" = -l ] && [ \"$2\" = -i ] && [ \"$3\" = -c ] || exit 9\n"
                           "echo $$ > '%1'\nsleep 300 &\necho $! > '%2'\n")
                    .arg(dir.filePath(QStringLiteral("shell.pid")),
                         dir.filePath(QStringLiteral("child.pid"))) +
                startup + loop);
    }
    void expectNothingLeft() {
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(dir.filePath(QStringLiteral("shell.pid")))));
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(dir.filePath(QStringLiteral("child.pid")))));
    }
};

TEST_F(AgentScannerTest, FindsAgentsThroughNoiseAndEscapes) {
    // The function shadows the shell's own `command`; the agent's name is its second argument, as
    // in `command -v codex`. Codex's path follows a profile line and a screen title, claude's sits
    // between a window title, colours and blanks, and pi's is followed by a file that cannot be
    // executed. The silent cursor-agent makes it 3 of 4.
    const QString lookups =
        QStringLiteral("echo 'Last login: today on /dev/pts/0'\n"
                       "command() {\n"
                       "  case \"$2\" in\n"
                       "    codex) printf 'profile says hi\\n\\033kscreen title\\033\\\\%1\\n' ;;\n"
                       "    claude) printf '\\033]0;user@host: ~\\007\\033[1;32m%2\\033[0m   \\n' ;;\n"
                       "    pi) printf '%3\\r\\n\\033[?2004h%4\\n' ;;\n"
                       "    cursor-agent) ;;\n"
                       "  esac\n"
                       "}\n")
            .arg(bin("codex"), bin("claude"), bin("pi"), bin("notexec"));
    ScopedEnv env("SHELL", shell(lookups).toUtf8());
    AgentScanner scanner;
    const auto found = TestSupport::await(scanner.scan());
    const std::vector<DetectedAgent> expected{{AgentType::codex, bin("codex"), false},
                                              {AgentType::claude, bin("claude"), false},
                                              {AgentType::pi, bin("pi"), false}};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(log.contains(QStringLiteral("found claude at ") + bin("claude")));
    EXPECT_TRUE(log.contains(QStringLiteral("cursor-agent not found")));
    EXPECT_TRUE(log.contains(QStringLiteral("found 3/4 agents")));
    expectNothingLeft();

    // A second scan starts a shell of its own.
    EXPECT_EQ(TestSupport::await(scanner.scan()), expected);
    expectNothingLeft();
}

// A line counts only if, without escapes and outer blanks, the whole of it is the path of an
// executable file. So the alias line fails although it contains a good path, and the directory
// fails although its execute bits are set.
TEST_F(AgentScannerTest, ExecutablePathFromLookupOutput) {
    const QString codex = bin("codex");
    struct Case {
        const char* name;
        QString output;
        std::optional<QString> path;
    } cases[] = {
        {"plain", codex, codex},
        {"trailing blanks", codex + QStringLiteral(" \t "), codex},
        {"noise first", QStringLiteral("welcome\n") + codex, codex},
        {"later non-executable", codex + QStringLiteral("\n") + bin("notexec"), codex},
        {"colour", QStringLiteral("\x1B[0;32m") + codex + QStringLiteral("\x1B[0m"), codex},
        {"title with escape end", QStringLiteral("\x1B]2;t\x1B\\") + codex, codex},
        {"alias text", QStringLiteral("alias codex='") + codex + QStringLiteral("'"), std::nullopt},
        {"directory", dir.path(), std::nullopt},
        {"missing", bin("missing"), std::nullopt},
        {"nothing", QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AgentScanner::executablePath(c.output), c.path);
    }
}

TEST_F(AgentScannerTest, ShellThatCannotStart) {
    ScopedEnv env("SHELL", QByteArray("/nonexistent/zorvan-shell"));
    AgentScanner scanner;
    EXPECT_EQ(scanner.shellPath(), QStringLiteral("/nonexistent/zorvan-shell"));
    EXPECT_TRUE(TestSupport::await(scanner.scan()).empty());
    EXPECT_TRUE(log.contains(QStringLiteral("failed to start shell: ")));
}

TEST_F(AgentScannerTest, ShellThatEndsOrNeverAnswers) {
    struct Case {
        const char* name;
        QString loop;
    } cases[] = {
        {"ends at once", QStringLiteral("exit 0\n")},
        // Like an interactive shell it ignores SIGTERM, and end of input too.
        {"never answers, ignores SIGTERM",
         QStringLiteral("trap '' TERM\nwhile :; do IFS= read -r line || sleep 0.05; done\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env("SHELL", shell(QString(), c.loop).toUtf8());
        AgentScanner scanner;
        scanner.setReadTimeout(std::chrono::milliseconds(300));
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_TRUE(TestSupport::await(scanner.scan()).empty());
        // Leaves room for the 300 ms timeout and for what must follow an ignored SIGTERM, but not
        // for waiting until the child's 300 s sleep is over.
        EXPECT_LT(elapsed.elapsed(), 5000);
        expectNothingLeft();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Your shell's start-up files did not finish in 0.3 s")));
}

TEST_F(AgentScannerTest, OwnerGoingAwayEndsTheShell) {
    ScopedEnv env("SHELL",
                  shell(QString(), QStringLiteral("while IFS= read -r line <&9; do :; done\n")).toUtf8());
    QPointer<AgentScanner> scanner = new AgentScanner;
    // Only the owner's end can end this scan: its shell would be read for an hour.
    scanner->setReadTimeout(std::chrono::hours(1));
    // Fires in the event loop that await runs, so the scanner is deleted while scan() is
    // suspended; the task must still finish, with an empty result. The QPointer turns null on
    // deletion, which proves below that the scan did not end before it.
    QTimer::singleShot(300, [scanner] { delete scanner.data(); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(TestSupport::await(scanner->scan()).empty());
    EXPECT_LT(elapsed.elapsed(), 20000);
    EXPECT_TRUE(scanner.isNull());
    expectNothingLeft();
}

// A profile that puts tmux in place of every interactive shell (which ends
// it: there is no terminal) leaves the app with its agents all the same: a
// login shell that is not interactive is asked, and tmux's own words are
// kept. The server the profile detached outlives the scan; its job in the
// shell's session does not.
TEST_F(AgentScannerTest, AProfileThatReplacesTheInteractiveShellStillFindsTheAgents) {
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/bin"));
    const QString claude =
        TestSupport::writeScript(home + QStringLiteral("/bin/claude"), QStringLiteral("#!/bin/sh\n"));
    // The profile's exec puts this script in the shell's place, so its status 1 and its line on
    // standard error pass for the shell's own.
    TestSupport::writeScript(
        home + QStringLiteral("/tmux"),
        QStringLiteral("#!/bin/sh\necho 'open terminal failed: not a terminal' >&2\nexit 1\n"));
    QFile profile(home + QStringLiteral("/.bash_profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    // Each login shell reads this. The kill -0 test keeps a later one from starting a second
    // server, and the loop waits for the pid to be written, so the file names the one server.
    // setsid takes it out of the shell's session; the second sleep stays inside. With their
    // streams on /dev/null, neither holds the scan's pipes open.
    profile.write("PATH=\"$HOME/bin:$PATH\"\n"
                  "if ! kill -0 \"$(cat ~/server.pid 2>/dev/null)\" 2>/dev/null; then\n"
                  "  (setsid sh -c 'echo $$ > ~/server.pid; exec sleep 350' </dev/null >/dev/null 2>&1 &)\n"
                  "  while [ ! -s ~/server.pid ]; do sleep 0.02; done\n"
                  "fi\n"
                  "sleep 351 </dev/null >/dev/null 2>&1 & echo $! > ~/job.pid\n"
                  "case $- in *i*) exec ~/tmux;; esac\n");
    // Flushes the profile to disk before bash reads it.
    profile.close();
    ScopedEnv homeVariable("HOME", home.toUtf8());
    ScopedEnv shellVariable("SHELL", QByteArray("/bin/bash"));
    AgentScanner scanner;
    const std::vector<DetectedAgent> expected{{AgentType::claude, claude, false}};
    EXPECT_EQ(TestSupport::await(scanner.scan()), expected);
    EXPECT_EQ(
        scanner.problem(),
        QStringLiteral("Your shell's start-up files ended the shell before it was ready (it exited with "
                       "status 1): they may exit, or start another program in its place. Let them do that "
                       "only where a terminal is attached ([ -t 0 ] tells). They printed: “open terminal "
                       "failed: not a terminal”"));
    EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(home + QStringLiteral("/job.pid"))));
    // Detached from the shell, the server would sleep on for up to 350 s if the test did not kill
    // it.
    const pid_t server = ProcessChecks::pidFrom(home + QStringLiteral("/server.pid"));
    EXPECT_TRUE(ProcessChecks::runs(server));
    ::kill(server, SIGKILL);
}
