/*
 * Maps the kinds of transcript entry to one shared table and reads them back in date order.
 * ConversationItem carries the columns they have in common, with read() and write() to move them,
 * and a macro gives each concrete kind its entity info and constructor. The entity name is what
 * queries compare with the kind column, and Schema::entity() turns a stored kind back into its
 * info. Tool invocations are separate records, reached through their group.
 */
#include "model/ConversationItem.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Schema.h"
#include "model/ToolInvocation.h"
#include "support/Log.h"

#include <algorithm>

const EntityInfo& ConversationItem::entityInfo() {
    static const EntityInfo info{QStringLiteral("ConversationItem"), "conversation_items"};
    return info;
}

// Each kind names the same table and has the base's info as its parent. The class name becomes the
// entity name, so renaming a class also changes what the kind queries look for in stored rows. The
// comma expression runs the trace before the base constructor starts.
#define ZORVAN_ITEM_KIND(Class)                                                                              \
    const EntityInfo& Class::entityInfo() {                                                                  \
        static const EntityInfo info{QStringLiteral(#Class), "conversation_items",                           \
                                     &ConversationItem::entityInfo(), &Class::makeEmpty};                    \
        return info;                                                                                         \
    }                                                                                                        \
    Class::Class(Conversation* conversation, const QByteArray& rawJSON, const QString& text,                 \
                 const QDateTime& createdAt)                                                                 \
        : ConversationItem((Z_TRACE(), conversation), rawJSON, text, createdAt) {}

ZORVAN_ITEM_KIND(UserMessage)
ZORVAN_ITEM_KIND(ToolInvocationGroup)
ZORVAN_ITEM_KIND(CompactionEvent)
ZORVAN_ITEM_KIND(FailureEvent)

ConversationItem::ConversationItem(Conversation* conversation, const QByteArray& rawJSON, const QString& text,
                                   const QDateTime& createdAt) {
    Z_TRACE();
    m_conversation.set(conversation);
    m_rawJSON = rawJSON;
    m_text = text;
    m_createdAt = createdAt;
}

Conversation* ConversationItem::conversation() const {
    return m_conversation.get(this);
}

void ConversationItem::read(const Row& row) {
    m_conversation.load(row.reference("conversation_id"));
    m_rawJSON = row.bytes("raw_json");
    m_createdAt = row.date("created_at");
    m_text = row.text("text");
}

void ConversationItem::write(RowWriter& w) const {
    w.set("conversation_id", m_conversation);
    // Zero bytes stay a (non-NULL) empty blob.
    w.set("raw_json", m_rawJSON.isNull() ? QByteArray("", 0) : m_rawJSON);
    w.set("created_at", m_createdAt);
    w.set("text", m_text);
}

std::vector<ToolInvocation*> ToolInvocationGroup::invocations() const {
    if (!context())
        return {};
    auto list = context()->related<ToolInvocation>(this, "parent_group_id", &ToolInvocation::parentGroupRef,
                                                   QStringLiteral("created_at, id"));
    // Stable for the same reason as in Conversation::items(): invocations of one date keep the
    // order related() gave them.
    std::stable_sort(list.begin(), list.end(),
                     [](ToolInvocation* a, ToolInvocation* b) { return a->createdAt() < b->createdAt(); });
    return list;
}

// Reads ids and kinds alone, without loading an item, and returns them newest first, the reverse
// of Conversation::items(). The limit applies in the query, before unknown kinds are dropped, so
// the list can be shorter than the limit although older items exist: of 50 rows with 2 unknown
// kinds, 48 come back.
QList<PersistentIdentifier> ConversationItem::newestIdentifiers(ModelContext& context,
                                                                const PersistentIdentifier& conversation,
                                                                qint64 limit) {
    QList<PersistentIdentifier> ids;
    const QString store = context.storeIdentity();
    context.select(QStringLiteral("SELECT id, kind FROM conversation_items WHERE conversation_id = ?"
                                  " ORDER BY created_at DESC, id DESC LIMIT ?"),
                   {conversation.id, limit}, [&](const Row& row) {
                       // A kind this build does not know is left out, as a fetch leaves it.
                       if (const EntityInfo* kind = Schema::entity(row.text("kind")))
                           ids.append({kind->name, row.rowId(), store});
                   });
    return ids;
}
