/*
 * Writes a conversation's transcript item by item and reads it back as plain entries. Each actor
 * operation packs its work into a lambda, hands it to perform and looks its rows up again by
 * identifier inside, so no entity pointer leaves the lambda. The append operations share one map
 * from a conversation to its open tool group: a tool call joins or opens a group, while a prompt,
 * reply, compaction or failure drops the entry. Completing a call finds it by query and not
 * through that map, so it also works for calls another instance stored.
 */
#include "model/ConversationItemModelActor.h"

#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "support/FreeHeap.h"
#include "support/Log.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

namespace {

const QString persistenceCategory = QStringLiteral("Persistence");

// In UTC, so a stored time does not depend on the machine's time zone or on a change to daylight
// saving.
QDateTime now() {
    return QDateTime::currentDateTimeUtc();
}

// Past either of these a stored reply is not kept loaded in the actor's context.
constexpr qsizetype largeReplyBlocks = 512;
// Counted in UTF-16 units, as QString::size() does: 262,144 of them take 512 KiB. Both limits are
// compared with a strict >, so a reply of exactly 512 blocks or exactly this length stays loaded.
constexpr qsizetype largeReplyCharacters = qsizetype(256) * 1024;

} // namespace

// Builds the record as a JSON tree and prints it, so the library escapes quotes and line breaks in
// the prompt. For claude, the prompt hi gives
// {"message":{"content":[{"text":"hi","type":"text"}],"role":"user"},"type":"user"}:
// nlohmann::json sorts the keys, so their order in the code does not show in the result.
QByteArray formatUserPrompt(const QString& prompt, AgentType agent) {
    Z_TRACE_FREE();
    using json = nlohmann::json;
    // The JSON library expects UTF-8, which toStdString() produces.
    const std::string text = prompt.toStdString();
    json document;
    switch (agent) {
    case AgentType::claude:
        // json::array says outright that content is a list. Bare braces around a single object
        // could be read as the object itself.
        document = {
            {"type", "user"},
            {"message", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}};
        break;
    case AgentType::zorvan:
    case AgentType::pi:
        // Both kinds take the same record. It is the one shape here with a time in it, in
        // milliseconds since the epoch, so formatting the same prompt twice can give different
        // bytes.
        document = {{"type", "message"},
                    {"message",
                     {{"role", "user"},
                      {"content", json::array({{{"type", "text"}, {"text", text}}})},
                      {"timestamp", QDateTime::currentMSecsSinceEpoch()}}}};
        break;
    case AgentType::codex:
        document = {{"type", "response_item"},
                    {"payload",
                     {{"type", "message"},
                      {"role", "user"},
                      {"content", json::array({{{"type", "input_text"}, {"text", text}}})}}}};
        break;
    case AgentType::cursor:
        document = {{"type", "user"}, {"prompt", json::array({{{"type", "text"}, {"text", text}}})}};
        break;
    }
    // An indent of -1 prints everything on one line, and false keeps characters outside ASCII as
    // UTF-8. The replace handler puts U+FFFD in place of invalid bytes, where the default handler
    // would throw.
    return QByteArray::fromStdString(document.dump(-1, ' ', false, json::error_handler_t::replace));
}

ConversationItemModelActor::ConversationItemModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("ConversationItemModelActor")) {
    Z_TRACE();
}

// Drains here and does not leave it to the base: the lambdas reach m_openToolGroupByConversation
// through `this`, and that map is already destroyed when the base's destructor runs.
ConversationItemModelActor::~ConversationItemModelActor() {
    drain();
}

QCoro::Task<> ConversationItemModelActor::appendUserPrompt(PersistentIdentifier conversationId,
                                                           QString prompt, AgentType agent) {
    Z_TRACE();
    auto work = [this, conversationId, prompt, agent](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            Z_LOG_ERROR_CAT(persistenceCategory, QStringLiteral("appendUserPrompt called with unknown id ") +
                                                     conversationId.toText());
            return;
        }
        // A prompt ends the run of tool calls: calls A and B, a prompt, then call C give the
        // groups {A, B} and {C}. Removing is harmless when no group is open. An unknown
        // conversation has returned before this and leaves the map as it was.
        m_openToolGroupByConversation.remove(conversationId);
        // The record and the plain prompt are both stored. loadTranscriptEntries uses the plain
        // text and does not parse the record.
        const QByteArray rawJSON = formatUserPrompt(prompt, agent);
        context.insert(std::make_unique<UserMessage>(conversation, rawJSON, prompt, now()));
        conversation->touchLastPrompt();
    };
    co_await perform(std::move(work), Access::write, true);
}

