#pragma once

// A transcript writer that notes which tool calls it opened as running and
// has not seen completed, so that a stopped run can close them: an agent
// that is stopped never reports the end of the call it was running. It also
// notes whose prompts it stored, so that a run that failed before storing
// its prompt can hand the prompt back.

#include "runners/AgentRunnerTranscript.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

class TrackedTranscript final : public AgentRunnerTranscript {
public:
    // Running tool calls by conversation, shared by every writer of a factory.
    using OpenCalls = QHash<PersistentIdentifier, QSet<QString>>;
    // Conversations whose prompt was stored (the owner clears one as its run starts).
    using StoredPrompts = QSet<PersistentIdentifier>;

    // The factory's writers, each noting into `open` and `stored`.
    static AgentRunnerTranscriptFactory tracking(AgentRunnerTranscriptFactory inner,
                                                 std::shared_ptr<OpenCalls> open,
                                                 std::shared_ptr<StoredPrompts> stored);

    TrackedTranscript(std::unique_ptr<AgentRunnerTranscript> inner, std::shared_ptr<OpenCalls> open,
                      std::shared_ptr<StoredPrompts> stored);

    QCoro::Task<> appendUserPrompt(PersistentIdentifier conversationId, QString prompt,
                                   AgentType agent) override;
    QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId) override;
    QCoro::Task<> appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status) override;
    QCoro::Task<> completeToolInvocation(PersistentIdentifier conversationId, QString toolCallId,
                                         std::optional<QString> output, bool failed) override;
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                        QString text) override;
    QCoro::Task<> appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                     QString text) override;
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                          std::optional<QString> providerMessageId,
                                          TokenUsageSnapshot snapshot) override;
    QCoro::Task<> applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens) override;
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier conversationId, QString sessionId) override;

private:
    std::unique_ptr<AgentRunnerTranscript> m_inner;
    std::shared_ptr<OpenCalls> m_open;
    std::shared_ptr<StoredPrompts> m_stored;
};
