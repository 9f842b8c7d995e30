#pragma once

// Runs the Claude Code CLI turn by turn in the conversation's login shell.

#include "runners/ClaudeCodeIngestion.h"
#include "runners/ShellSessionRunner.h"

class ClaudeCodeShellRunner : public ShellSessionRunner {
public:
    explicit ClaudeCodeShellRunner(AgentRunnerTranscriptFactory transcripts);

    const ClaudeCodeIngestion& ingestion() const { return m_ingestion; }

    // "session_id", else "thread_id", of the line's JSON object.
    static std::optional<QString> sessionIdOf(const QByteArray& line);

protected:
    std::optional<QString> parseSessionId(const QByteArray& line) const override;
    QCoro::Task<> ingestLine(QByteArray line, PersistentIdentifier conversationId,
                             AgentRunnerTranscript& itemActor) override;
    void prepareTurn() override { m_ingestion.resetTurn(); }
    std::optional<QString> takeTurnError() override { return m_ingestion.takeTurnError(); }
    bool isSessionNotFound(const QString& text) const override;

private:
    ClaudeCodeIngestion m_ingestion;
};
