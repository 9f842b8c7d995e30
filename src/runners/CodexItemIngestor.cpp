/*
 * Sorts each routed notification by its method: item reports become agent messages, compactions or
 * tool calls, and usage notifications become token counts. Maps keyed by conversation carry what
 * one notification leaves for the next: tool calls already opened, messages held or stored, and
 * the message still waiting for its usage. A message is held through its updates and stored on
 * completion; the end of a turn does not store held ones here, so the caller runs
 * flushAgentMessages for that. Notifications of a conversation must be handled one at a time and
 * in order, because each step relies on the maps as the previous one left them.
 */
#include "runners/CodexItemIngestor.h"

#include "model/TokenUsageSnapshot.h"
#include "model/ToolInvocation.h"
#include "runners/AgentRunnerJson.h"
#include "runners/AgentRunnerTranscript.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

using nlohmann::json;

namespace {

// The result points into the object passed in, so it is valid only while that object lives
// unchanged. A missing key and a value that is not an object both give null.
const json* objectMember(const json& object, const char* key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The first string among (object, key) pairs; a missing object is skipped.
std::optional<QString> firstString(std::initializer_list<std::pair<const json*, const char*>> places) {
    // The order of the pairs is the precedence: the first place that yields a string wins, so
    // callers decide whether the payload or the item goes first.
    for (const auto& [object, key] : places)
        if (object)
            if (auto value = Json::string(*object, key))
                return value;
    return std::nullopt;
}

QByteArray compact(const json& value) {
    // A string that is not valid UTF-8 makes dump() throw: no bytes then.
    try {
        return QByteArray::fromStdString(value.dump());
    } catch (const json::exception&) {
        // Even a JSON null dumps to some text, so an empty array can only mean failure, and
        // callers test for it with isEmpty().
        return {};
    }
}

void logStoreError(const char* operation, const std::exception& error) {
    Z_LOG_ERROR_CAT(
        QStringLiteral("CodexAppServer"),
        QStringLiteral("%1 failed: %2").arg(QLatin1String(operation), QString::fromUtf8(error.what())));
}

} // namespace

CodexItemIngestor::CodexItemIngestor(AgentRunnerTranscript& transcript) : m_transcript(transcript) {
    Z_TRACE();
}

// The arguments are taken by value so that the coroutine's frame owns them across its suspensions,
// whatever the caller does with its own.
QCoro::Task<> CodexItemIngestor::ingest(QString method, json params, QByteArray line,
                                        PersistentIdentifier conversationId) {
    Z_TRACE();
    const std::optional<QString> turnId = Json::string(params, "turnId");
    std::optional<Report> report;
    if (method == QLatin1String("item/started"))
        report = Report::started;
    else if (method == QLatin1String("item/updated"))
        report = Report::updated;
    else if (method == QLatin1String("item/completed"))
        report = Report::completed;
    if (report) {
        if (const json* item = objectMember(params, "item"))
            co_await ingestItem(*item, line, conversationId, *report, turnId);
        co_return;
    }
    if (method == QLatin1String("turn/completed") || method == QLatin1String("turn/aborted") ||
        method == QLatin1String("turn/failed")) {
        // A message whose usage did not arrive before its turn ended must not claim the first
        // count of a later turn.
        m_unmeteredMessage.remove(conversationId);
        co_return;
    }
    if (method == QLatin1String("thread/tokenUsage/updated"))
        co_await applyUsage(std::move(params), conversationId);
}

QCoro::Task<> CodexItemIngestor::applyUsage(json params, PersistentIdentifier conversationId) {
    Z_TRACE();
    const auto snapshot = TokenUsageSnapshot::fromCodexTokenUsage(params);
    // Params that give no snapshot leave the waiting message in place for the next notification.
    if (!snapshot)
        co_return;
    // A notification with no message of its own (a tool call's response, a
    // compaction, the turn's opening count) is the conversation's alone.
    std::optional<QString> messageId;
    const std::optional<QString> turnId = Json::string(params, "turnId");
    // The turns are compared only when both are known. A message of turn "t1" is not matched by
    // usage of turn "t2" and goes on waiting, while usage without a turn takes whichever message
    // waits.
    if (auto it = m_unmeteredMessage.find(conversationId);
        it != m_unmeteredMessage.end() && (!turnId || !it->turnId || *turnId == *it->turnId)) {
        // The identifier is copied out before the erase invalidates the iterator. Erasing before
        // the store call means that one message is matched by one count only.
        messageId = it->id;
        m_unmeteredMessage.erase(it);
    }
    try {
        co_await m_transcript.applyAssistantTurnUsage(conversationId, messageId, *snapshot);
    } catch (const std::exception& error) {
        logStoreError("applyAssistantTurnUsage", error);
    }
}

QCoro::Task<> CodexItemIngestor::ingestItem(json item, QByteArray line, PersistentIdentifier conversationId,
                                            Report report, std::optional<QString> turnId) {
    Z_TRACE();
    const bool completed = report == Report::completed;
    // Points into this coroutine's own copy of the item, so it stays valid across the awaits
    // below.
    const json* payload = objectMember(item, "payload");
    const QString type =
        firstString({{payload, "type"}, {&item, "type"}, {&item, "itemType"}}).value_or(QString());
    // The stored raw form is the item alone; the whole notification line stands in when the item
    // cannot be serialized.
    QByteArray rawJSON = compact(item);
    if (rawJSON.isEmpty())
        rawJSON = line;

    if (type.contains(QLatin1String("reasoning")))
        co_return;
    if (type == QLatin1String("userMessage") || type == QLatin1String("user_message"))
        co_return; // the send stored the prompt
    if (type == QLatin1String("agentMessage") || type == QLatin1String("agent_message")) {
        // A message waits for its text.
        if (report != Report::started)
            co_await ingestAgentMessage(item, payload, rawJSON, conversationId, completed, turnId);
        co_return;
    }
    if (type == QLatin1String("contextCompaction") || type == QLatin1String("context_compaction")) {
        // Shown once it is done; it carries nothing but its times.
        if (completed) {
            try {
                co_await m_transcript.appendCompactionEvent(conversationId, rawJSON,
                                                            QStringLiteral("Context compacted"));
            } catch (const std::exception& error) {
                logStoreError("appendCompactionEvent", error);
            }
        }
        co_return;
    }

    // This identifier pairs a call with its later reports and its output. An item without one
    // could never be completed, so it is dropped.
    const auto callId = firstString({{payload, "call_id"}, {&item, "call_id"}, {&item, "id"}});
    if (!callId)
        co_return;
    // The app-server's command items carry their output as "aggregatedOutput".
    const auto output = firstString(
        {{payload, "output"}, {&item, "output"}, {payload, "aggregatedOutput"}, {&item, "aggregatedOutput"}});

    // An item such as "function_call_output" carries only a result, so it completes the call
    // opened under the same identifier and never opens one. Whether the call failed comes from the
    // decoded output, not from a status.
    if (type.endsWith(QLatin1String("_output")) || type.endsWith(QLatin1String("Output"))) {
        const auto [text, failed] = decodeToolOutput(output);
        try {
            co_await m_transcript.completeToolInvocation(conversationId, *callId, text, failed);
        } catch (const std::exception& error) {
            logStoreError("completeToolInvocation", error);
        }
        co_return;
    }

    // A tool item that has no name is shown under its type.
    const QString name =
        firstString({{payload, "name"}, {&item, "name"}, {&item, "toolName"}}).value_or(type);
    const QString statusText = firstString({{payload, "status"}, {&item, "status"}}).value_or(QString());
    // A status word that is recognised wins over the presence of output, so a failed command that
    // printed something stays failed. An item just started, with neither output nor a final
    // status, is running.
    ToolInvocationStatus status;
    if (statusText == QLatin1String("failed") || statusText == QLatin1String("error"))
        status = ToolInvocationStatus::failed;
    else if (statusText == QLatin1String("completed") || statusText == QLatin1String("success"))
        status = ToolInvocationStatus::completed;
    else if (output || (completed && statusText.isEmpty()))
        // A completed item that gives no status has ended all the same.
        status = ToolInvocationStatus::completed;
    else
        status = ToolInvocationStatus::running;

    // The reference is not used after a co_await, since an insertion for another conversation
    // could move the set within the hash.
    QSet<QString>& inserted = m_insertedToolCallIds[conversationId];
    if (!inserted.contains(*callId)) {
        // Recorded before the append returns: one line is handled at a time,
        // and a failed append is not retried.
        inserted.insert(*callId);
        try {
            // The first report of a call opens it with whatever status it has, so a call first
            // seen when completed is stored in one step, output included.
            co_await m_transcript.appendToolInvocation(conversationId, rawJSON, name, name, *callId,
                                                       extractToolInput(item, payload), output, status);
        } catch (const std::exception& error) {
            logStoreError("appendToolInvocation", error);
        }
        co_return;
    }
    // A known call that is still running has nothing new to store.
    if (status == ToolInvocationStatus::running)
        co_return;
    try {
        // Here the output is passed on as it came and the failure is taken from the status, unlike
        // for separate output items, which go through decodeToolOutput.
        co_await m_transcript.completeToolInvocation(conversationId, *callId, output,
                                                     status == ToolInvocationStatus::failed);
    } catch (const std::exception& error) {
        logStoreError("completeToolInvocation", error);
    }
}

// The payload points into the item held by ingestItem's frame, not into this copy. That is valid
// because ingestItem awaits this coroutine to its end.
QCoro::Task<> CodexItemIngestor::ingestAgentMessage(json item, const json* payload, QByteArray rawJSON,
                                                    PersistentIdentifier conversationId, bool completed,
                                                    std::optional<QString> turnId) {
    Z_TRACE();
    AgentMessage message;
    message.rawJSON = rawJSON;
    // A plain text member is preferred to joined content parts. If neither exists, the message is
    // stored with empty text.
    message.text = firstString({{&item, "text"}, {payload, "text"}, {&item, "message"}})
                       .value_or(extractAgentMessageText(payload).value_or(QString()));
    message.model = firstString({{&item, "model"}, {payload, "model"}});
    const auto id = firstString({{&item, "id"}, {payload, "id"}});
    // Without an identifier, later reports could not be matched to this message, so it is stored
    // at once, even from an update, and no usage is tied to it.
    if (!id) {
        co_await appendAgentMessage(conversationId, std::move(message));
        co_return;
    }
    message.id = *id;
    // The latest report replaces the one waiting: if messages "a" and "b" are both reported before
    // a count, the count goes to "b". This comes before the check for stored messages, so a
    // repeated report counts too.
    m_unmeteredMessage.insert(conversationId, UnmeteredMessage{*id, turnId});
    // value() gives an empty set for an unknown conversation without adding an entry.
    if (m_storedAgentMessageIds.value(conversationId).contains(*id))
        co_return;

    // An update is held until its completion (or the end of the turn), so
    // that the message is stored once, with its final text.
    std::vector<AgentMessage>& updated = m_updatedAgentMessages[conversationId];
    auto held =
        std::find_if(updated.begin(), updated.end(), [&](const AgentMessage& m) { return m.id == *id; });
    if (!completed) {
        // An update replaces the held message whole and keeps its place in the order: after "He"
        // and then "Hello", only "Hello" is held.
        if (held != updated.end())
            *held = std::move(message);
        else
            updated.push_back(std::move(message));
        co_return;
    }
    // Removed before the append, so that a later flush does not store the message a second time.
    if (held != updated.end())
        updated.erase(held);
    co_await appendAgentMessage(conversationId, std::move(message));
}

QCoro::Task<> CodexItemIngestor::flushAgentMessages(PersistentIdentifier conversationId) {
    Z_TRACE();
    // Taking the list out of the map leaves nothing for a second flush and keeps the messages
    // alive in this frame while they are stored, one after the other, in arrival order.
    std::vector<AgentMessage> updated = m_updatedAgentMessages.take(conversationId);
    for (AgentMessage& message : updated)
        co_await appendAgentMessage(conversationId, std::move(message));
}

QCoro::Task<> CodexItemIngestor::appendAgentMessage(PersistentIdentifier conversationId,
                                                    AgentMessage message) {
    Z_TRACE();
    std::optional<QString> providerMessageId;
    if (!message.id.isEmpty()) {
        // Recorded before the store call, so a later report of the same message is ignored even
        // when this append fails.
        m_storedAgentMessageIds[conversationId].insert(message.id);
        providerMessageId = message.id;
    }
    try {
        co_await m_transcript.appendAgentMessage(conversationId, message.rawJSON, message.text, message.model,
                                                 providerMessageId);
    } catch (const std::exception& error) {
        logStoreError("appendAgentMessage", error);
    }
}

// The payload's members are tried before the item's own. A payload input object that cannot be
// serialized ends the search with no input.
std::optional<QByteArray> CodexItemIngestor::extractToolInput(const json& item, const json* payload) {
    Z_TRACE_FREE();
    if (payload) {
        if (auto arguments = Json::string(*payload, "arguments"))
            return arguments->toUtf8();
        if (auto input = Json::string(*payload, "input"))
            return input->toUtf8();
        if (const json* input = objectMember(*payload, "input")) {
            QByteArray bytes = compact(*input);
            return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
        }
    }
    if (auto arguments = Json::string(item, "arguments"))
        return arguments->toUtf8();
    if (const json* input = objectMember(item, "input")) {
        QByteArray bytes = compact(*input);
        return bytes.isEmpty() ? std::nullopt : std::optional(bytes);
    }
    if (auto input = Json::string(item, "input"))
        return input->toUtf8();
    // A command item has no input object: its command line stands for it.
    if (auto command = Json::string(item, "command"))
        return command->toUtf8();
    return std::nullopt;
}

std::pair<std::optional<QString>, bool>
CodexItemIngestor::decodeToolOutput(const std::optional<QString>& output) {
    Z_TRACE_FREE();
    if (!output)
        return {std::nullopt, false};
    // Output that is not a JSON object is plain text and is returned unchanged, as not failed.
    const std::optional<json> object = AgentRunnerJson::parseObject(output->toUtf8());
    if (!object)
        return {output, false};
    const json& parsed = *object;
    // For {"output":"no such file","metadata":{"exit_code":2}} this gives "no such file" and a
    // failure. An object with no output string is kept whole as the text, and a missing exit code
    // does not count as failure.
    std::optional<QString> decoded = Json::string(parsed, "output").value_or(*output);
    bool failed = false;
    if (const json* metadata = objectMember(parsed, "metadata"))
        if (auto exitCode = Json::integer(*metadata, "exit_code"))
            failed = *exitCode != 0;
    return {decoded, failed};
}

std::optional<QString> CodexItemIngestor::extractAgentMessageText(const json* payload) {
    Z_TRACE_FREE();
    if (!payload)
        return std::nullopt;
    auto content = payload->find("content");
    if (content == payload->end() || !content->is_array())
        return std::nullopt;
    QString joined;
    // Tells content that has no usable text part, which gives null, from text parts that happen to
    // be empty.
    bool any = false;
    for (const json& part : *content) {
        if (!part.is_object())
            continue;
        const auto type = Json::string(part, "type");
        const auto text = Json::string(part, "text");
        if (!type || !text)
            continue;
        if (*type == QLatin1String("output_text") || *type == QLatin1String("text") ||
            *type == QLatin1String("input_text")) {
            // Parts are joined with no separator, so "Hel" and "lo" give "Hello".
            joined += *text;
            any = true;
        }
    }
    return any ? std::optional(joined) : std::nullopt;
}