// Stores the reply, then the blocks MessageBlock::blocks makes of its text, each linked to the
// message. applyAssistantTurnUsage later finds the message by the provider identifier stored here,
// so the message has to be stored before its usage arrives.
QCoro::Task<> ConversationItemModelActor::appendAgentMessage(PersistentIdentifier conversationId,
                                                             QByteArray rawJSON, QString text,
                                                             std::optional<QString> agentModel,
                                                             std::optional<QString> providerMessageId) {
    Z_TRACE();
    qsizetype blockCount = 0; // written on the executor, read once the work is done
    // blockCount refers into the coroutine's frame, which lives on while the coroutine is
    // suspended in the co_await below. The text is copied and not moved, because its length is
    // needed again after the write.
    auto work = [=, this, &blockCount](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("appendAgentMessage called with unknown id ") +
                                conversationId.toText());
            return;
        }
        m_openToolGroupByConversation.remove(conversationId);
        auto* message = context.insert(std::make_unique<AgentMessage>(conversation, rawJSON, text, agentModel,
                                                                      providerMessageId, now()));
        auto blocks = MessageBlock::blocks(text);
        // Stays 0 for an unknown conversation. Either limit is enough to clear the context below:
        // 513 blocks of a short text do it, and so does a single block of 300,000 characters.
        blockCount = qsizetype(blocks.size());
        for (auto& block : blocks)
            context.insert(std::move(block))->setMessage(message);
        conversation->touchLastActivity();
    };
    co_await perform(std::move(work), Access::write, true);
    // The context keeps what it stored until its next operation; a large
    // reply (its text twice, as the message's and its blocks', or half a
    // million blocks) is let go now, not when the next item comes.
    if (blockCount > largeReplyBlocks || text.size() > largeReplyCharacters) {
        // Goes through perform because both steps belong where the write ran: the context is used
        // there, and the freed heap is that thread's. The reset comes first, since only memory it
        // has let go can be given back.
        auto forget = [](ModelContext& context) {
            context.reset();
            // What the write took is free now, in this thread's heap, which
            // glibc keeps until asked: given back while the reply shows.
            FreeHeap::release();
        };
        co_await perform(std::move(forget), Access::read);
    }
}

// Puts the call into the conversation's open group, or into a new one. Call A finds no entry,
// opens group 7 and records it; call B finds 7 and joins it; a reply then removes the entry, so
// call C opens group 8.
QCoro::Task<> ConversationItemModelActor::appendToolInvocation(PersistentIdentifier conversationId,
                                                               QByteArray rawJSON, QString text,
                                                               QString toolName, QString toolCallId,
                                                               std::optional<QByteArray> input,
                                                               std::optional<QString> output,
                                                               ToolInvocationStatus status) {
    Z_TRACE();
    auto work = [=, this](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("appendToolInvocation called with unknown id ") +
                                conversationId.toText());
            return;
        }
        // Set only when this call creates the group, so that the map is written for a new group
        // and left alone when an open one is reused.
        ToolInvocationGroup* opened = nullptr;
        ToolInvocationGroup* group = nullptr;
        if (auto it = m_openToolGroupByConversation.constFind(conversationId);
            it != m_openToolGroupByConversation.constEnd())
            group = context.object<ToolInvocationGroup>(*it);
        // Also reached when the map names a group the context no longer finds. The new group's
        // identifier then replaces the old entry at the end.
        if (!group) {
            group = context.insert(
                std::make_unique<ToolInvocationGroup>(conversation, QByteArray(), QString(), now()));
            opened = group;
        }
        // Read once, so a call that arrives already finished has equal start and completion times.
        // A running call has no completion time until completeToolInvocation or
        // failRunningToolInvocations ends it.
        const QDateTime created = now();
        const std::optional<QDateTime> completedAt =
            status == ToolInvocationStatus::running ? std::nullopt : std::optional<QDateTime>(created);
        auto* invocation = context.insert(std::make_unique<ToolInvocation>(
            rawJSON, text, toolName, toolCallId, input, output, status, created, completedAt));
        // The call is not given the conversation itself; it belongs to one only through its group.
        // That is why completeToolInvocation searches by way of parent_group_id.
        invocation->setParentGroup(group);
        conversation->touchLastActivity();
        // Saved before the map is touched: should this throw, the insert below is not reached and
        // no entry names a group that was not stored.
        context.save();
        // Recorded only once the group is stored.
        if (opened)
            m_openToolGroupByConversation.insert(conversationId, opened->id());
    };
    co_await perform(std::move(work));
}

