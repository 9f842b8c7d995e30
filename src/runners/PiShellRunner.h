/*
 * Declares a shell session runner that owns one ingestion for its whole life and forwards the
 * turn's hooks to it, so per-turn state lives in the ingestion alone.
 */
#pragma once

// Runs the pi CLI turn by turn in the conversation's login shell.

#include "runners/PiIngestion.h"
#include "runners/ShellSessionRunner.h"

class PiShellRunner : public ShellSessionRunner {
public:
    explicit PiShellRunner(AgentRunnerTranscriptFactory transcripts);

    // Read-only: the last usage can be looked at, but taking the error needs the hook below.
    const PiIngestion& ingestion() const { return m_ingestion; }

    // The "id" of a {"type":"session"} line.
    static std::optional<QString> sessionIdOf(const QByteArray& line);

protected:
    std::optional<QString> parseSessionId(const QByteArray& line) const override;
    QCoro::Task<> ingestLine(QByteArray line, PersistentIdentifier conversationId,
                             AgentRunnerTranscript& itemActor) override;
    void prepareTurn() override;
    QCoro::Task<> finishTurn(PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor) override;
    // Taking the error clears it, so a second call in the same turn gives none.
    std::optional<QString> takeTurnError() override { return m_ingestion.takeTurnError(); }
    bool isSessionNotFound(const QString& text) const override;

private:
    PiIngestion m_ingestion;
};
