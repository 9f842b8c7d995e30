/*
 * Turns Claude Code's output, one JSON line at a time, into calls on a transcript: messages, tool
 * calls and their results, retry and compaction notices, and token usage. Each line is parsed and
 * sent on by its "type", and what does not parse or match is dropped without an error. Token
 * counts gather in m_turnMessages as stream events and assistant lines arrive, and the result line
 * takes them all out, settles the last open output count and so ends the turn. Lines must
 * therefore come in the order they were printed, each one awaited before the next.
 */
#include "runners/ClaudeCodeIngestion.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

using namespace AgentRunnerJson;

namespace {

// A count that is absent or not an integer reads as 0, so a result line that leaves out a cache
// count still matches messages that had none.
qint64 count(const json& usage, const char* key) {
    const json* value = member(usage, key);
    return value ? integer(*value).value_or(0) : 0;
}

// Adds without overflow; false when the sum would not fit.
bool addTo(qint64& sum, qint64 value) {
    // The builtin stores the wrapped value even when it overflows, so after false the sum is
    // spoilt and must be dropped.
    return !__builtin_add_overflow(sum, value, &sum);
}

} // namespace

// The content is null when the block has none, and is passed on as it is.
std::optional<QString> ClaudeCodeIngestion::extractToolResultText(const json* content) {
    Z_TRACE();
    return stringOrJoinedTexts(content);
}

// The line and the id are taken by value, so they live in the coroutine's frame across each
// suspension. The transcript is held by reference and must outlive the task.
QCoro::Task<> ClaudeCodeIngestion::ingestClaudeLine(QByteArray lineData, PersistentIdentifier conversationId,
                                                    AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<json> line = parseObject(lineData);
    if (!line)
        co_return;
    const std::optional<QString> type = string(*line, "type");
    if (!type)
        co_return;
    // These three types are handled before "message" is looked for, since the check for it below
    // would drop a line that has none.
    if (*type == u"system") {
        co_await ingestClaudeSystemLine(*line, lineData, conversationId, itemActor);
        co_return;
    }
    if (*type == u"result") {
        // The turn is over, so a retry in the next one gets a notice of its own.
        m_retrying = false;
        co_await ingestClaudeResultLine(*line, conversationId, itemActor);
        co_return;
    }
    if (*type == u"stream_event") {
        co_await ingestClaudeStreamEvent(*line, conversationId, itemActor);
        co_return;
    }
    const json* message = objectMember(*line, "message");
    if (!message)
        co_return;
    if (*type == u"assistant" && boolean(*line, "is_api_error_message")) {
        // The CLI's own words for a failed request, dressed as a message: they
        // are the turn's error (its result line repeats them), not the model's.
        const json* content = objectArrayMember(*message, "content");
        // An error without any text still leaves an empty string here, not an unset value, so the
        // failure itself stays on record.
        m_turnError = (content ? joinedTexts(*content) : std::nullopt).value_or(QString());
        co_return;
    }
    if (*type == u"user")
        co_await ingestClaudeUserMessage(*message, conversationId, itemActor);
    else if (*type == u"assistant")
        co_await ingestClaudeAssistantMessage(*message, lineData, conversationId, itemActor);
}