// Flattens the items in the order the conversation gives them. A prompt or reply makes one entry
// and a group makes one for each of its calls, while compaction and failure events match no branch
// and are left out. A prompt, a group of two calls, a failure and a reply therefore give 1 + 2 + 0
// + 1 = 4 entries.
QCoro::Task<std::vector<TranscriptEntry>>
ConversationItemModelActor::loadTranscriptEntries(PersistentIdentifier conversationId) {
    Z_TRACE();
    auto work = [conversationId](ModelContext& context) {
        std::vector<TranscriptEntry> entries;
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("loadTranscriptEntries called with unknown id ") +
                                conversationId.toText());
            return entries;
        }
        for (ConversationItem* item : conversation->items()) {
            if (auto* user = dynamic_cast<UserMessage*>(item)) {
                entries.push_back(TranscriptEntry::user(user->text()));
            } else if (auto* agent = dynamic_cast<AgentMessage*>(item)) {
                entries.push_back(TranscriptEntry::agent(agent->text()));
            } else if (auto* group = dynamic_cast<ToolInvocationGroup*>(item)) {
                // The values are matched to the fields of TranscriptEntry by position, so the
                // field order there matters; the empty string fills text, which calls do not use.
                // A call that is still running has failed = false, just like a completed one.
                for (ToolInvocation* call : group->invocations())
                    entries.push_back({TranscriptEntry::Kind::toolInvocation, QString(), call->toolCallId(),
                                       call->toolName(), call->input(), call->output(),
                                       call->statusRawValue() == QLatin1String("failed")});
            }
        }
        return entries;
    };
    co_return co_await perform(std::move(work), Access::read);
}

QCoro::Task<> ConversationItemModelActor::appendCompactionEvent(PersistentIdentifier conversationId,
                                                                QByteArray rawJSON, QString text) {
    Z_TRACE();
    co_await appendEvent(conversationId, std::move(rawJSON), std::move(text), EventKind::compaction);
}

QCoro::Task<> ConversationItemModelActor::appendFailureEvent(PersistentIdentifier conversationId,
                                                             QByteArray rawJSON, QString text) {
    Z_TRACE();
    co_await appendEvent(conversationId, std::move(rawJSON), std::move(text), EventKind::failure);
}

// The common part of both event operations. The kind picks the entity to insert and the name in
// the log, so the log shows the operation the caller used.
QCoro::Task<> ConversationItemModelActor::appendEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                                      QString text, EventKind kind) {
    auto work = [=, this](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            const QString operation = kind == EventKind::compaction ? QStringLiteral("appendCompactionEvent")
                                                                    : QStringLiteral("appendFailureEvent");
            Z_LOG_ERROR_CAT(persistenceCategory,
                            operation + QStringLiteral(" called with unknown id ") + conversationId.toText());
            return;
        }
        // An event also splits a run of tool calls, although loadTranscriptEntries does not return
        // it.
        m_openToolGroupByConversation.remove(conversationId);
        if (kind == EventKind::compaction)
            context.insert(std::make_unique<CompactionEvent>(conversation, rawJSON, text, now()));
        else
            context.insert(std::make_unique<FailureEvent>(conversation, rawJSON, text, now()));
        conversation->touchLastActivity();
    };
    co_await perform(std::move(work), Access::write, true);
}

