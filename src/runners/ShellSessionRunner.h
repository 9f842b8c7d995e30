#pragma once

// A runner that keeps one interactive login shell per conversation and runs
// the agent inside it turn by turn: the command line goes to the shell's
// standard input, the agent's JSON lines come back on its standard output
// until the turn's end sentinel. The Claude Code and pi runners differ only
// in the command line, the session line and the ingestion of a line.

#include "model/AgentType.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerTranscript.h"
#include "runners/JsonRpcLines.h"
#include "runners/TurnProcesses.h"
#include "support/Awaiters.h"
#include "support/LoginShell.h"
#include "support/ProcessTree.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QProcess;
class StderrCollector;

class ShellSessionRunner : public AgentRunner {
public:
    ~ShellSessionRunner() override;

    QCoro::Task<> send(AgentRunRequest request) override;
    // Ends the shell; the identifier is not looked at (one runner, one conversation).
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override;
    // Ends the shell, and everything a turn still running had started,
    // whatever group or session it moved to; what earlier turns left running
    // on purpose stays.
    void shutdown();
    QString takeEndNote(const PersistentIdentifier& conversationId) override;

    AgentType kind() const { return m_kind; }
    const QString& shellPath() const { return m_shellPath; }
    bool isSending() const { return m_isSending; }
    // The session the agent reported during this runner's lifetime.
    const std::optional<QString>& resumedSessionId() const { return m_resumedSessionId; }
    // The shell's process (and process group) id, 0 without a shell.
    qint64 shellProcessId() const;

    // SIGTERM (the shell: SIGHUP), then SIGKILL after this long.
    static constexpr int terminationGraceMs = 1000;

protected:
    ShellSessionRunner(AgentType kind, AgentRunnerTranscriptFactory transcripts);

    // The session identifier that the first line of a turn carries, if any.
    virtual std::optional<QString> parseSessionId(const QByteArray& line) const = 0;
    // Stores what one output line says, through the turn's transcript writer.
    virtual QCoro::Task<> ingestLine(QByteArray line, PersistentIdentifier conversationId,
                                     AgentRunnerTranscript& itemActor) = 0;
    // Before the prompt is stored.
    virtual void prepareTurn() {}
    // After the turn's last line.
    virtual QCoro::Task<> finishTurn(PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor);
    // The error the agent reported for the turn (its text, possibly empty), if any.
    virtual std::optional<QString> takeTurnError() { return std::nullopt; }
    // Whether the agent's error says that the session to resume is gone.
    virtual bool isSessionNotFound(const QString&) const { return false; }
    // Whether every answer of the agent's is stored as its lines stream in,
    // so that a turn that stored none, and reported no error, failed.
    virtual bool storesEveryAnswer() const { return true; }

private:
    QCoro::Task<> runTurn(AgentRunRequest request);
    QCoro::Task<> ensureShell(QString workingDirectory);
    // Where the agent said the resumed session is gone: the next turn starts anew.
    QCoro::Task<> forgetSessionIfGone(std::optional<QString> session, QString said,
                                      PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor);
    QCoro::Task<> startShell(QString workingDirectory);
    // How a shell's start went: ready, or its start-up files did not finish
    // within the bound, or ended it first (`ending`), with what they printed.
    struct ShellStart {
        enum How { ready, timedOut, ended, stopped } how = ready;
        QString ending;
        QByteArray printed;
    };
    QCoro::Task<ShellStart> launchShell(QString workingDirectory, bool interactive);
    void writeStdin(const QString& text);
    // The next line of the shell's output, or none at its end.
    QCoro::Task<std::optional<QByteArray>> readLineData();
    void wakeReader();
    // Ends a shell that never got past its start-up files, and what they
    // leave in its session until it has gone.
    static void endUnready(QProcess& process);
    // Ends the running turn: normally, what it left running stays; else
    // everything it started is ended, and the end note says what.
    void endTurn(bool normally);
    // How the shell, which has ended, ended: "The agent's shell exited with status 1".
    QString shellEnding() const;

    const AgentType m_kind;
    const AgentRunnerTranscriptFactory m_transcripts;
    const QString m_shellPath;
    bool m_isSending = false;
    QProcess* m_process = nullptr;
    std::unique_ptr<TurnProcesses> m_turn; // the turn running, told by its mark
    QString m_endNote;                     // what the last turn's end ended
    std::shared_ptr<StderrCollector> m_stderrCollector;
    JsonRpcLines m_lines; // output not yet cut into lines
    std::optional<QString> m_resumedSessionId;
    std::optional<Awaiters::OneShot<>> m_outputWaiter; // a read waiting for output
    // How commands reach the shell, and when its start-up files were done.
    std::optional<ProcessTree::Member> m_shell;
    std::optional<LoginShell::Session> m_session;
    std::optional<quint64> m_openedAt;
    // Why the shell runs not interactive, for the next turn to say once.
    QString m_startUpNote;
    quint64 m_shutdowns = 0; // stops so far: one while a turn starts its shell ends it
};