// The parsed line is a reference into the caller's frame, which holds because the caller awaits
// this task; it must not be started and left to run.
QCoro::Task<> ClaudeCodeIngestion::ingestClaudeSystemLine(const json& line, QByteArray lineData,
                                                          PersistentIdentifier conversationId,
                                                          AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const std::optional<QString> subtype = string(line, "subtype");
    Z_LOG_DEBUG(QStringLiteral("system line subtype=") + subtype.value_or(QStringLiteral("nil")));
    if (subtype == QStringLiteral("api_retry")) {
        // The CLI retries a failed request on its own, for minutes at worst:
        // the turn says so once, rather than only that it is working.
        auto number = [&line](const char* key) {
            const json* value = member(line, key);
            return value ? integer(*value) : std::nullopt;
        };
        const std::optional<qint64> attempt = number("attempt");
        const std::optional<qint64> attempts = number("max_retries");
        const std::optional<qint64> status = number("error_status");
        const std::optional<QString> error = string(line, "error");
        Z_LOG_DEBUG(QStringLiteral("api_retry attempt=") + QString::number(attempt.value_or(-1)) +
                    QLatin1Char('/') + QString::number(attempts.value_or(-1)) + QStringLiteral(" status=") +
                    QString::number(status.value_or(-1)) + QStringLiteral(" error=") +
                    error.value_or(QStringLiteral("?")));
        // The exchange sets the flag and tells whether it was set already, so attempts 1, 2 and 3
        // in a row give one notice. It stands after the log call so that each attempt is still
        // logged. An answer or a result line clears the flag.
        if (std::exchange(m_retrying, true))
            co_return;
        QStringList why;
        if (status)
            why << QStringLiteral("status ") + QString::number(*status);
        // A blank error or the word "unknown" explains nothing and is left out; with no status
        // either, the brackets go too.
        if (error && !error->trimmed().isEmpty() && error->trimmed() != QStringLiteral("unknown"))
            why << error->trimmed();
        // With status 500, error "overloaded" and max_retries 10 the row reads: A request to the
        // model failed (status 500, overloaded); Claude Code is retrying it, up to 10 times.
        QString text = QStringLiteral("A request to the model failed");
        if (!why.isEmpty())
            text += QStringLiteral(" (") + why.join(QStringLiteral(", ")) + QLatin1Char(')');
        text += QStringLiteral("; Claude Code is retrying it");
        // The row stays while later attempts run: it names the bound, not
        // an attempt that is soon past.
        if (attempts)
            text += QStringLiteral(", up to ") + QString::number(*attempts) +
                    (*attempts == 1 ? QStringLiteral(" time") : QStringLiteral(" times"));
        co_await itemActor.appendFailureEvent(conversationId, lineData, text + QLatin1Char('.'));
        co_return;
    }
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
    // Taking the list out leaves the member empty for the next turn, and the local copy stays put
    // across the awaits below.
    std::vector<TurnMessage> messages = std::exchange(m_turnMessages, {});
    // Stream events of the next turn must not find a message id of this one.
    m_streamMessages.clear();
    // A failed turn ends with an error result; the turn fails with its text.
    m_turnError.reset();
    if (boolean(line, "is_error")) {
        std::optional<QString> text = string(line, "result");
        if (!text || text->trimmed().isEmpty())
            if (const json* errors = member(line, "errors"); errors && errors->is_array()) {
                // Used when "result" is missing or blank: the strings of "errors" are joined, so
                // "a" and "b" become two lines, and elements that are not strings are skipped.
                QStringList pieces;
                for (const json& error : *errors)
                    if (error.is_string())
                        pieces << QString::fromStdString(error.get<std::string>());
                if (!pieces.isEmpty())
                    text = pieces.join(QLatin1Char('\n'));
            }
        // An error result without words still counts as a failure, with an empty text.
        m_turnError = text.value_or(QString());
    }
    // A result line that names no window leaves the last known one in force. The update comes
    // before the usage is worked out, so that the snapshots below carry the new window.
    const std::optional<qint64> window = TokenUsageSnapshot::claudeContextWindow(member(line, "modelUsage"));
    if (window)
        m_lastKnownContextWindow = window;
    else
        Z_LOG_DEBUG(QStringLiteral("result line without a context window"));
    const auto unreported = turnOutputUsage(messages, objectMember(line, "usage"), m_lastKnownContextWindow);
    if (window)
        co_await itemActor.applyContextWindow(conversationId, *window);
    if (!unreported)
        co_return;
    const auto& [index, snapshot] = *unreported;
    // The message settled here may not be the last. With three messages of which the second had no
    // final output, the second is applied first and the third again after it, so that the third's
    // figures are the ones left standing.
    co_await itemActor.applyAssistantTurnUsage(conversationId, messages[index].id, snapshot);
    // The conversation's figures are its last message's.
    if (index + 1 < messages.size())
        if (const std::optional<TokenUsageSnapshot> last =
                TokenUsageSnapshot::fromClaudeUsage(messages.back().usage(), m_lastKnownContextWindow))
            co_await itemActor.applyAssistantTurnUsage(conversationId, messages.back().id, *last);
}

// Gives the merged counts the same keys as the CLI's own usage objects, so that fromClaudeUsage
// reads both alike.
json ClaudeCodeIngestion::TurnMessage::usage() const {
    return {{"input_tokens", input},
            {"output_tokens", output},
            {"cache_creation_input_tokens", cacheCreation},
            {"cache_read_input_tokens", cacheRead}};
}

