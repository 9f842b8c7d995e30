#pragma once

// Runs Cursor conversations over the Agent Client Protocol: one
// `cursor-agent acp` process per conversation (CursorAcpConnection). The
// runner opens or resumes the agent's session and selects model and effort
// (CursorSessionSetup), sends each prompt as one "session/prompt" request and
// turns the agent's session updates into transcript items while it waits
// (CursorUpdateIngestor).
//
// Everything runs on the thread that owns the runner (the main thread);
// operations interleave only where they await.

#include "runners/AgentRunner.h"
#include "runners/AgentRunnerTranscript.h"
#include "runners/TurnProcesses.h"

#include "support/PersistentIdentifier.h"

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

class CursorAcpConnection;
class CursorUpdateIngestor;

class CursorAcpRunner : public AgentRunner {
public:
    // `transcripts` makes a transcript writer (a transcript store actor): one
    // is kept for the runner's lifetime, so a tool group stays open across
    // prompts until an agent message closes it.
    explicit CursorAcpRunner(AgentRunnerTranscriptFactory transcripts);
    ~CursorAcpRunner() override;

    QCoro::Task<> send(AgentRunRequest request) override;
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override;
    QString takeEndNote(const PersistentIdentifier& conversationId) override;

private:
    QCoro::Task<> ensureConnection(PersistentIdentifier conversationId, QString binaryPath,
                                   QString workingDirectory, std::optional<QString> resumedSessionId);
    CursorAcpConnection* connection(const PersistentIdentifier& conversationId) const;
    AgentRunnerTranscript& itemActor();

    AgentRunnerTranscriptFactory m_transcripts;
    std::unique_ptr<AgentRunnerTranscript> m_itemActor;
    std::unique_ptr<CursorUpdateIngestor> m_ingestor;
    std::map<PersistentIdentifier, QPointer<CursorAcpConnection>> m_connections;
    ConversationTurns m_turnProcesses; // what each running turn started
};
