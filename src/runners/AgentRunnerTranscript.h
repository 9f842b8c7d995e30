#pragma once

// The store writes of one turn: the transcript store actor's operations that
// the runners call, and the conversation store actor's session identifier.
// One instance stands for one transcript store actor, so the tool group that
// it holds open lives as long as the instance.

#include "model/AgentType.h"
#include "model/TokenUsageSnapshot.h"
#include "model/ToolInvocation.h"
#include "support/PersistentIdentifier.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Persistence;
class AgentRunnerTranscript;

// Makes the writer of one turn (a new transcript store actor each time).
using AgentRunnerTranscriptFactory = std::function<std::unique_ptr<AgentRunnerTranscript>()>;

class AgentRunnerTranscript {
public:
    virtual ~AgentRunnerTranscript() = default;

    // Writers over the object store: each one a new transcript store actor.
    static AgentRunnerTranscriptFactory overStore(std::shared_ptr<Persistence> modelContainer);

    virtual QCoro::Task<> appendUserPrompt(PersistentIdentifier conversationId, QString prompt,
                                           AgentType agent) = 0;
    virtual QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON,
                                             QString text, std::optional<QString> agentModel,
                                             std::optional<QString> providerMessageId) = 0;
    virtual QCoro::Task<> appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON,
                                               QString text, QString toolName, QString toolCallId,
                                               std::optional<QByteArray> input, std::optional<QString> output,
                                               ToolInvocationStatus status) = 0;
    virtual QCoro::Task<> completeToolInvocation(PersistentIdentifier conversationId, QString toolCallId,
                                                 std::optional<QString> output, bool failed) = 0;
    virtual QCoro::Task<> appendCompactionEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                                QString text) = 0;
    virtual QCoro::Task<> appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                             QString text) = 0;
    virtual QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                                  std::optional<QString> providerMessageId,
                                                  TokenUsageSnapshot snapshot) = 0;
    virtual QCoro::Task<> applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens) = 0;
    // The conversation store actor's: the agent's session or thread identifier.
    virtual QCoro::Task<> updateResumedSessionId(PersistentIdentifier conversationId, QString sessionId) = 0;
};
