/*
 * Carries a conversation between three forms: a finished model turn, the stored items, and the
 * message list the model is shown again. persistAssistantTurn writes a turn as text, then tool
 * calls, then token usage, and rehydratedTranscript walks stored entries in order to rebuild the
 * messages. Nothing is kept here between calls; what is written goes through the item actor passed
 * in. The JSON helpers answer bad input with an empty result, while errors from the actor pass up
 * through co_await and end the write at that point.
 */
#include "builtin_agent/ZorvanAgentTranscript.h"

#include "builtin_agent/ZorvanAgent.h"
#include "model/ConversationItemModelActor.h"
#include "model/TokenUsageSnapshot.h"
#include "runners/AgentRunnerJson.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <QStringDecoder>

#include <algorithm>

using nlohmann::json;

namespace ZorvanAgentTranscript {

// dump() throws on strings that are not valid UTF-8, so the exception becomes none and the caller
// chooses what to store instead.
std::optional<QByteArray> serialized(const json& value) {
    try {
        return QByteArray::fromStdString(value.dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

json decodedArguments(const QString& argumentsJSON) {
    // Nested deeper than any real argument set: no argument set at all.
    std::optional<json> value = AgentRunnerJson::parseObject(argumentsJSON.toUtf8());
    // The fallback keeps the result an object in every case, so the text "[1]" and an empty text
    // both give {}.
    return value ? std::move(*value) : json::object();
}

// Measures nesting only: shallow but malformed JSON also gives none here. The scan uses a counter
// instead of recursion, so deep input costs no stack.
std::optional<QString> unreadableArguments(const QString& argumentsJSON) {
    // The depth of arrays and objects outside strings, in one pass.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const QChar ch : argumentsJSON) {
        const char16_t u = ch.unicode();
        if (inString) {
            if (escaped)
                escaped = false;
            else if (u == '\\')
                escaped = true;
            else if (u == '"')
                inString = false;
        } else if (u == '"') {
            inString = true;
        } else if (u == '[' || u == '{') {
            if (++depth > AgentRunnerJson::kMaxDepth)
                return QStringLiteral("The tool call's arguments could not be read: nested too deeply.");
        } else if (u == ']' || u == '}') {
            --depth;
        }
    }
    return std::nullopt;
}

std::optional<TokenUsageSnapshot> usageSnapshot(const std::optional<json>& usage,
                                                std::optional<qint64> contextWindow) {
    Z_TRACE();
    if (!usage)
        return std::nullopt;
    const qint64 prompt = Json::integer(*usage, "prompt_tokens").value_or(0);
    const qint64 completion = Json::integer(*usage, "completion_tokens").value_or(0);
    // Without a total from the provider the two parts are added: 900 prompt and 100 completion
    // tokens give 1000.
    const qint64 total = Json::integer(*usage, "total_tokens").value_or(prompt + completion);
    // A usage object without any counts is treated like no usage, so no snapshot of zeros is
    // stored.
    if (prompt == 0 && completion == 0 && total == 0)
        return std::nullopt;
    // The prompt count includes the tokens read from the provider's cache.
    qint64 cached = 0;
    if (auto details = usage->find("prompt_tokens_details"); details != usage->end() && details->is_object())
        cached = Json::integer(*details, "cached_tokens").value_or(0);
    const bool hasWindow = contextWindow && *contextWindow >= 1;
    // Only the first of the two totals is capped: 130000 tokens in a window of 128000 give 128000
    // and then 130000. A window below 1 counts as unknown and caps nothing.
    return TokenUsageSnapshot(prompt, completion, cached, 0,
                              hasWindow ? std::min(total, *contextWindow) : total, total,
                              hasWindow ? contextWindow : std::nullopt);
}

// Each invocation becomes two messages, the call and its result, so a stored text followed by two
// calls comes back as five messages and not as one turn with two calls.
QList<ZorvanMessage> rehydratedTranscript(const std::vector<TranscriptEntry>& entries) {
    Z_TRACE();
    QList<ZorvanMessage> messages;
    for (const TranscriptEntry& entry : entries) {
        switch (entry.kind) {
        case TranscriptEntry::Kind::user:
            messages.append(ZorvanMessage::user(entry.text));
            break;
        case TranscriptEntry::Kind::agent:
            messages.append(ZorvanMessage::assistant(entry.text));
            break;
        case TranscriptEntry::Kind::toolInvocation: {
            QString arguments = QStringLiteral("{}");
            if (entry.input) {
                QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                // The decoding runs when its result is turned into a QString, so hasError() means
                // something only after this line. Stateless makes a sequence cut off at the end an
                // error too; such input leaves the arguments at {}.
                const QString text = decoder(*entry.input);
                if (!decoder.hasError())
                    arguments = text;
            }
            messages.append(ZorvanMessage::assistant(QString(), {{entry.callId, entry.name, arguments}}));
            // A call stored without output still gets a result, because the chat protocol expects
            // an answer to each call id.
            messages.append(ZorvanMessage::toolResult(entry.callId, entry.name,
                                                      entry.output.value_or(QStringLiteral("(no output)")),
                                                      entry.failed));
            break;
        }
        }
    }
    return messages;
}

// The strings are taken by value so that they live in the coroutine across its suspension. The
// actor is a reference and must outlive the task.
QCoro::Task<> emitAssistantText(QString text, QString model, std::optional<QString> responseId,
                                PersistentIdentifier conversationId, ConversationItemModelActor& itemActor) {
    Z_TRACE();
    const json raw{{"type", "message"},
                   {"message",
                    {{"role", "assistant"},
                     {"content", json::array({{{"type", "text"}, {"text", text}}})},
                     {"model", model}}}};
    // If the raw form cannot be written, empty bytes take its place and the text is stored all the
    // same.
    co_await itemActor.appendAgentMessage(conversationId, serialized(raw).value_or(QByteArray()), text, model,
                                          responseId);
}

QCoro::Task<> persistAssistantTurn(ChatTurn turn, QString modelSlug, PersistentIdentifier conversationId,
                                   ConversationItemModelActor& itemActor) {
    Z_TRACE();
    if (!turn.text.isEmpty())
        co_await emitAssistantText(turn.text, modelSlug, turn.responseId, conversationId, itemActor);
    for (const ZorvanToolCall& call : turn.toolCalls) {
        // The decoded form is what gets stored, so argument text that could not be read is kept as
        // {} and the original text is not.
        const json arguments = decodedArguments(call.argumentsJSON);
        const json raw{{"type", "toolCall"}, {"id", call.id}, {"name", call.name}, {"arguments", arguments}};
        co_await itemActor.appendToolInvocation(conversationId, serialized(raw).value_or(QByteArray()),
                                                call.name, call.name, call.id, serialized(arguments),
                                                std::nullopt, ToolInvocationStatus::running);
    }
    // A slug missing from the catalogue leaves the window empty; the usage is then stored without
    // one.
    std::optional<qint64> window;
    if (const auto model = ZorvanAgent::model(modelSlug))
        window = model->contextWindow;
    if (const auto snapshot = usageSnapshot(turn.usage, window))
        co_await itemActor.applyAssistantTurnUsage(conversationId, turn.responseId, *snapshot);
}

} // namespace ZorvanAgentTranscript