// Finds or adds the turn's entry for a message and merges the usage into it. The reference points
// into m_turnMessages: another call may move the entries and a result line takes them away, so
// callers must be done with it before then.
ClaudeCodeIngestion::TurnMessage& ClaudeCodeIngestion::rememberTurnMessage(const std::optional<QString>& id,
                                                                           const json& usage, bool final) {
    // A message comes as one line per content block, each with its usage as
    // the message began, and its stream events around them: one entry each.
    auto known = m_turnMessages.end();
    if (id)
        for (auto it = m_turnMessages.begin(); it != m_turnMessages.end(); ++it)
            if (it->id == id)
                known = it;
    // A message without an id cannot be recognised again, so each of its usages makes a new entry.
    if (known == m_turnMessages.end() || !id) {
        m_turnMessages.push_back({id});
        known = std::prev(m_turnMessages.end());
    }
    TurnMessage& message = *known;
    // A key that is missing or not an integer leaves the earlier number alone, so an
    // end-of-message usage with nothing but its output keeps the input counts from the start.
    auto take = [&usage](const char* key, qint64& into) {
        if (const json* value = member(usage, key))
            if (const std::optional<qint64> number = integer(*value))
                into = *number;
    };
    take("input_tokens", message.input);
    take("cache_creation_input_tokens", message.cacheCreation);
    take("cache_read_input_tokens", message.cacheRead);
    // Once the end of the message told its output, a line's "as it began" is old news.
    if (final || !message.outputReported)
        take("output_tokens", message.output);
    // Say a message begins with output 1 and ends with 250: the final usage stores 250 and sets
    // the flag, and a later content line that still says 1 changes nothing. A final usage without
    // "output_tokens" leaves the flag unset, so the result line can still supply the number.
    if (final && member(usage, "output_tokens"))
        message.outputReported = true;
    return message;
}

// A message_delta is credited to the message that the last message_start of the same stream named,
// so the start's id is kept until the delta comes.
QCoro::Task<> ClaudeCodeIngestion::ingestClaudeStreamEvent(const json& line,
                                                           PersistentIdentifier conversationId,
                                                           AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const json* event = objectMember(line, "event");
    if (!event)
        co_return;
    const std::optional<QString> type = string(*event, "type");
    // Each parent tool use has its own current message, so events of streams that interleave do
    // not land on each other's messages. Lines without a parent share one key.
    const QString stream = string(line, "parent_tool_use_id").value_or(QString());
    if (type == QStringLiteral("message_start")) {
        // An answer came: a retry that follows is a new one.
        m_retrying = false;
        const json* message = objectMember(*event, "message");
        const std::optional<QString> id = message ? string(*message, "id") : std::nullopt;
        if (!id) {
            // The old id has to go, or this message's deltas would be counted to the one before
            // it.
            m_streamMessages.remove(stream);
            co_return;
        }
        m_streamMessages.insert(stream, *id);
        if (const json* usage = objectMember(*message, "usage"))
            rememberTurnMessage(id, *usage, false);
        co_return;
    }
    if (type != QStringLiteral("message_delta"))
        co_return;
    // The message's counts at its end: "output_tokens" is its real output.
    const json* usage = objectMember(*event, "usage");
    // A delta whose start was not seen, or had no id, belongs to no known message and is dropped.
    const auto current = m_streamMessages.constFind(stream);
    if (!usage || current == m_streamMessages.cend())
        co_return;
    const QString id = *current;
    const TurnMessage& message = rememberTurnMessage(id, *usage, true);
    // Built from the merged entry and not from the delta's own usage, which may lack the input
    // counts.
    const std::optional<TokenUsageSnapshot> snapshot =
        TokenUsageSnapshot::fromClaudeUsage(message.usage(), m_lastKnownContextWindow);
    if (!snapshot)
        co_return;
    Z_LOG_DEBUG(QStringLiteral("message end output=") + QString::number(message.output) +
                QStringLiteral(" for id=") + id);
    co_await itemActor.applyAssistantTurnUsage(conversationId, id, *snapshot);
}

