/*
 * Holds one conversation's window as a list of identifiers and turns each store change into row
 * signals. The constructor reads the window once and then listens; a change goes through
 * storeChanged to applyChanges, which reads the window anew, moves rows first and then reports
 * rows whose content changed. The items themselves are looked up in the context when asked for, so
 * a row can outlive its item. Store reads run inside StoreGuard::attempt, and a failure text it
 * returns goes to m_failure, to storeFailed or to both.
 */
#include "conversation/TranscriptModel.h"

#include "model/AgentMessage.h"
#include "model/ConversationItem.h"
#include "model/MessageBlock.h"
#include "model/ModelContext.h"
#include "model/ToolInvocation.h"
#include "shell/StoreGuard.h"
#include "support/Log.h"

#include <QSet>

#include <algorithm>

TranscriptModel::TranscriptModel(ModelContext& context, PersistentIdentifier conversation, QObject* parent)
    : QAbstractListModel(parent), m_context(context), m_conversation(std::move(conversation)) {
    Z_TRACE_D(m_conversation.toText());
    // Nothing can be connected to storeFailed while the object is being built, so a failure here
    // is only kept, for failure() to tell.
    if (const auto failure =
            StoreGuard::attempt("reading the transcript", [this] { m_ids = fetchIdentifiers(); }))
        m_failure = *failure;
    connect(&m_context, &ModelContext::changed, this, &TranscriptModel::storeChanged);
}

int TranscriptModel::rowCount(const QModelIndex& parent) const {
    // A list has no rows below a row: a valid parent gets 0, as Qt asks of flat models.
    return parent.isValid() ? 0 : int(m_ids.size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_ids.size())
        return {};
    if (role == ItemRole)
        return QVariant::fromValue(m_ids.at(index.row()));
    if (role == Qt::DisplayRole)
        if (ConversationItem* found = item(index.row()))
            return found->text();
    return {};
}

ConversationItem* TranscriptModel::item(int row) const {
    // Also takes the -1 that rowOf gives for an identifier that is not in the window.
    if (row < 0 || row >= m_ids.size())
        return nullptr;
    ConversationItem* found = nullptr;
    // data() is const and comes through here, hence the cast: asking for a row's text may emit
    // storeFailed.
    if (const auto failure = StoreGuard::attempt(
            "reading a transcript item", [&] { found = m_context.object<ConversationItem>(m_ids.at(row)); }))
        Q_EMIT const_cast<TranscriptModel*>(this)->storeFailed(*failure);
    return found;
}

QList<PersistentIdentifier> TranscriptModel::fetchIdentifiers() const {
    // Newest first, equal dates by identifier, then turned round.
    if (m_conversation.entity != QLatin1String("Conversation") || !m_conversation.isValid())
        return {};
    QList<PersistentIdentifier> ids =
        ConversationItem::newestIdentifiers(m_context, m_conversation, fetchLimit);
    // The limit has to cut off the old end, so the list is turned only after the query. The
    // overlap search in applyChanges relies on oldest first.
    std::reverse(ids.begin(), ids.end());
    return ids;
}

void TranscriptModel::storeChanged(const StoreChanges& changes) {
    Z_TRACE();
    if (const auto failure =
            StoreGuard::attempt("following the transcript", [&] { applyChanges(changes); })) {
        m_failure = *failure;
        Q_EMIT storeFailed(m_failure);
    }
}

void TranscriptModel::applyChanges(const StoreChanges& changes) {
    const QList<PersistentIdentifier> fresh = fetchIdentifiers();
    if (fresh != m_ids) {
        // The window slid: some oldest rows left, some newest arrived.
        qsizetype dropped = -1;
        // Finds the fewest rows to drop from the front so that the rest begins the fresh list.
        // From a b c to b c d, k = 0 fails on a against b and k = 1 matches b c: row 0 is removed,
        // then d is inserted as row 2.
        for (qsizetype k = 0; k <= m_ids.size(); ++k) {
            const qsizetype kept = m_ids.size() - k;
            // The size test must come first: std::equal reads as many entries of `fresh` as are
            // kept.
            if (kept <= fresh.size() && std::equal(m_ids.begin() + k, m_ids.end(), fresh.begin())) {
                dropped = k;
                break;
            }
        }
        // With k at the old size nothing is left to compare, which counts as a match; for a list
        // that had rows it means no overlap, hence a reset. An empty list matches at k = 0 and
        // goes on to the insertion.
        if (dropped < 0 || (dropped == m_ids.size() && !m_ids.isEmpty())) {
            beginResetModel();
            m_ids = fresh;
            endResetModel();
            // A reset makes views read everything again, so no changed rows need reporting.
            return;
        }
        // Removal is finished before insertion starts, because the row numbers of each signal must
        // fit the list as it stands at that moment.
        if (dropped > 0) {
            beginRemoveRows({}, 0, int(dropped) - 1);
            m_ids.remove(0, dropped);
            endRemoveRows();
        }
        if (fresh.size() > m_ids.size()) {
            beginInsertRows({}, int(m_ids.size()), int(fresh.size()) - 1);
            m_ids = fresh;
            endInsertRows();
        }
    }

    // Rows whose own content changed: the item, one of its tool calls or blocks.
    QSet<int> rows;
    bool anyGroup = false;
    // A reply's blocks are stored in the save that stores the reply, which
    // arrives as a new row: those are not looked at one by one (a reply may
    // bring half a million). Blocks saved without a reply of theirs (no
    // writer of this app does so) refresh every reply shown, whatever their
    // number.
    bool anyBlock = false;
    bool replyArrived = false;
    for (const auto& id : changes.inserted)
        replyArrived = replyArrived || id.entity == AgentMessage::entityInfo().name;
    const QString& blockEntity = MessageBlock::entityInfo().name;
    // Collects rows in a set, so several changed calls of one group give one signal. An item
    // outside the window adds -1, which is taken out before emitting.
    auto mark = [&](const PersistentIdentifier& id) {
        if (id.entity == ToolInvocation::entityInfo().name) {
            if (auto* call = m_context.object<ToolInvocation>(id); call && call->parentGroup())
                rows.insert(rowOf(call->parentGroup()->id()));
            else
                anyGroup = true; // gone or moved: its group is not known any more
        } else if (id.entity == blockEntity) {
            anyBlock = true;
        } else {
            rows.insert(rowOf(id));
        }
    };
    for (const auto& id : changes.updated)
        mark(id);
    // Inserted items are not marked, as the window step has dealt with them; an inserted tool call
    // changes the row of its group instead.
    for (const auto& id : changes.inserted)
        if (id.entity == ToolInvocation::entityInfo().name)
            mark(id);
        else if (id.entity == blockEntity && !replyArrived)
            anyBlock = true;
    // Deleted calls and blocks are not traced to their rows: all groups or all replies in the
    // window count as changed.
    for (const auto& id : changes.deleted)
        if (id.entity == ToolInvocation::entityInfo().name)
            anyGroup = true;
        else if (id.entity == blockEntity)
            anyBlock = true;
    for (int row = 0; (anyGroup || anyBlock) && row < m_ids.size(); ++row)
        if ((anyGroup && m_ids.at(row).entity == ToolInvocationGroup::entityInfo().name) ||
            (anyBlock && m_ids.at(row).entity == AgentMessage::entityInfo().name))
            rows.insert(row);
    rows.remove(-1);
    for (int row : rows)
        Q_EMIT dataChanged(index(row), index(row));
}
