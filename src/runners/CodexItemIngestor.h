#pragma once

// Turns the Codex app server's item and usage notifications into transcript
// items of the conversation they were routed to: agent messages, tool
// invocations opened and completed, compactions, and the token usage of
// each model response.

#include "support/PersistentIdentifier.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <optional>
#include <utility>
#include <vector>

class AgentRunnerTranscript;

class CodexItemIngestor {
public:
    // Every store call goes to `transcript` (the runner's one transcript
    // store actor), which must outlive the ingestor.
    explicit CodexItemIngestor(AgentRunnerTranscript& transcript);

    // One routed notification. Never throws: a store error is logged and the
    // turn goes on.
    QCoro::Task<> ingest(QString method, nlohmann::json params, QByteArray line,
                         PersistentIdentifier conversationId);

    // Stores the agent messages of the conversation that were reported as
    // updated but never completed (the turn ended first). Never throws.
    QCoro::Task<> flushAgentMessages(PersistentIdentifier conversationId);

    static std::optional<QByteArray> extractToolInput(const nlohmann::json& item,
                                                      const nlohmann::json* payload);
    // The output text and whether the tool failed.
    static std::pair<std::optional<QString>, bool> decodeToolOutput(const std::optional<QString>& output);
    static std::optional<QString> extractAgentMessageText(const nlohmann::json* payload);

private:
    struct AgentMessage {
        QString id;
        QByteArray rawJSON;
        QString text;
        std::optional<QString> model;
    };

    // How far the server has reported an item.
    enum class Report { started, updated, completed };

    QCoro::Task<> ingestItem(nlohmann::json item, QByteArray line, PersistentIdentifier conversationId,
                             Report report, std::optional<QString> turnId);
    QCoro::Task<> ingestAgentMessage(nlohmann::json item, const nlohmann::json* payload, QByteArray rawJSON,
                                     PersistentIdentifier conversationId, bool completed,
                                     std::optional<QString> turnId);
    QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, AgentMessage message);
    QCoro::Task<> applyUsage(nlohmann::json params, PersistentIdentifier conversationId);

    // An agent message whose model response has not had its usage yet.
    struct UnmeteredMessage {
        QString id;
        std::optional<QString> turnId;
    };

    AgentRunnerTranscript& m_transcript;
    QHash<PersistentIdentifier, QSet<QString>> m_insertedToolCallIds;
    // The server reports a response's usage after its items: the agent
    // message reported since the conversation's last usage notification is
    // the one the next notification of its turn counts.
    QHash<PersistentIdentifier, UnmeteredMessage> m_unmeteredMessage;
    // Agent messages stored so far, by their item identifier: an update and
    // a completion of one message make one transcript item.
    QHash<PersistentIdentifier, QSet<QString>> m_storedAgentMessageIds;
    // Messages reported as updated and not yet completed, in arrival order.
    QHash<PersistentIdentifier, std::vector<AgentMessage>> m_updatedAgentMessages;
};
