/*
 * Stores an agent's reply as an extension of ConversationItem: entityInfo passes the base's info
 * along, and read and write each call the base version before handling the eight columns added
 * here. The token counts start out empty and are filled by applyTokenUsage or read. Blocks are not
 * held in the message; each call to blocks asks the context for those whose messageRef points
 * here.
 */
#include "model/AgentMessage.h"

#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/TokenUsageSnapshot.h"
#include "support/Log.h"

#include <algorithm>

const EntityInfo& AgentMessage::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentMessage"), "conversation_items",
                                 &ConversationItem::entityInfo(), &AgentMessage::makeEmpty};
    return info;
}

// The comma expression runs the trace before the base class is constructed and still hands
// conversation on as the argument.
AgentMessage::AgentMessage(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                           const std::optional<QString>& agentModel,
                           const std::optional<QString>& providerMessageId, const QDateTime& createdAt)
    : ConversationItem((Z_TRACE(), conversation), rawJSON, text, createdAt), m_agentModel(agentModel),
      m_providerMessageId(providerMessageId) {}

void AgentMessage::applyTokenUsage(const TokenUsageSnapshot& s) {
    Z_TRACE();
    willChange();
    // Each count is assigned, not added: output counts of 100 and then 40 leave 40.
    m_inputTokens = s.inputTokens;
    m_outputTokens = s.outputTokens;
    m_cacheReadTokens = s.cacheReadTokens;
    m_cacheCreationTokens = s.cacheCreationTokens;
    m_usedTokens = s.usedTokens;
    m_totalProcessedTokens = s.totalProcessedTokens;
}

std::vector<MessageBlock*> AgentMessage::blocks() const {
    if (!context())
        return {};
    return context()->related<MessageBlock>(this, "message_id", &MessageBlock::messageRef);
}

std::vector<MessageBlock*> AgentMessage::sortedBlocks() const {
    auto list = blocks();
    // Blocks with an equal index keep the order in which blocks() returned them.
    std::stable_sort(list.begin(), list.end(),
                     [](MessageBlock* a, MessageBlock* b) { return a->index() < b->index(); });
    return list;
}

void AgentMessage::read(const Row& row) {
    ConversationItem::read(row);
    m_agentModel = row.optionalText("agent_model");
    m_providerMessageId = row.optionalText("provider_message_id");
    // Optional reads keep a missing count apart from a real 0.
    m_inputTokens = row.optionalInteger("input_tokens");
    m_outputTokens = row.optionalInteger("output_tokens");
    m_cacheReadTokens = row.optionalInteger("cache_read_tokens");
    m_cacheCreationTokens = row.optionalInteger("cache_creation_tokens");
    m_usedTokens = row.optionalInteger("used_tokens");
    m_totalProcessedTokens = row.optionalInteger("total_processed_tokens");
}

void AgentMessage::write(RowWriter& w) const {
    ConversationItem::write(w);
    w.set("agent_model", m_agentModel);
    w.set("provider_message_id", m_providerMessageId);
    w.set("input_tokens", m_inputTokens);
    w.set("output_tokens", m_outputTokens);
    w.set("cache_read_tokens", m_cacheReadTokens);
    w.set("cache_creation_tokens", m_cacheCreationTokens);
    w.set("used_tokens", m_usedTokens);
    w.set("total_processed_tokens", m_totalProcessedTokens);
}
