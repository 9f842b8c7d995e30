#pragma once

// What the built-in agent stores for a conversation, and how its exchange
// with the model is rebuilt from the stored items: the agent keeps no
// session of its own, so the transcript is its memory.

#include "builtin_agent/ChatCompletionsClient.h"
#include "builtin_agent/ZorvanMessage.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

class ConversationItemModelActor;
struct TokenUsageSnapshot;
struct TranscriptEntry;

namespace ZorvanAgentTranscript {

// The exchange as the model is shown it again, from the stored items.
QList<ZorvanMessage> rehydratedTranscript(const std::vector<TranscriptEntry>& entries);

// Stores one completed turn: its text as an agent message, each tool call as
// a running invocation, and its token usage. Throws the store's errors.
QCoro::Task<> persistAssistantTurn(ChatTurn turn, QString modelSlug, PersistentIdentifier conversationId,
                                   ConversationItemModelActor& itemActor);
QCoro::Task<> emitAssistantText(QString text, QString model, std::optional<QString> responseId,
                                PersistentIdentifier conversationId, ConversationItemModelActor& itemActor);

std::optional<TokenUsageSnapshot> usageSnapshot(const std::optional<nlohmann::json>& usage,
                                                std::optional<qint64> contextWindow);

// A call's argument text as an object; anything else gives the empty object.
nlohmann::json decodedArguments(const QString& argumentsJSON);
// Why arguments cannot be read at all ("...: nested too deeply."), or none.
std::optional<QString> unreadableArguments(const QString& argumentsJSON);

// Compact JSON bytes, or none when the value cannot be written.
std::optional<QByteArray> serialized(const nlohmann::json& value);

} // namespace ZorvanAgentTranscript
