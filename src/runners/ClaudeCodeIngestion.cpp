#include "runners/ClaudeCodeIngestion.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

using namespace AgentRunnerJson;

std::optional<QString> ClaudeCodeIngestion::extractToolResultText(const json* content) {
    Z_TRACE();
    return stringOrJoinedTexts(content);
}

QCoro::Task<> ClaudeCodeIngestion::ingestClaudeLine(QByteArray lineData, PersistentIdentifier conversationId,
                                                    AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<json> line = parseObject(lineData);
    if (!line)
        co_return;
    const std::optional<QString> type = string(*line, "type");
    if (!type)
        co_return;
    if (*type == u"system") {
        co_await ingestClaudeSystemLine(*line, lineData, conversationId, itemActor);
        co_return;
    }
    if (*type == u"result") {
        co_await ingestClaudeResultLine(*line, conversationId, itemActor);
        co_return;
    }
    const json* message = objectMember(*line, "message");
    if (!message)
        co_return;
    if (*type == u"user")
        co_await ingestClaudeUserMessage(*message, conversationId, itemActor);
    else if (*type == u"assistant")
        co_await ingestClaudeAssistantMessage(*message, lineData, conversationId, itemActor);
}

QCoro::Task<> ClaudeCodeIngestion::ingestClaudeSystemLine(const json& line, QByteArray lineData,
                                                          PersistentIdentifier conversationId,
                                                          AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<QString> subtype = string(line, "subtype");
    Z_LOG_DEBUG(QStringLiteral("system line subtype=") + subtype.value_or(QStringLiteral("nil")));
    if (subtype != QStringLiteral("compact_boundary"))
        co_return;
    std::optional<QString> trigger;
    if (const auto* metadata = objectMember(line, "compact_metadata"))
        trigger = string(*metadata, "trigger");
    const QString text = trigger ? QStringLiteral("Context compacted (") + *trigger + QLatin1Char(')')
                                 : QStringLiteral("Context compacted");
    co_await itemActor.appendCompactionEvent(conversationId, lineData, text);
}

QCoro::Task<> ClaudeCodeIngestion::ingestClaudeResultLine(const json& line,
                                                          PersistentIdentifier conversationId,
                                                          AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    // A failed turn ends with an error result; the turn fails with its text.
    m_turnError.reset();
    if (boolean(line, "is_error")) {
        std::optional<QString> text = string(line, "result");
        if (!text || text->trimmed().isEmpty())
            if (const json* errors = member(line, "errors"); errors && errors->is_array()) {
                QStringList pieces;
                for (const json& error : *errors)
                    if (error.is_string())
                        pieces << QString::fromStdString(error.get<std::string>());
                if (!pieces.isEmpty())
                    text = pieces.join(QLatin1Char('\n'));
            }
        m_turnError = text.value_or(QString());
    }
    const std::optional<qint64> window = TokenUsageSnapshot::claudeContextWindow(member(line, "modelUsage"));
    if (!window) {
        Z_LOG_DEBUG(QStringLiteral("result line without a context window"));
        co_return;
    }
    m_lastKnownContextWindow = window;
    co_await itemActor.applyContextWindow(conversationId, *window);
}

QCoro::Task<> ClaudeCodeIngestion::ingestClaudeUserMessage(const json& message,
                                                           PersistentIdentifier conversationId,
                                                           AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const json* content = objectArrayMember(message, "content");
    if (!content)
        co_return;
    for (const json& block : *content) {
        if (string(block, "type") != QStringLiteral("tool_result"))
            continue;
        const std::optional<QString> callId = string(block, "tool_use_id");
        if (!callId)
            continue;
        co_await itemActor.completeToolInvocation(conversationId, *callId,
                                                  extractToolResultText(member(block, "content")),
                                                  boolean(block, "is_error"));
    }
}

QCoro::Task<> ClaudeCodeIngestion::ingestClaudeAssistantMessage(const json& message, QByteArray lineData,
                                                                PersistentIdentifier conversationId,
                                                                AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const json* content = objectArrayMember(message, "content");
    if (!content)
        co_return;
    const std::optional<QString> model = string(message, "model");
    const std::optional<QString> messageId = string(message, "id");
    std::optional<TokenUsageSnapshot> snapshot;
    if (const json* usage = objectMember(message, "usage"))
        snapshot = TokenUsageSnapshot::fromClaudeUsage(*usage, m_lastKnownContextWindow);

    for (const json& block : *content) {
        const QByteArray rawJSON = encode(block).value_or(lineData);
        const std::optional<QString> type = string(block, "type");
        if (type == QStringLiteral("text")) {
            co_await itemActor.appendAgentMessage(
                conversationId, rawJSON, string(block, "text").value_or(QString()), model, messageId);
        } else if (type == QStringLiteral("tool_use")) {
            const std::optional<QString> name = string(block, "name");
            const std::optional<QString> callId = string(block, "id");
            if (!name || !callId)
                continue;
            co_await itemActor.appendToolInvocation(conversationId, rawJSON, *name, *name, *callId,
                                                    encodedObjectMember(block, "input"), std::nullopt,
                                                    ToolInvocationStatus::running);
        }
    }

    if (!snapshot) {
        Z_LOG_DEBUG(QStringLiteral("no usage in assistant message id=") +
                    messageId.value_or(QStringLiteral("nil")));
        co_return;
    }
    Z_LOG_DEBUG(QStringLiteral("usage total=") + QString::number(snapshot->totalProcessedTokens));
    co_await itemActor.applyAssistantTurnUsage(conversationId, messageId, *snapshot);
}
