/*
 * Holds what the transcript rows share: the choice of row class, access to the item, reporting of
 * failed store reads, and a height that follows the width. make() picks the class by the entity
 * name in the identifier, so the choice itself reads no item.
 */
#include "conversation/views/TranscriptRow.h"

#include "conversation/views/AgentMessageRow.h"
#include "conversation/views/CompactionRow.h"
#include "conversation/views/FailureRow.h"
#include "conversation/views/ToolGroupRow.h"
#include "conversation/views/UserMessageRow.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "shell/StoreGuard.h"
#include "support/Log.h"

#include <QLayout>

TranscriptRow::TranscriptRow(ModelContext& context, PersistentIdentifier item, QWidget* parent)
    : QWidget(parent), m_context(context), m_item(std::move(item)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TranscriptRow::heightForWidth(int width) const {
    // A layout with no width-dependent content has one height for all widths, so the size hint
    // answers for it.
    if (layout() && layout()->hasHeightForWidth())
        return layout()->totalHeightForWidth(width);
    return sizeHint().height();
}

// A failure comes back from attempt() as a value and leaves as a signal, so a click handler can
// call this directly.
void TranscriptRow::guarded(const char* what, const std::function<void()>& body) {
    if (const auto failure = StoreGuard::attempt(what, body))
        Q_EMIT storeFailed(*failure);
}

// Looks the item up on each call instead of keeping a pointer; callers must handle null.
ConversationItem* TranscriptRow::item() const {
    return m_context.object<ConversationItem>(m_item);
}

TranscriptRow* TranscriptRow::make(ModelContext& context, const ConversationItem& item, QWidget* parent) {
    return make(context, item.id(), parent);
}

TranscriptRow* TranscriptRow::make(ModelContext& context, const PersistentIdentifier& item, QWidget* parent) {
    Z_TRACE_FREE();
    TranscriptRow* row = nullptr;
    // Exact kinds; the five are leaves of the item family.
    const QString& kind = item.entity;
    if (kind == UserMessage::entityInfo().name)
        row = new UserMessageRow(context, item, parent);
    else if (kind == ToolInvocationGroup::entityInfo().name)
        row = new ToolGroupRow(context, item, parent);
    else if (kind == FailureEvent::entityInfo().name)
        row = new FailureRow(context, item, parent);
    else if (kind == CompactionEvent::entityInfo().name)
        row = new CompactionRow(context, item, parent);
    else
        row = new AgentMessageRow(context, item, parent);
    // refresh() is pure virtual here, so the first fill waits until the derived row is fully
    // constructed.
    row->refresh();
    return row;
}
