/*
 * Stores the blocks of a reply and reads them back, either as model objects or as plain values.
 * blocks() turns segmented text into new, unsaved objects, which the context later maps to columns
 * through read() and write(). storedBlocks() and storedMessageText() query the tables directly and
 * so bypass the context's loaded objects.
 */
#include "model/MessageBlock.h"

#include "model/AgentMessage.h"
#include "model/MessageSegmenter.h"
#include "model/ModelContext.h"
#include "model/Row.h"
#include "support/Log.h"

#include <algorithm>

// One instance for the whole run: the context keys loaded objects by the address of the root
// entity and compares those addresses.
const EntityInfo& MessageBlock::entityInfo() {
    static const EntityInfo info{QStringLiteral("MessageBlock"), "message_blocks", nullptr,
                                 &MessageBlock::makeEmpty};
    return info;
}

// Sets the fields without willChange(), as a new object belongs to no context yet.
MessageBlock::MessageBlock(MessageBlockKind kind, const QString& text, const std::optional<QString>& language,
                           qint64 index) {
    Z_TRACE();
    m_text = text;
    m_language = language;
    m_index = index;
    m_kindRawValue = kind == MessageBlockKind::code ? QStringLiteral("code") : QStringLiteral("prose");
}

std::vector<std::unique_ptr<MessageBlock>> MessageBlock::blocks(const QString& text) {
    Z_TRACE_FREE();
    std::vector<std::unique_ptr<MessageBlock>> result;
    for (const MessageSegment& segment : MessageSegmenter::segments(text)) {
        if (segment.kind == MessageSegment::Kind::code)
            result.push_back(std::make_unique<MessageBlock>(MessageBlockKind::code, segment.text,
                                                            segment.language, segment.index));
        else
            result.push_back(std::make_unique<MessageBlock>(MessageBlockKind::prose, segment.text,
                                                            std::nullopt, segment.index));
    }
    return result;
}

std::vector<MessageBlock::Stored>
MessageBlock::storedBlocks(ModelContext& context, const PersistentIdentifier& message, qint64 limit) {
    Z_TRACE_FREE();
    std::vector<Stored> result;
    const QString store = context.storeIdentity();
    // LIMIT applies to the row id order, before the sort by index below. That sort only arranges
    // the rows already picked, so the result is the first blocks only while ids and indexes rise
    // together.
    context.select(QStringLiteral("SELECT id, text, language, \"index\", kind_raw_value FROM message_blocks"
                                  " WHERE message_id = ? ORDER BY id LIMIT ?"),
                   {message.id, limit}, [&](const Row& row) {
                       result.push_back({{entityInfo().name, row.rowId(), store},
                                         row.integer("index"),
                                         row.text("kind_raw_value") == QLatin1String("code"),
                                         row.optionalText("language"),
                                         row.text("text")});
                   });
    std::stable_sort(result.begin(), result.end(),
                     [](const Stored& a, const Stored& b) { return a.index < b.index; });
    return result;
}

QString MessageBlock::storedMessageText(ModelContext& context, const PersistentIdentifier& message) {
    Z_TRACE_FREE();
    QString text;
    context.select(QStringLiteral("SELECT text FROM conversation_items WHERE id = ?"), {message.id},
                   [&](const Row& row) { text = row.text("text"); });
    return text;
}

AgentMessage* MessageBlock::message() const {
    return m_message.get(this);
}

void MessageBlock::setMessage(AgentMessage* message) {
    Z_TRACE();
    // Has to come before the new reference is set, so that the snapshot still holds the old one.
    willChange();
    m_message.set(message);
}

void MessageBlock::read(const Row& row) {
    m_text = row.text("text");
    m_language = row.optionalText("language");
    m_index = row.integer("index");
    m_kindRawValue = row.text("kind_raw_value");
    m_message.load(row.reference("message_id"));
}

// flushUpdate() compares these values with the snapshot position by position, so the columns must
// be set in the same order on each call, with none left out conditionally.
void MessageBlock::write(RowWriter& w) const {
    w.set("text", m_text);
    w.set("language", m_language);
    w.set("index", m_index);
    w.set("kind_raw_value", m_kindRawValue);
    w.set("message_id", m_message);
}
