/*
 * Dispatches each event line by its type and turns it into awaited calls on the transcript, so
 * items are stored in the order of the lines. Tool calls are opened from assistant messages and
 * completed from either a tool result message or a tool end event, matched by call identifier. Two
 * values outlive a line: the last usage and the turn's error. Each assistant message sets or
 * clears the error, while one without usage leaves the earlier usage standing. Both must be reset
 * before a turn's first line, or the previous turn's values would leak into it.
 */
#include "runners/PiIngestion.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

using namespace AgentRunnerJson;

namespace {

// Whether an assistant message's blocks store anything: a text that is not
// empty, or a tool call.
bool saysAnything(const json& content) {
    for (const json& block : content) {
        const std::optional<QString> type = string(block, "type");
        if (type == QStringLiteral("toolCall") ||
            (type == QStringLiteral("text") && !string(block, "text").value_or(QString()).isEmpty()))
            return true;
    }
    return false;
}

} // namespace

// Opening and completing a call both convert the identifier here, so 7 in one event and "7" in the
// other give the same text. A null pointer gives none, which lets callers pass the result of a
// member lookup unchecked.
std::optional<QString> PiIngestion::idAsString(const json* value) {
    Z_TRACE();
    if (!value)
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get<std::string>());
    if (const std::optional<qint64> number = integer(*value))
        return QString::number(*number);
    return std::nullopt;
}

std::optional<QString> PiIngestion::extractToolResultText(const json* value) {
    Z_TRACE();
    // Only an object is handled here; its "text" is the fallback both when "content" is absent and
    // when no texts can be joined from it. A plain string or an array takes the last return.
    if (value && value->is_object()) {
        if (const json* content = objectArrayMember(*value, "content"))
            if (std::optional<QString> texts = joinedTexts(*content))
                return texts;
        return string(*value, "text");
    }
    return stringOrJoinedTexts(value);
}

QCoro::Task<> PiIngestion::ingestPiLine(QByteArray lineData, PersistentIdentifier conversationId,
                                        AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<json> event = parseObject(lineData);
    // A line that is not a JSON object is skipped without touching the turn's state.
    if (!event)
        co_return;
    const std::optional<QString> type = string(*event, "type");
    if (type == QStringLiteral("message_end")) {
        co_await ingestPiMessageEnd(*event, lineData, conversationId, itemActor);
    } else if (type == QStringLiteral("tool_execution_end")) {
        co_await ingestPiToolEnd(*event, conversationId, itemActor);
    } else if (type == QStringLiteral("compaction_start")) {
        co_await ingestPiCompactionStart(*event, lineData, conversationId, itemActor);
    } else if (type == QStringLiteral("auto_retry_start")) {
        // A retry is only logged and stores nothing. A number that is missing or not whole shows
        // as -1, for example "attempt=-1/3".
        const json* attempt = member(*event, "attempt");
        const json* maxAttempts = member(*event, "maxAttempts");
        const qint64 attemptNumber = attempt ? integer(*attempt).value_or(-1) : -1;
        const qint64 maxNumber = maxAttempts ? integer(*maxAttempts).value_or(-1) : -1;
        Z_LOG_DEBUG(QStringLiteral("auto_retry attempt=") + QString::number(attemptNumber) +
                    QLatin1Char('/') + QString::number(maxNumber) + QStringLiteral(" err=") +
                    string(*event, "errorMessage").value_or(QStringLiteral("?")));
    }
}

QCoro::Task<> PiIngestion::ingestPiMessageEnd(const json& event, QByteArray lineData,
                                              PersistentIdentifier conversationId,
                                              AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const json* message = objectMember(event, "message");
    if (!message)
        co_return;
    const std::optional<QString> role = string(*message, "role");
    // Other roles store nothing and leave the turn's error and usage as they are.
    if (role == QStringLiteral("toolResult"))
        co_await ingestPiToolResultMessage(*message, conversationId, itemActor);
    else if (role == QStringLiteral("assistant"))
        co_await ingestPiAssistantMessage(event, *message, lineData, conversationId, itemActor);
}