// Updates two places in one piece of work: the conversation's own figures, then the message the
// usage belongs to.
QCoro::Task<> ConversationItemModelActor::applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                                                  std::optional<QString> providerMessageId,
                                                                  TokenUsageSnapshot snapshot) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (conversation)
            conversation->updateTokenUsage(snapshot);
        else
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("applyAssistantTurnUsage unknown conversation ") +
                                conversationId.toText());
        // Without an identifier there is no message to look for, so only the conversation's
        // figures change.
        if (!providerMessageId || providerMessageId->isEmpty())
            return;
        // Within this conversation only: agents reuse short identifiers.
        auto messages =
            context.fetch<AgentMessage>({QStringLiteral("conversation_id = ? AND provider_message_id = ?"),
                                         {conversationId, *providerMessageId},
                                         QStringLiteral("created_at DESC, id DESC"),
                                         1});
        // At most one message is fetched. If two in this conversation carry the identifier "1",
        // the later one gets the usage. Finding none is not logged.
        if (!messages.empty())
            messages.front()->applyTokenUsage(snapshot);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> ConversationItemModelActor::applyContextWindow(PersistentIdentifier conversationId,
                                                             qint64 maxTokens) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        Conversation* conversation = context.object<Conversation>(conversationId);
        if (!conversation) {
            Z_LOG_ERROR_CAT(persistenceCategory, QStringLiteral("applyContextWindow unknown conversation ") +
                                                     conversationId.toText());
            return;
        }
        conversation->updateContextWindow(maxTokens);
    };
    co_await perform(std::move(work));
}

// The comparison status = 'running' yields 1 or 0, so sorting it descending puts running calls
// first. If "call-1" was used by a finished call at 10:05 and by a running one at 10:01, the
// running one is taken despite its age.
QCoro::Task<> ConversationItemModelActor::completeToolInvocation(PersistentIdentifier conversationId,
                                                                 QString toolCallId,
                                                                 std::optional<QString> output, bool failed) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // Within this conversation only; a running call first, then the newest.
        auto matches = context.fetch<ToolInvocation>(
            {QStringLiteral("tool_call_id = ? AND parent_group_id IN "
                            "(SELECT id FROM conversation_items WHERE conversation_id = ?)"),
             {toolCallId, conversationId},
             QStringLiteral("status_raw_value = 'running' DESC, created_at DESC, id DESC"),
             1});
        // Returns before touchLastActivity, so a result that matches no call does not make the
        // conversation look active.
        if (matches.empty()) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("completeToolInvocation no match for ") + toolCallId);
            return;
        }
        ToolInvocation* invocation = matches.front();
        if (failed)
            invocation->fail(output, now());
        else
            invocation->complete(output, now());
        if (Conversation* conversation = context.object<Conversation>(conversationId))
            conversation->touchLastActivity();
    };
    co_await perform(std::move(work));
    // The main context learns of the change through the save's notification.
}

// Looks first, then fetches again under the same condition, because calls may finish between the
// two pieces of work. The count comes from the second fetch and can be 0 even though the look
// found something. The comparison is strict: a call created exactly at `before` is left running.
QCoro::Task<int> ConversationItemModelActor::failRunningToolInvocations(QDateTime before, QString output) {
    Z_TRACE();
    // Asked at every start: a read first, so a store with nothing left
    // running is not held for writing while the app starts.
    auto look = [=](ModelContext& context) {
        return !context
                    .fetch<ToolInvocation>(
                        {QStringLiteral("status_raw_value = 'running' AND created_at < ?"), {before}})
                    .empty();
    };
    if (!co_await perform(std::move(look), Access::read))
        co_return 0;
    auto work = [=](ModelContext& context) {
        const std::vector<ToolInvocation*> running = context.fetch<ToolInvocation>(
            {QStringLiteral("status_raw_value = 'running' AND created_at < ?"), {before}});
        // One reading for the whole batch, so these calls share the same completion time.
        const QDateTime at = now();
        for (ToolInvocation* invocation : running)
            invocation->fail(output, at);
        return int(running.size());
    };
    co_return co_await perform(std::move(work));
}
