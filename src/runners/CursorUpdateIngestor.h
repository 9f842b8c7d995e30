#pragma once

// Turns the Cursor agent's session updates of a prompt turn into transcript
// items: message chunks are collected and stored as one agent message when a
// tool call or the turn's end closes them; tool calls are opened once and
// completed by a terminal update.

#include "runners/AgentRunnerTranscript.h"
#include "support/PersistentIdentifier.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>

class CursorUpdateIngestor {
public:
    explicit CursorUpdateIngestor(AgentRunnerTranscript& transcript) : m_transcript(transcript) {}

    // Forgets the conversation's collected text and known tool calls (a new process).
    void reset(const PersistentIdentifier& conversationId);
    // Forgets the collected text only (a new prompt).
    void clearText(const PersistentIdentifier& conversationId);

    QCoro::Task<> ingest(PersistentIdentifier conversationId, QString kind, nlohmann::json update,
                         QByteArray line);
    // Stores the collected text unless it is blank.
    QCoro::Task<> flush(PersistentIdentifier conversationId, std::optional<QString> model);

    // The "text" of a content block, or the joined "text"s of an array of blocks.
    static std::optional<QString> contentText(const nlohmann::json& value);
    // A tool call's "content" as text: diffs, nested content and plain texts,
    // one piece per element, joined by line feeds.
    static std::optional<QString> toolOutputText(const nlohmann::json& value);

private:
    QCoro::Task<> ingestToolCall(PersistentIdentifier conversationId, nlohmann::json update, QByteArray line);
    QCoro::Task<> storeAgentText(PersistentIdentifier conversationId, QString text,
                                 std::optional<QString> model);

    AgentRunnerTranscript& m_transcript;
    QHash<PersistentIdentifier, QString> m_messageBuffers;
    QHash<PersistentIdentifier, QSet<QString>> m_insertedToolCallIds;
};
