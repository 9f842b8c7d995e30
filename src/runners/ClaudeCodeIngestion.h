#pragma once

// Turns Claude Code's stream-JSON lines into transcript items: agent
// messages, tool invocations opened and completed, compactions, token usage
// and the context window. Reads leniently and never throws because of a
// line's content; store errors pass through unchanged.

#include "runners/AgentRunnerTranscript.h"

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>
#include <vector>

class ClaudeCodeIngestion {
public:
    QCoro::Task<> ingestClaudeLine(QByteArray lineData, PersistentIdentifier conversationId,
                                   AgentRunnerTranscript& itemActor);

    // At the start of every prompt.
    void resetTurn() {
        m_turnError.reset();
        m_turnMessages.clear();
    }
    // The error text of the turn's error result (possibly empty), taken once.
    std::optional<QString> takeTurnError() { return std::exchange(m_turnError, std::nullopt); }

    // The context window last reported by a result line; kept across turns.
    std::optional<qint64> lastKnownContextWindow() const { return m_lastKnownContextWindow; }

    // A tool result's "content" as text: a string as it is, or the "text"
    // members of an array of objects joined by line feeds.
    static std::optional<QString> extractToolResultText(const nlohmann::json* content);

private:
    QCoro::Task<> ingestClaudeUserMessage(const nlohmann::json& message, PersistentIdentifier conversationId,
                                          AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestClaudeAssistantMessage(const nlohmann::json& message, QByteArray lineData,
                                               PersistentIdentifier conversationId,
                                               AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestClaudeResultLine(const nlohmann::json& json, PersistentIdentifier conversationId,
                                         AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestClaudeSystemLine(const nlohmann::json& json, QByteArray lineData,
                                         PersistentIdentifier conversationId,
                                         AgentRunnerTranscript& itemActor);

    // The counts an assistant message reported, as its lines carried them.
    struct TurnMessage {
        std::optional<QString> id;
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheCreation = 0;
        qint64 cacheRead = 0;
    };
    void rememberTurnMessage(const std::optional<QString>& id, const nlohmann::json& usage);
    // The last message's usage with its output taken from the result line's
    // counts, when they are those of the turn's messages and say more.
    static std::optional<TokenUsageSnapshot> turnOutputUsage(const std::vector<TurnMessage>& messages,
                                                             const nlohmann::json* resultUsage,
                                                             std::optional<qint64> contextWindow);

    std::optional<qint64> m_lastKnownContextWindow;
    std::optional<QString> m_turnError;
    // The turn's messages with usage, in order, until its result line.
    std::vector<TurnMessage> m_turnMessages;
};
