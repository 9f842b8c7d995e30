/*
 * Implements the transcript interface over the object store by handing each write to a store
 * actor. overStore() returns a factory, and each call of it makes a writer with its own item
 * actor, which then serves that writer's item operations. The session identifier is the exception:
 * it goes through a conversation actor made for that one call. Each method waits for the actor's
 * task, so a caller that awaits it resumes after the actor is done, and an exception from the
 * actor reaches that caller.
 */
#include "runners/AgentRunnerTranscript.h"

#include "model/ConversationItemModelActor.h"
#include "model/ConversationModelActor.h"
#include "support/Log.h"

namespace {

// One transcript store actor, and a conversation store actor made when the
// session identifier is to be stored.
class StoreTranscript final : public AgentRunnerTranscript {
public:
    // The pointer is copied for the first member and then moved into the second. This relies on
    // m_modelContainer being declared before m_items, since members are initialised in the order
    // of their declaration.
    explicit StoreTranscript(std::shared_ptr<Persistence> modelContainer)
        : m_modelContainer(modelContainer), m_items(std::move(modelContainer)) {}

    // As in the methods below, the arguments are held by value in the coroutine's frame while the
    // actor works. The writer itself must stay alive until the task ends, because m_items belongs
    // to it.
    QCoro::Task<> appendUserPrompt(PersistentIdentifier conversationId, QString prompt,
                                   AgentType agent) override {
        co_await m_items.appendUserPrompt(conversationId, std::move(prompt), agent);
    }
    QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId) override {
        co_await m_items.appendAgentMessage(conversationId, std::move(rawJSON), std::move(text),
                                            std::move(agentModel), std::move(providerMessageId));
    }
    QCoro::Task<> appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status) override {
        co_await m_items.appendToolInvocation(conversationId, std::move(rawJSON), std::move(text),
                                              std::move(toolName), std::move(toolCallId), std::move(input),
                                              std::move(output), status);
    }
    QCoro::Task<> completeToolInvocation(PersistentIdentifier conversationId, QString toolCallId,
                                         std::optional<QString> output, bool failed) override {
        co_await m_items.completeToolInvocation(conversationId, std::move(toolCallId), std::move(output),
                                                failed);
    }
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                        QString text) override {
        co_await m_items.appendCompactionEvent(conversationId, std::move(rawJSON), std::move(text));
    }
    QCoro::Task<> appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                     QString text) override {
        co_await m_items.appendFailureEvent(conversationId, std::move(rawJSON), std::move(text));
    }
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                          std::optional<QString> providerMessageId,
                                          TokenUsageSnapshot snapshot) override {
        co_await m_items.applyAssistantTurnUsage(conversationId, std::move(providerMessageId), snapshot);
    }
    QCoro::Task<> applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens) override {
        co_await m_items.applyContextWindow(conversationId, maxTokens);
    }
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier conversationId, QString sessionId) override {
        // Lives in the coroutine's frame, so it lasts until the update has finished.
        ConversationModelActor conversations(m_modelContainer);
        co_await conversations.updateResumedSessionId(conversationId, std::move(sessionId));
    }

private:
    // Keep this above m_items: in the other order the constructor would copy from a pointer that
    // had already been moved away.
    std::shared_ptr<Persistence> m_modelContainer;
    ConversationItemModelActor m_items;
};

} // namespace

AgentRunnerTranscriptFactory AgentRunnerTranscript::overStore(std::shared_ptr<Persistence> modelContainer) {
    Z_TRACE();
    // The lambda holds its own share of the container, so the container lives at least as long as
    // the factory or a copy of it, whatever the caller does with its pointer.
    return [modelContainer]() -> std::unique_ptr<AgentRunnerTranscript> {
        return std::make_unique<StoreTranscript>(modelContainer);
    };
}
