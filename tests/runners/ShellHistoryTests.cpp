// The app's own login shells against the user's real bash and zsh set-ups:
// they write nothing to the user's history, whatever the start-up files set,
// and leave behind them only what the user's profile detached, as a terminal
// does.

#include "ProcessChecks.h"
#include "RecordingTranscript.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "runners/AgentScanner.h"
#include "runners/ClaudeCodeShellRunner.h"
#include "runners/ProbeProcess.h"
#include "support/ChildProcess.h"
#include "support/LoginShell.h"
#include "support/ShellEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QByteArray debianProfile = "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then\n"
                                 "    . \"$HOME/.bashrc\"\nfi\n"
                                 "if [ -d \"$HOME/bin\" ]; then PATH=\"$HOME/bin:$PATH\"; fi\n";
const QByteArray debianBashrc = "case $- in *i*) ;; *) return;; esac\n"
                                "HISTCONTROL=ignoreboth\nshopt -s histappend\n"
                                "HISTFILE=~/.bash_history\nHISTSIZE=10000\nHISTFILESIZE=20000\n";
const QByteArray zshNewUser = "HISTFILE=~/.histfile\nHISTSIZE=10000\nSAVEHIST=10000\n"
                              "PATH=\"$HOME/bin:$PATH\"\n";

struct HistoryCase {
    const char* name;
    const char* shell;
    QByteArray profile; // ~/.profile, or ~/.zshrc for zsh
    QByteArray bashrc;
    const char* history;
};

const HistoryCase historyCases[] = {
    {"bash as Debian sets it up", "/bin/bash", debianProfile, debianBashrc, ".bash_history"},
    {"bash with its default sizes", "/bin/bash", debianProfile,
     "case $- in *i*) ;; *) return;; esac\nHISTFILE=~/.bash_history\n", ".bash_history"},
    {"bash appending at each prompt and at exit, with the user's HISTIGNORE", "/bin/bash", debianProfile,
     debianBashrc +
         "HISTIGNORE='ls:cd'\nPROMPT_COMMAND='history -a'\ntrap 'history -a ~/.bash_history' EXIT\n",
     ".bash_history"},
    {"bash appending before every command", "/bin/bash", debianProfile,
     debianBashrc + "trap 'history -a' DEBUG\n", ".bash_history"},
    {"zsh as its new-user set-up writes it", "/usr/bin/zsh", zshNewUser, {}, ".histfile"},
    {"zsh appending each line as it is read",
     "/usr/bin/zsh",
     zshNewUser + "setopt inc_append_history\n",
     {},
     ".histfile"},
    {"zsh sharing its history",
     "/usr/bin/zsh",
     zshNewUser + "setopt share_history extended_history\n",
     {},
     ".histfile"},
    {"zsh appending each line, with the user's HISTORY_IGNORE",
     "/usr/bin/zsh",
     zshNewUser + "setopt inc_append_history\nHISTORY_IGNORE='(ls|cd|pwd)'\n",
     {},
     ".histfile"},
    {"zsh sharing, with the user's HISTORY_IGNORE",
     "/usr/bin/zsh",
     zshNewUser + "setopt share_history\nHISTORY_IGNORE='(ls|cd)'\n",
     {},
     ".histfile"},
};

