/*
 * Wraps a transcript writer and passes each call on to it, noting on the way which prompts were
 * stored and which tool calls are still running. The notes live in two sets shared by the writers
 * of one factory and its owner, so they outlast a single writer. They carry no lock, so writers
 * and owner must use them from one thread. Opening notes are made after the wrapped writer has
 * finished, closing notes before it starts; both orders matter.
 */
#include "runners/TrackedTranscript.h"

AgentRunnerTranscriptFactory TrackedTranscript::tracking(AgentRunnerTranscriptFactory inner,
                                                         std::shared_ptr<OpenCalls> open,
                                                         std::shared_ptr<StoredPrompts> stored) {
    // An empty factory stays empty, so a caller can still test for it; a wrapper around it would
    // look set and fail on its first call.
    if (!inner)
        return {};
    // Each call makes a fresh inner writer, but the captured pointers are the same, so what one
    // writer opens another can complete.
    return [inner, open, stored]() -> std::unique_ptr<AgentRunnerTranscript> {
        return std::make_unique<TrackedTranscript>(inner(), open, stored);
    };
}

TrackedTranscript::TrackedTranscript(std::unique_ptr<AgentRunnerTranscript> inner,
                                     std::shared_ptr<OpenCalls> open, std::shared_ptr<StoredPrompts> stored)
    : m_inner(std::move(inner)), m_open(std::move(open)), m_stored(std::move(stored)) {}

QCoro::Task<> TrackedTranscript::appendUserPrompt(PersistentIdentifier conversationId, QString prompt,
                                                  AgentType agent) {
    // Held in the coroutine's own frame: after the await only this local is touched, so the note
    // does not depend on the writer still existing.
    const std::shared_ptr<StoredPrompts> stored = m_stored;
    co_await m_inner->appendUserPrompt(conversationId, std::move(prompt), agent);
    // Reached only when the store returned. If it throws, the conversation stays out of the set
    // and its prompt counts as not stored.
    stored->insert(conversationId);
}

QCoro::Task<> TrackedTranscript::appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON,
                                                    QString text, std::optional<QString> agentModel,
                                                    std::optional<QString> providerMessageId) {
    co_await m_inner->appendAgentMessage(conversationId, std::move(rawJSON), std::move(text),
                                         std::move(agentModel), std::move(providerMessageId));
}

QCoro::Task<> TrackedTranscript::appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON,
                                                      QString text, QString toolName, QString toolCallId,
                                                      std::optional<QByteArray> input,
                                                      std::optional<QString> output,
                                                      ToolInvocationStatus status) {
    const std::shared_ptr<OpenCalls> open = m_open;
    // Copied because `toolCallId` is moved into the call below and no longer holds the identifier
    // when it is noted.
    const QString id = toolCallId;
    co_await m_inner->appendToolInvocation(conversationId, std::move(rawJSON), std::move(text),
                                           std::move(toolName), std::move(toolCallId), std::move(input),
                                           std::move(output), status);
    // A call stored with another status needs no closing later. As with the prompt, a failed store
    // leaves no note.
    if (status == ToolInvocationStatus::running)
        (*open)[conversationId].insert(id);
}

QCoro::Task<> TrackedTranscript::completeToolInvocation(PersistentIdentifier conversationId,
                                                        QString toolCallId, std::optional<QString> output,
                                                        bool failed) {
    const std::shared_ptr<OpenCalls> open = m_open;
    // Taken out before the await: while the completion is being stored the call no longer counts
    // as open, so a stop in that time does not find it to close again. An unknown conversation or
    // call changes nothing.
    if (auto it = open->find(conversationId); it != open->end()) {
        it->remove(toolCallId);
        // Drops the conversation with its last open call, so finished conversations do not pile up
        // in the hash.
        if (it->isEmpty())
            open->erase(it);
    }
    co_await m_inner->completeToolInvocation(conversationId, std::move(toolCallId), std::move(output),
                                             failed);
}

QCoro::Task<> TrackedTranscript::appendCompactionEvent(PersistentIdentifier conversationId,
                                                       QByteArray rawJSON, QString text) {
    co_await m_inner->appendCompactionEvent(conversationId, std::move(rawJSON), std::move(text));
}

QCoro::Task<> TrackedTranscript::appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                                    QString text) {
    co_await m_inner->appendFailureEvent(conversationId, std::move(rawJSON), std::move(text));
}

QCoro::Task<> TrackedTranscript::applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                                         std::optional<QString> providerMessageId,
                                                         TokenUsageSnapshot snapshot) {
    co_await m_inner->applyAssistantTurnUsage(conversationId, std::move(providerMessageId), snapshot);
}

QCoro::Task<> TrackedTranscript::applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens) {
    co_await m_inner->applyContextWindow(conversationId, maxTokens);
}

QCoro::Task<> TrackedTranscript::updateResumedSessionId(PersistentIdentifier conversationId,
                                                        QString sessionId) {
    co_await m_inner->updateResumedSessionId(conversationId, std::move(sessionId));
}
