/*
 * Sorts streamed updates by kind and writes them to the transcript in the order they were
 * produced. Text chunks gather per conversation in m_messageBuffers; the first update of a tool
 * call flushes them before the call is appended, so text stays ahead of the call it preceded.
 * m_insertedToolCallIds tells that first update from later ones, which matter only when they end
 * the call. Text after the last tool call stays buffered until the caller runs flush, and store
 * errors are swallowed so that the stream goes on.
 */
#include "runners/CursorUpdateIngestor.h"

#include "model/ToolInvocation.h"
#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

#include <QStringList>

using nlohmann::json;

namespace {

// A member of an object, or null when it is absent (or the value no object).
const json& member(const json& object, const char* key) {
    // Static because a reference to it is returned and must outlive the call. Being null, it
    // yields no text in contentText or toolOutputText.
    static const json absent;
    const json* value = AgentRunnerJson::member(object, key);
    return value ? *value : absent;
}

} // namespace

// The identifiers go too: if a new process used one again, its first update would be taken for a
// later one and the call never appended.
void CursorUpdateIngestor::reset(const PersistentIdentifier& conversationId) {
    m_messageBuffers.remove(conversationId);
    m_insertedToolCallIds.remove(conversationId);
}

// Known tool calls stay, so a late update still completes its call instead of opening it a second
// time.
void CursorUpdateIngestor::clearText(const PersistentIdentifier& conversationId) {
    m_messageBuffers.remove(conversationId);
}

QCoro::Task<> CursorUpdateIngestor::ingest(PersistentIdentifier conversationId, QString kind, json update,
                                           QByteArray line) {
    Z_TRACE_D(kind);
    if (kind == QLatin1String("agent_message_chunk")) {
        const std::optional<QString> text = contentText(member(update, "content"));
        if (!text)
            co_return;
        // The agent's own transport hiccup, not something it said.
        if (text->trimmed() == QLatin1String("Error: RetriableError: WritableIterable is closed"))
            co_return;
        m_messageBuffers[conversationId] += *text;
    } else if (kind == QLatin1String("agent_thought_chunk")) {
        co_return;
    } else if (kind == QLatin1String("tool_call") || kind == QLatin1String("tool_call_update")) {
        // Both kinds share one path: whichever arrives first for an identifier opens the call,
        // even a "tool_call_update".
        co_await ingestToolCall(conversationId, std::move(update), std::move(line));
    } else {
        Z_LOG_DEBUG(QLatin1String("CursorAcp unhandled update ") + kind);
    }
}

QCoro::Task<> CursorUpdateIngestor::ingestToolCall(PersistentIdentifier conversationId, json update,
                                                   QByteArray line) {
    Z_TRACE();
    const std::optional<QString> toolCallId = AgentRunnerJson::string(update, "toolCallId");
    if (!toolCallId)
        co_return;
    const QString statusText = AgentRunnerJson::string(update, "status").value_or(QString());
    // A missing or unrecognised status counts as running, so only "failed" and "completed" can end
    // a call.
    ToolInvocationStatus status = ToolInvocationStatus::running;
    if (statusText == QLatin1String("failed"))
        status = ToolInvocationStatus::failed;
    else if (statusText == QLatin1String("completed"))
        status = ToolInvocationStatus::completed;
    const bool terminal = status != ToolInvocationStatus::running;
    const std::optional<QString> output = toolOutputText(member(update, "content"));

    // The test here and the insert below are separated by suspensions, so updates of one
    // conversation must be awaited one after the other; overlapping ones could append the same
    // call twice.
    if (!m_insertedToolCallIds.value(conversationId).contains(*toolCallId)) {
        co_await flush(conversationId, std::nullopt);
        const QString name =
            AgentRunnerJson::string(update, "title")
                .value_or(AgentRunnerJson::string(update, "kind").value_or(QLatin1String("tool")));
        std::optional<QByteArray> input;
        if (const json* rawInput = AgentRunnerJson::objectMember(update, "rawInput"))
            input = AgentRunnerJson::encode(*rawInput);
        try {
            // The status goes along because a first update may already be terminal; the call is
            // then stored as finished and needs no completion.
            co_await m_transcript.appendToolInvocation(conversationId, line, name, name, *toolCallId, input,
                                                       output, status);
        } catch (...) {
            // a store error drops this update only
        }
        // Marked even when the append failed, so later updates do not flush and append again.
        m_insertedToolCallIds[conversationId].insert(*toolCallId);
        co_return;
    }
    // Progress updates of a known call change nothing; their output is not stored.
    if (!terminal)
        co_return;
    try {
        co_await m_transcript.completeToolInvocation(conversationId, *toolCallId, output,
                                                     status == ToolInvocationStatus::failed);
    } catch (...) {
        // a store error drops this update only
    }
}

