#include "runners/ClaudeCodeIngestion.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

using namespace AgentRunnerJson;

namespace {

qint64 count(const json& usage, const char* key) {
    const json* value = member(usage, key);
    return value ? integer(*value).value_or(0) : 0;
}

// Adds without overflow; false when the sum would not fit.
bool addTo(qint64& sum, qint64 value) {
    return !__builtin_add_overflow(sum, value, &sum);
}

} // namespace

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
    if (*type == u"assistant" && boolean(*line, "is_api_error_message")) {
        // The CLI's own words for a failed request, dressed as a message: they
        // are the turn's error (its result line repeats them), not the model's.
        const json* content = objectArrayMember(*message, "content");
        m_turnError = (content ? joinedTexts(*content) : std::nullopt).value_or(QString());
        co_return;
    }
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
    std::vector<TurnMessage> messages = std::exchange(m_turnMessages, {});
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
    if (window)
        m_lastKnownContextWindow = window;
    else
        Z_LOG_DEBUG(QStringLiteral("result line without a context window"));
    const std::optional<TokenUsageSnapshot> lastMessageUsage =
        turnOutputUsage(messages, objectMember(line, "usage"), m_lastKnownContextWindow);
    if (window)
        co_await itemActor.applyContextWindow(conversationId, *window);
    if (lastMessageUsage)
        co_await itemActor.applyAssistantTurnUsage(conversationId, messages.back().id, *lastMessageUsage);
}

void ClaudeCodeIngestion::rememberTurnMessage(const std::optional<QString>& id, const json& usage) {
    const TurnMessage message{id, count(usage, "input_tokens"), count(usage, "output_tokens"),
                              count(usage, "cache_creation_input_tokens"),
                              count(usage, "cache_read_input_tokens")};
    // A message comes as one line per content block, each with its usage.
    if (id && !m_turnMessages.empty() && m_turnMessages.back().id == id)
        m_turnMessages.back() = message;
    else
        m_turnMessages.push_back(message);
}

std::optional<TokenUsageSnapshot>
ClaudeCodeIngestion::turnOutputUsage(const std::vector<TurnMessage>& messages, const json* resultUsage,
                                     std::optional<qint64> contextWindow) {
    Z_TRACE();
    // An assistant line carries its message's usage as it stood when the
    // message began (one output token); the result line has the turn's
    // final counts, summed over its requests. The result speaks for these
    // messages only when its input counts are exactly theirs (a retried or
    // cut-off request is counted there but shown nowhere); then the turn's
    // output less what the earlier messages reported is the last message's.
    if (!resultUsage || messages.empty())
        return std::nullopt;
    qint64 input = 0;
    qint64 cacheCreation = 0;
    qint64 cacheRead = 0;
    qint64 earlierOutput = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TurnMessage& message = messages[i];
        if (!addTo(input, message.input) || !addTo(cacheCreation, message.cacheCreation) ||
            !addTo(cacheRead, message.cacheRead) ||
            (i + 1 < messages.size() && !addTo(earlierOutput, message.output)))
            return std::nullopt;
    }
    if (input != count(*resultUsage, "input_tokens") ||
        cacheCreation != count(*resultUsage, "cache_creation_input_tokens") ||
        cacheRead != count(*resultUsage, "cache_read_input_tokens")) {
        Z_LOG_DEBUG(QStringLiteral("result usage counts other requests; output counts kept"));
        return std::nullopt;
    }
    const TurnMessage& last = messages.back();
    qint64 output = 0;
    if (__builtin_sub_overflow(count(*resultUsage, "output_tokens"), earlierOutput, &output) ||
        output <= last.output)
        return std::nullopt;
    Z_LOG_DEBUG(QStringLiteral("result output=") + QString::number(output) + QStringLiteral(" for id=") +
                last.id.value_or(QStringLiteral("nil")));
    const json usage = {{"input_tokens", last.input},
                        {"output_tokens", output},
                        {"cache_creation_input_tokens", last.cacheCreation},
                        {"cache_read_input_tokens", last.cacheRead}};
    return TokenUsageSnapshot::fromClaudeUsage(usage, contextWindow);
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
    if (const json* usage = objectMember(message, "usage")) {
        snapshot = TokenUsageSnapshot::fromClaudeUsage(*usage, m_lastKnownContextWindow);
        if (snapshot)
            rememberTurnMessage(messageId, *usage);
    }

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
