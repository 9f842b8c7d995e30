/*
 * Declares a conversation item that adds a model name, a provider id and six token counts to what
 * its base holds. A message is built with its text first and gets its counts later through
 * applyTokenUsage, while its blocks are looked up on demand rather than owned.
 */
#pragma once

// One text reply of an agent, with its blocks and the token usage of its turn.

#include "model/ConversationItem.h"

class MessageBlock;
struct TokenUsageSnapshot;

class AgentMessage final : public ConversationItem {
    ZORVAN_ENTITY(AgentMessage)
public:
    AgentMessage(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                 const std::optional<QString>& agentModel, const std::optional<QString>& providerMessageId,
                 const QDateTime& createdAt);

    std::optional<QString> agentModel() const { return m_agentModel; }
    std::optional<QString> providerMessageId() const { return m_providerMessageId; }
    // Empty until applyTokenUsage or read supplies it, which is different from a count of 0; the
    // other five counts work alike.
    std::optional<qint64> inputTokens() const { return m_inputTokens; }
    std::optional<qint64> outputTokens() const { return m_outputTokens; }
    std::optional<qint64> cacheReadTokens() const { return m_cacheReadTokens; }
    std::optional<qint64> cacheCreationTokens() const { return m_cacheCreationTokens; }
    std::optional<qint64> usedTokens() const { return m_usedTokens; }
    std::optional<qint64> totalProcessedTokens() const { return m_totalProcessedTokens; }

    // Replaces the six counts with the snapshot's (its maxTokens is not kept).
    void applyTokenUsage(const TokenUsageSnapshot& snapshot);
    // In no promised order; sortedBlocks is the one to use where sequence matters. Empty without a
    // context.
    std::vector<MessageBlock*> blocks() const;
    // The blocks by index.
    std::vector<MessageBlock*> sortedBlocks() const;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    // Leaves the fields empty for read to fill.
    AgentMessage() = default;
    std::optional<QString> m_agentModel;
    std::optional<QString> m_providerMessageId;
    std::optional<qint64> m_inputTokens;
    std::optional<qint64> m_outputTokens;
    std::optional<qint64> m_cacheReadTokens;
    std::optional<qint64> m_cacheCreationTokens;
    std::optional<qint64> m_usedTokens;
    std::optional<qint64> m_totalProcessedTokens;
};