QCoro::Task<> CursorUpdateIngestor::flush(PersistentIdentifier conversationId, std::optional<QString> model) {
    Z_TRACE();
    const QString text = m_messageBuffers.value(conversationId);
    if (text.trimmed().isEmpty())
        co_return; // blank text waits for more of the turn
    // Removed before the store is awaited, so chunks that arrive meanwhile start a new buffer and
    // this text cannot be stored twice.
    m_messageBuffers.remove(conversationId);
    co_await storeAgentText(conversationId, text, std::move(model));
}

QCoro::Task<> CursorUpdateIngestor::storeAgentText(PersistentIdentifier conversationId, QString text,
                                                   std::optional<QString> model) {
    Z_TRACE();
    const QByteArray rawJSON =
        AgentRunnerJson::encode(json{{"text", text.toStdString()}}).value_or(QByteArray());
    try {
        co_await m_transcript.appendAgentMessage(conversationId, rawJSON, text, model, std::nullopt);
    } catch (...) {
        // a store error loses this text only
    }
}

std::optional<QString> CursorUpdateIngestor::contentText(const json& value) {
    Z_TRACE_FREE();
    if (value.is_object())
        return AgentRunnerJson::string(value, "text");
    if (!AgentRunnerJson::isArrayOfObjects(value))
        return std::nullopt;
    // Stays without a value until a block has text, which keeps "no text" apart from an empty
    // text. Blocks join without a separator: "ab" and "c" give "abc".
    std::optional<QString> joined;
    for (const json& block : value) {
        if (auto text = AgentRunnerJson::string(block, "text"))
            joined = joined.value_or(QString()) + *text;
    }
    return joined;
}

// A diff of "a.txt" with new text "x", then a content element with text "ok", gives the three
// lines a.txt, x and ok. Elements without usable text add no piece.
std::optional<QString> CursorUpdateIngestor::toolOutputText(const json& value) {
    Z_TRACE_FREE();
    // A single block, or a value that is no array of objects, is left to contentText.
    if (!AgentRunnerJson::isArrayOfObjects(value))
        return contentText(value);
    QStringList pieces;
    for (const json& element : value) {
        const QString type = AgentRunnerJson::string(element, "type").value_or(QString());
        // Only the path and the new text are kept; without a path the new text stands alone.
        if (type == QLatin1String("diff")) {
            const QString path = AgentRunnerJson::string(element, "path").value_or(QString());
            const QString newText = AgentRunnerJson::string(element, "newText").value_or(QString());
            pieces << (path.isEmpty() ? newText : path + QLatin1Char('\n') + newText);
        } else if (type == QLatin1String("content")) {
            if (auto text = contentText(member(element, "content")))
                pieces << *text;
        } else if (auto text = AgentRunnerJson::string(element, "text")) {
            pieces << *text;
        }
    }
    // No pieces means no output at all, which the transcript receives as an absent value rather
    // than an empty string.
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QLatin1Char('\n'));
}