QByteArray seededHistory() {
    QByteArray history;
    for (int line = 1; line <= 1000; ++line)
        history += "git commit -m 'user-target-" + QByteArray::number(line) + "'\n";
    return history;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

bool isZsh(const HistoryCase& c) {
    return QFileInfo(QLatin1String(c.shell)).fileName() == QLatin1String("zsh");
}

// A home with the case's start-up files, a 1,000-line history and a stand-in
// agent on PATH; HOME and SHELL point at it while it lives.
class UserHome {
public:
    explicit UserHome(const HistoryCase& c)
        : m_case(c), m_home("HOME", m_dir.path().toUtf8()), m_shell("SHELL", QByteArray(c.shell)),
          m_zdotdir("ZDOTDIR", std::nullopt) {
        writeFile(path(isZsh(c) ? ".zshrc" : ".profile"), c.profile);
        if (!isZsh(c))
            writeFile(path(".bashrc"), c.bashrc);
        writeFile(path(c.history), seededHistory());
        QDir(m_dir.path()).mkdir(QStringLiteral("bin"));
        QDir(m_dir.path()).mkdir(QStringLiteral("project"));
        m_claude = TestSupport::writeScript(
            path("bin/claude"),
            QStringLiteral("#!/bin/sh\n"
                           "echo '{\"type\":\"assistant\",\"session_id\":\"s1\",\"message\":{\"id\":\"m\","
                           "\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}}'\n"));
    }

    QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }
    const QString& claude() const { return m_claude; }

    // The history as it was, byte for byte, and no history of another name.
    void expectHistoryUntouched() const {
        QFile kept(path(m_case.history));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray after = kept.readAll();
        EXPECT_TRUE(after == seededHistory()) << "the history now ends:\n" << after.right(300).toStdString();
        QStringList files = QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.sort();
        const QStringList wanted = isZsh(m_case)
                                       ? QStringList{QLatin1String(m_case.history), QStringLiteral(".zshrc")}
                                       : QStringList{QLatin1String(m_case.history), QStringLiteral(".bashrc"),
                                                     QStringLiteral(".profile")};
        EXPECT_EQ(files, wanted);
    }

private:
    const HistoryCase& m_case;
    QTemporaryDir m_dir;
    ScopedEnv m_home;
    ScopedEnv m_shell;
    ScopedEnv m_zdotdir;
    QString m_claude;
};

} // namespace

// A scan, two agent turns in one conversation's shell and a model probe, each
// as the user's own bash or zsh runs them, leave a 1,000-line history file as
// it was, byte for byte, whatever would write it: the shell's exit, a
// `history -a` at a prompt or before every command, zsh writing each line as
// it is read (where the user's HISTORY_IGNORE would replace one of ours).
TEST(ShellHistory, TheAppsShellsLeaveTheUsersHistoryAsItWas) {
    for (const HistoryCase& c : historyCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QFileInfo::exists(QLatin1String(c.shell))) << "scripts/setup installs it";
        const UserHome home(c);

        for (int scan = 0; scan < 2; ++scan) {
            AgentScanner scanner;
            const std::vector<DetectedAgent> expected{{AgentType::claude, home.claude(), false}};
            EXPECT_EQ(TestSupport::await(scanner.scan()), expected);
        }

        auto log = std::make_shared<TranscriptLog>();
        {
            ClaudeCodeShellRunner runner(RecordingTranscript::factory(log));
            for (const char* prompt : {"first", "second"})
                TestSupport::await(
                    runner.send(AgentRunRequest{.prompt = QLatin1String(prompt),
                                                .model = QStringLiteral("sonnet"),
                                                .effort = std::nullopt,
                                                .conversationId = {QStringLiteral("Conversation"), 1},
                                                .workingDirectory = home.path("project"),
                                                .resumedSessionId = std::nullopt,
                                                .binaryPath = {}}));
            runner.shutdown();
        }
        EXPECT_EQ(log->calls.filter(QStringLiteral("message hi")).size(), 2)
            << log->calls.join(QLatin1Char('\n')).toStdString();

        const ProbeProcess::Output probe = TestSupport::await(
            ProbeProcess::run(home.claude(), {QStringLiteral("--list-models")}, QStringLiteral("claude")));
        EXPECT_TRUE(probe.standardOutput.contains(QStringLiteral("\"text\":\"hi\"")));

        home.expectHistoryUntouched();
    }
}