// Example: message A has input 10 and a reported output of 200, message B has input 15 and began
// with output 1. A result with input 25 and output 500 matches 10 + 15, so B gets 500 - 200 = 300,
// returned with B's index 1. With input 40 the sums differ and nothing is returned.
std::optional<std::pair<std::size_t, TokenUsageSnapshot>>
ClaudeCodeIngestion::turnOutputUsage(const std::vector<TurnMessage>& messages, const json* resultUsage,
                                     std::optional<qint64> contextWindow) {
    Z_TRACE();
    // The result line has the turn's final counts, summed over its requests.
    // It speaks for these messages only when its input counts are exactly
    // theirs (a retried or cut-off request is counted there but shown
    // nowhere); then the turn's output less what every other message
    // reported (its real count, or as it began where the CLI never told
    // more) is the output of the last message that told none.
    if (!resultUsage || messages.empty())
        return std::nullopt;
    std::optional<std::size_t> unreported;
    // The index is unsigned, so it is tested before it is decremented: the body sees size - 1 down
    // to 0 and the loop ends without wrapping.
    for (std::size_t i = messages.size(); i-- > 0;)
        if (!messages[i].outputReported) {
            unreported = i;
            break;
        }
    // Each message has told its real output, so there is nothing left to work out.
    if (!unreported)
        return std::nullopt;
    qint64 input = 0;
    qint64 cacheCreation = 0;
    qint64 cacheRead = 0;
    qint64 otherOutput = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TurnMessage& message = messages[i];
        // The open message's output stays out of the sum, being the figure sought; its input
        // counts go in like the others'. A sum that does not fit cannot be compared, so the
        // attempt ends there.
        if (!addTo(input, message.input) || !addTo(cacheCreation, message.cacheCreation) ||
            !addTo(cacheRead, message.cacheRead) || (i != *unreported && !addTo(otherOutput, message.output)))
            return std::nullopt;
    }
    if (input != count(*resultUsage, "input_tokens") ||
        cacheCreation != count(*resultUsage, "cache_creation_input_tokens") ||
        cacheRead != count(*resultUsage, "cache_read_input_tokens")) {
        Z_LOG_DEBUG(QStringLiteral("result usage counts other requests; output counts kept"));
        return std::nullopt;
    }
    // A copy, so the caller's record keeps its count as the message began.
    TurnMessage message = messages[*unreported];
    qint64 output = 0;
    // The remainder must exceed what the message already shows. With 201 in the result and 200
    // from the others, 1 is left, which tells nothing new of a message that began with 1; a
    // negative remainder fails the same test.
    if (__builtin_sub_overflow(count(*resultUsage, "output_tokens"), otherOutput, &output) ||
        output <= message.output)
        return std::nullopt;
    Z_LOG_DEBUG(QStringLiteral("result output=") + QString::number(output) + QStringLiteral(" for id=") +
                message.id.value_or(QStringLiteral("nil")));
    message.output = output;
    const std::optional<TokenUsageSnapshot> snapshot =
        TokenUsageSnapshot::fromClaudeUsage(message.usage(), contextWindow);
    if (!snapshot)
        return std::nullopt;
    return std::pair{*unreported, *snapshot};
}

// Tool results come back inside user messages. Other blocks, such as plain text, add nothing to
// the transcript here.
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
        // The id is the one the tool_use block gave to appendToolInvocation, which is how the
        // result finds the call it completes.
        co_await itemActor.completeToolInvocation(conversationId, *callId,
                                                  extractToolResultText(member(block, "content")),
                                                  boolean(block, "is_error"));
    }
}

// Records the usage first, then appends the blocks, then applies the usage. One message may come
// as several such lines with the same id, and each of them applies the usage again.
QCoro::Task<> ClaudeCodeIngestion::ingestClaudeAssistantMessage(const json& message, QByteArray lineData,
                                                                PersistentIdentifier conversationId,
                                                                AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    const json* content = objectArrayMember(message, "content");
    if (!content)
        co_return;
    const std::optional<QString> model = string(message, "model");
    const std::optional<QString> messageId = string(message, "id");
    // The model has answered, so a later failure starts a new run of retries with its own notice.
    m_retrying = false;
    std::optional<TokenUsageSnapshot> snapshot;
    if (const json* usage = objectMember(message, "usage")) {
        // A usage that gives no snapshot is not remembered from this line, so it adds nothing to
        // the counts later compared with the result line.
        snapshot = TokenUsageSnapshot::fromClaudeUsage(*usage, m_lastKnownContextWindow);
        // Where the message's end already told its output, that stays.
        if (snapshot)
            if (const TurnMessage& known = rememberTurnMessage(messageId, *usage, false);
                known.outputReported)
                snapshot = TokenUsageSnapshot::fromClaudeUsage(known.usage(), m_lastKnownContextWindow);
    }

    for (const json& block : *content) {
        // Each row keeps the JSON of its own block; the whole line stands in when the block cannot
        // be encoded.
        const QByteArray rawJSON = encode(block).value_or(lineData);
        const std::optional<QString> type = string(block, "type");
        if (type == QStringLiteral("text")) {
            co_await itemActor.appendAgentMessage(
                conversationId, rawJSON, string(block, "text").value_or(QString()), model, messageId);
        } else if (type == QStringLiteral("tool_use")) {
            const std::optional<QString> name = string(block, "name");
            const std::optional<QString> callId = string(block, "id");
            // Without an id no result could be matched to the call and its row would stay at
            // running, so such a block is skipped.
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
    // Applied after the loop, so that the text rows with this message id are appended before the
    // usage that refers to them.
    co_await itemActor.applyAssistantTurnUsage(conversationId, messageId, *snapshot);
}
