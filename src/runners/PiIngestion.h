#pragma once

// Turns pi's JSON event lines into transcript items: agent messages, tool
// invocations opened and completed, compactions and token usage. Only four
// event kinds are read; reads leniently and never throws because of a line's
// content; store errors pass through unchanged.

#include "runners/AgentRunnerTranscript.h"

#include <QByteArray>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <utility>

class PiIngestion {
public:
    QCoro::Task<> ingestPiLine(QByteArray lineData, PersistentIdentifier conversationId,
                               AgentRunnerTranscript& itemActor);
    // After the turn's last line: applies the turn's last usage to the
    // conversation once more, then forgets it.
    QCoro::Task<> finalizeTurnUsage(PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor);
    // At the start of every prompt.
    void resetTurn() {
        m_lastTurnUsageSnapshot.reset();
        m_turnError.reset();
    }
    // The error of a turn whose last assistant message ended in an error
    // (its message, possibly empty) or came empty with no usage, taken once.
    std::optional<QString> takeTurnError() { return std::exchange(m_turnError, std::nullopt); }

    const std::optional<TokenUsageSnapshot>& lastTurnUsageSnapshot() const { return m_lastTurnUsageSnapshot; }

    // A call identifier: a string as it is, a whole number in decimal.
    static std::optional<QString> idAsString(const nlohmann::json* value);
    // A tool result as text: a string as it is; an object's "content" texts,
    // else its "text"; an array of objects' texts, joined by line feeds.
    static std::optional<QString> extractToolResultText(const nlohmann::json* value);

private:
    QCoro::Task<> ingestPiMessageEnd(const nlohmann::json& json, QByteArray lineData,
                                     PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestPiAssistantMessage(const nlohmann::json& json, const nlohmann::json& message,
                                           QByteArray lineData, PersistentIdentifier conversationId,
                                           AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestPiToolResultMessage(const nlohmann::json& message,
                                            PersistentIdentifier conversationId,
                                            AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestPiToolEnd(const nlohmann::json& json, PersistentIdentifier conversationId,
                                  AgentRunnerTranscript& itemActor);
    QCoro::Task<> ingestPiCompactionStart(const nlohmann::json& json, QByteArray lineData,
                                          PersistentIdentifier conversationId,
                                          AgentRunnerTranscript& itemActor);
    QCoro::Task<> completeCall(const nlohmann::json& source, const char* resultKey,
                               PersistentIdentifier conversationId, AgentRunnerTranscript& itemActor);

    std::optional<TokenUsageSnapshot> m_lastTurnUsageSnapshot;
    std::optional<QString> m_turnError;
};
