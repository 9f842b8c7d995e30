/*
 * Gives a test its own folder with a home, a project and an agent script, and points HOME and
 * SHELL there while the test runs. A test writes the script of turn n before sending; the agent
 * counts its runs in a file, plays the script with that number and leaves its arguments for
 * agentArguments to decode. The count belongs to the folder, so several runners in one test share
 * the numbering, in the order in which their agents start.
 */
#pragma once

// Shell runners against a stand-in agent: a script that records its
// arguments and plays, turn by turn, what the test gives it. The shell is
// real (bash or zsh), started with a temporary HOME whose start-up files
// print noise.

#include "RecordingTranscript.h"
#include "TestSupport.h"
#include "runners/AgentRunRequest.h"
#include "support/LoginShell.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

class ShellRunnerFixture : public ::testing::TestWithParam<QString> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Saved before anything is changed, for TearDown to put back.
        m_savedHome = qgetenv("HOME");
        m_savedShell = qgetenv("SHELL");
        const QString shell = QStandardPaths::findExecutable(GetParam());
        ASSERT_FALSE(shell.isEmpty()) << "missing shell " << GetParam().toStdString();
        qputenv("SHELL", shell.toUtf8());
        const QString home = path(QStringLiteral("home"));
        QDir().mkpath(home);
        QDir().mkpath(path(QStringLiteral("project")));
        // The second line is valid JSON with a session id: a runner that mistook start-up output
        // for the agent's would report the session "from-profile".
        const QByteArray noise =
            "echo profile noise\necho '{\"session_id\":\"from-profile\",\"type\":\"system\"}'\n";
        // A bash login shell reads the first file and an interactive zsh the second, so the same
        // noise meets either shell.
        for (const char* file : {".bash_profile", ".zshrc"})
            writeFile(home + QLatin1Char('/') + QLatin1String(file), noise);
        qputenv("HOME", home.toUtf8());
        // The space in the name catches a command line that does not quote the path. Arguments are
        // stored as base64, one per line, so line breaks inside them survive. The turn's script is
        // sourced, not run as a child: it can use $D, and its "exit 3" or "kill -9 $$" ends the
        // agent itself. Without a script for the turn, the agent prints nothing and exits with
        // status 0.
        m_agent = TestSupport::writeScript(
            path(QStringLiteral("my agent")),
            QStringLiteral(
                "#!/bin/sh\n"
                "D=%1\n"
                "n=$(cat \"$D/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$D/count\"\n"
                "for a in \"$@\"; do printf '%s' \"$a\" | base64 -w0; echo; done > \"$D/args-$n\"\n"
                "[ -f \"$D/turn-$n.sh\" ] && . \"$D/turn-$n.sh\"\n"
                "exit 0\n")
                .arg(m_dir.path()));
    }

    void TearDown() override {
        qputenv("HOME", m_savedHome);
        qputenv("SHELL", m_savedShell);
    }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    static void writeFile(const QString& file, const QByteArray& content) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    // What the stand-in agent does on its n-th run (a piece of sh).
    void playTurn(int n, const QByteArray& script) {
        // Runs count from 1, and a script must be in place before the agent's n-th start.
        writeFile(path(QStringLiteral("turn-%1.sh").arg(n)), script);
    }
    // A turn that prints the lines of a file.
    void playFile(int n, const QString& file) {
        playTurn(n, "cat " + LoginShell::quote(file).toUtf8() + "\n");
    }

    // The arguments the agent got on its n-th run.
    QStringList agentArguments(int n) const {
        QFile f(path(QStringLiteral("args-%1").arg(n)));
        // No file means that the agent has not got that far, so tests also use an empty list as
        // the sign that run n has not started.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList arguments;
        // Skips the empty piece after the last line break. An argument that is itself empty
        // encodes to a blank line and is left out too.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty())
                arguments << QString::fromUtf8(QByteArray::fromBase64(line));
        return arguments;
    }

    AgentRunRequest request(const QString& prompt, qint64 conversation = 1) const {
        return AgentRunRequest{.prompt = prompt,
                               .model = QStringLiteral("sonnet"),
                               .effort = std::nullopt,
                               .conversationId = {QStringLiteral("Conversation"), conversation},
                               .workingDirectory = path(QStringLiteral("project")),
                               .resumedSessionId = std::nullopt,
                               .binaryPath = m_agent};
    }

    static bool groupAlive(qint64 groupId) {
        // Signal 0 only probes, and a negative id addresses the whole group. Any error but ESRCH,
        // such as EPERM, still means that the group exists. The check for a positive id matters
        // because 0 would address the test's own group.
        return groupId > 0 && (::kill(-pid_t(groupId), 0) == 0 || errno != ESRCH);
    }

    QTemporaryDir m_dir;
    QString m_agent;
    QByteArray m_savedHome;
    QByteArray m_savedShell;
};

// The names are looked up on PATH in SetUp, and a shell that is not installed fails its tests
// instead of skipping them.
#define ZORVAN_SHELLS ::testing::Values(QStringLiteral("bash"), QStringLiteral("zsh"))
