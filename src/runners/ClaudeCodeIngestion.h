#pragma once

// Turns Claude Code's stream-JSON lines into transcript items: agent
// messages, tool invocations opened and completed, compactions, the CLI's
// retries of a failed request, token usage and the context window. Reads
// leniently and never throws because of a line's content; store errors pass
// through unchanged.

#include "runners/AgentRunnerTranscript.h"

#include <QByteArray>
#include <QHash>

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
        m_streamMessages.clear();
        m_retrying = false;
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
    // The model API's own events, which the CLI passes on as they stream:
    // the one place a message's final output count is told.
    QCoro::Task<> ingestClaudeStreamEvent(const nlohmann::json& json, PersistentIdentifier conversationId,
                                          AgentRunnerTranscript& itemActor);

    // The counts of one message of the turn: as its lines carried them (one
    // output token, as it began) until the API's end of the message told
    // its real output.
    struct TurnMessage {
        std::optional<QString> id;
        qint64 input = 0;
        qint64 output = 0;
        qint64 cacheCreation = 0;
        qint64 cacheRead = 0;
        bool outputReported = false;

        nlohmann::json usage() const;
    };
    // Takes in what a line says of a message's counts (a key it lacks keeps
    // what was known); returns the message as now known.
    TurnMessage& rememberTurnMessage(const std::optional<QString>& id, const nlohmann::json& usage,
                                     bool final);
    // What the result line's output says of the one message that reported
    // none (the last such), with its index: the turn's output less what the
    // others reported, where the result counts exactly these messages and
    // says more.
    static std::optional<std::pair<std::size_t, TokenUsageSnapshot>>
    turnOutputUsage(const std::vector<TurnMessage>& messages, const nlohmann::json* resultUsage,
                    std::optional<qint64> contextWindow);

    std::optional<qint64> m_lastKnownContextWindow;
    std::optional<QString> m_turnError;
    // The turn's messages with usage, in order, until its result line.
    std::vector<TurnMessage> m_turnMessages;
    // The message each stream is in (the main one under "", a subagent's
    // under the tool call that started it).
    QHash<QString, QString> m_streamMessages;
    // A failed request is being retried: shown once until an answer comes.
    bool m_retrying = false;
};