// What a profile starts and detaches, only where none runs (a tmux server,
// an editor daemon: a double fork into a session of its own), is the
// user's: it is started once and outlives every shell of the app's (a scan,
// a conversation's shell stopped or released as the app quits, a model
// probe, a one-shot command), as it outlives a terminal; so does a job
// that ignores the hang-up (nohup). What the profile leaves in the shell's
// own session (a job, one it starts a moment later) ends with each shell,
// as at a terminal's hang-up.
TEST(ShellHistory, WhatTheProfileDetachedOutlivesTheAppsShellsAndNothingElseDoes) {
    for (const char* shell : {"/bin/bash", "/usr/bin/zsh"}) {
        SCOPED_TRACE(shell);
        QTemporaryDir dir;
        const ScopedEnv home("HOME", dir.path().toUtf8());
        const ScopedEnv shellVariable("SHELL", QByteArray(shell));
        const ScopedEnv zdotdir("ZDOTDIR", std::nullopt);
        ShellEnvironment::forget();
        QDir(dir.path()).mkdir(QStringLiteral("pids"));
        QDir(dir.path()).mkdir(QStringLiteral("project"));
        const QByteArray profile =
            "if ! kill -0 \"$(cat \"$HOME/pids/server\" 2>/dev/null)\" 2>/dev/null; then\n"
            "  echo started >> \"$HOME/server-starts\"\n"
            "  ( setsid sh -c 'echo $$ > \"$HOME/pids/server.new\"; mv \"$HOME/pids/server.new\" "
            "\"$HOME/pids/server\"; exec sleep 301' </dev/null >/dev/null 2>&1 & )\n"
            "  while [ ! -s \"$HOME/pids/server\" ]; do sleep 0.02; done\n"
            "fi\n"
            "sleep 302 </dev/null >/dev/null 2>&1 & echo $! > \"$HOME/pids/job-$$\"\n"
            "nohup sleep 304 </dev/null >/dev/null 2>&1 & echo $! > \"$HOME/pids/nohup-$$\"\n"
            "( sleep 1; exec sleep 303 ) </dev/null >/dev/null 2>&1 & echo $! > \"$HOME/pids/late-$$\"\n";
        writeFile(dir.filePath(QStringLiteral(".profile")), profile);
        writeFile(dir.filePath(QStringLiteral(".zprofile")), profile);
        const QString agent = TestSupport::writeScript(
            dir.filePath(QStringLiteral("agent")),
            QStringLiteral("#!/bin/sh\nsleep 1.2\n"
                           "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m\","
                           "\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}}'\n"));
        const auto request = [&](qint64 conversation) {
            return AgentRunRequest{.prompt = QStringLiteral("hello"),
                                   .model = QStringLiteral("sonnet"),
                                   .effort = std::nullopt,
                                   .conversationId = {QStringLiteral("Conversation"), conversation},
                                   .workingDirectory = dir.filePath(QStringLiteral("project")),
                                   .resumedSessionId = std::nullopt,
                                   .binaryPath = agent};
        };
        {
            AgentScanner scanner;
            TestSupport::await(scanner.scan());
        }
        {
            auto log = std::make_shared<TranscriptLog>();
            ClaudeCodeShellRunner runner(RecordingTranscript::factory(log));
            TestSupport::await(runner.send(request(1)));
            EXPECT_EQ(log->calls.filter(QStringLiteral("message hi")).size(), 1);
            runner.shutdown();
        }
        {
            // Released as the app quits: no stop, the shell only loses its input.
            auto log = std::make_shared<TranscriptLog>();
            ClaudeCodeShellRunner runner(RecordingTranscript::factory(log));
            TestSupport::await(runner.send(request(2)));
        }
        TestSupport::await(ProbeProcess::run(agent, {}, QStringLiteral("probe")));
        ChildProcess::Options options{.program = QLatin1String(shell),
                                      .arguments = LoginShell::arguments(QStringLiteral("sleep 1.2")),
                                      .workingDirectory = LoginShell::startFolder(),
                                      .orphans = ChildProcess::Orphans::adopt};
        EXPECT_TRUE(TestSupport::await(ChildProcess::run(std::move(options))).succeeded());

        // Started once, by the first shell, and still the user's.
        QFile starts(dir.filePath(QStringLiteral("server-starts")));
        ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
        EXPECT_EQ(starts.readAll(), QByteArray("started\n"));
        const pid_t server = ProcessChecks::pidFrom(dir.filePath(QStringLiteral("pids/server")));
        EXPECT_TRUE(ProcessChecks::runs(server));
        // Every shell's jobs were sent their end; on a busy machine one may
        // take a moment to go.
        const QStringList pids = QDir(dir.filePath(QStringLiteral("pids"))).entryList(QDir::Files);
        EXPECT_GE(pids.filter(QStringLiteral("job-")).size(), 5) << pids.join(QLatin1Char(' ')).toStdString();
        EXPECT_GE(pids.filter(QStringLiteral("late-")).size(), 5)
            << pids.join(QLatin1Char(' ')).toStdString();
        for (const QString& name : pids) {
            const pid_t pid = ProcessChecks::pidFrom(dir.filePath(QStringLiteral("pids/") + name));
            if (name == QLatin1String("server"))
                continue;
            if (name.startsWith(QLatin1String("nohup-"))) {
                // It ignores the hang-up, as it would a terminal's.
                EXPECT_TRUE(ProcessChecks::runs(pid)) << name.toStdString();
                ::kill(pid, SIGKILL);
                continue;
            }
            EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::alive(pid); }, 20000))
                << name.toStdString();
        }
        ::kill(server, SIGKILL);
    }
}