QCoro::Task<> PiIngestion::ingestPiAssistantMessage(const json& event, const json& message,
                                                    QByteArray lineData, PersistentIdentifier conversationId,
                                                    AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    // The turn's last assistant message decides: an error that a retry
    // answered is no failure of the turn.
    if (string(message, "stopReason") == QStringLiteral("error"))
        m_turnError = string(message, "errorMessage").value_or(QString());
    else
        m_turnError.reset();
    // The turn's error is settled above, before this and the following early returns, so even a
    // message without usable content sets or clears it.
    const json* content = objectArrayMember(message, "content");
    if (!content)
        co_return;
    // A failed request that pi will retry: nothing to show, nothing to count.
    if (content->empty() && string(message, "stopReason") == QStringLiteral("error"))
        co_return;
    const std::optional<QString> model = string(message, "model");
    // The response's own identifier is preferred and the event's stands in for it. The same value
    // goes with the texts and with the usage below, so both refer to one message; it may still be
    // none.
    std::optional<QString> messageId = string(message, "responseId");
    if (!messageId)
        messageId = string(event, "id");
    std::optional<TokenUsageSnapshot> snapshot;
    if (const json* usage = objectMember(message, "usage"))
        snapshot = TokenUsageSnapshot::fromPiUsage(*usage);
    if (snapshot)
        m_lastTurnUsageSnapshot = snapshot;
    // pi takes a connection that drops before the answer for an empty answer
    // and exits 0: a message that says nothing and counted nothing came from
    // no model.
    if (!snapshot && !saysAnything(*content))
        m_turnError = QStringLiteral("The model's answer was empty and counted no tokens: the connection to "
                                     "the provider may have dropped. Send the prompt again.");

    for (const json& block : *content) {
        // Each item keeps the JSON of its own block; the whole line stands in when the block
        // cannot be encoded.
        const QByteArray rawJSON = encode(block).value_or(lineData);
        const std::optional<QString> type = string(block, "type");
        if (type == QStringLiteral("text")) {
            const QString text = string(block, "text").value_or(QString());
            if (!text.isEmpty())
                co_await itemActor.appendAgentMessage(conversationId, rawJSON, text, model, messageId);
        } else if (type == QStringLiteral("toolCall")) {
            const std::optional<QString> name = string(block, "name");
            const std::optional<QString> callId = idAsString(member(block, "id"));
            // Completion finds a call by its identifier, so a call without one could never be
            // closed. Only this block is skipped; the message's other blocks are still stored.
            if (!name || !callId)
                continue;
            // The call stays open as running until completeCall reports a result under the same
            // identifier.
            co_await itemActor.appendToolInvocation(conversationId, rawJSON, *name, *name, *callId,
                                                    encodedObjectMember(block, "arguments"), std::nullopt,
                                                    ToolInvocationStatus::running);
        }
    }

    // Usage is applied after the loop, when the message's items have already been appended. A
    // message without usage ends here with its items stored.
    if (!snapshot)
        co_return;
    Z_LOG_DEBUG(QStringLiteral("usage total=") + QString::number(snapshot->totalProcessedTokens));
    co_await itemActor.applyAssistantTurnUsage(conversationId, messageId, *snapshot);
}

QCoro::Task<> PiIngestion::completeCall(const json& source, const char* resultKey,
                                        PersistentIdentifier conversationId,
                                        AgentRunnerTranscript& itemActor) {
    // Serves both completing events, which differ only in the key that holds the result: "content"
    // in a tool result message, "result" in a tool end event. When both arrive for one call, the
    // transcript is told twice with the same identifier.
    const std::optional<QString> callId = idAsString(member(source, "toolCallId"));
    if (!callId)
        co_return;
    co_await itemActor.completeToolInvocation(conversationId, *callId,
                                              extractToolResultText(member(source, resultKey)),
                                              boolean(source, "isError"));
}

QCoro::Task<> PiIngestion::ingestPiToolResultMessage(const json& message, PersistentIdentifier conversationId,
                                                     AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    co_await completeCall(message, "content", conversationId, itemActor);
}

QCoro::Task<> PiIngestion::ingestPiToolEnd(const json& event, PersistentIdentifier conversationId,
                                           AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    co_await completeCall(event, "result", conversationId, itemActor);
}

QCoro::Task<> PiIngestion::ingestPiCompactionStart(const json& event, QByteArray lineData,
                                                   PersistentIdentifier conversationId,
                                                   AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<QString> reason = string(event, "reason");
    // A reason of "manual" gives "Context compacted (manual)"; without a reason the brackets are
    // left out.
    const QString text = reason ? QStringLiteral("Context compacted (") + *reason + QLatin1Char(')')
                                : QStringLiteral("Context compacted");
    co_await itemActor.appendCompactionEvent(conversationId, lineData, text);
}

QCoro::Task<> PiIngestion::finalizeTurnUsage(PersistentIdentifier conversationId,
                                             AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    // The snapshot is taken out before the await, so a second call applies nothing, and a failure
    // while storing does not leave it behind for a later turn.
    std::optional<TokenUsageSnapshot> snapshot = std::exchange(m_lastTurnUsageSnapshot, std::nullopt);
    if (!snapshot)
        co_return;
    // The turn's figures go to the conversation alone: each message already
    // carries its own, and an earlier message must not take a later one's.
    co_await itemActor.applyAssistantTurnUsage(conversationId, std::nullopt, *snapshot);
}
