/*
 * Keeps a flat list of keyed rows in step with what a fetch returns. A change signal of the
 * context starts a zero-length timer, its timeout runs refetch(), and the result goes through
 * apply(), which turns the difference from m_rows into row signals for the views. A fetch that
 * throws ends in setFailure() instead, after any failure rows have gone through the same apply().
 */
#include "shell/views/LiveQueryListModel.h"

#include "model/ModelContext.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QSet>

#include <exception>

LiveQueryListModel::LiveQueryListModel(ModelContext* context, Fetch fetch, QObject* parent, Start start)
    : QAbstractListModel(parent), m_context(context), m_fetch(std::move(fetch)) {
    Z_TRACE();
    m_pending.setSingleShot(true);
    m_pending.setInterval(0);
    connect(&m_pending, &QTimer::timeout, this, &LiveQueryListModel::refetch);
    if (m_context)
        connect(m_context, &ModelContext::changed, this, &LiveQueryListModel::scheduleRefetch);
    if (start == Start::now)
        refetch();
}

void LiveQueryListModel::scheduleRefetch() {
    if (!m_pending.isActive())
        m_pending.start();
}

void LiveQueryListModel::refetch() {
    Z_TRACE();
    // Stopped before the fetch runs: a direct call also answers a pending request, while a change
    // signalled during the fetch can start the timer again.
    m_pending.stop();
    if (!m_fetch || !m_context)
        return;
    QList<Row> next;
    try {
        next = m_fetch(*m_context);
    } catch (const std::exception& error) {
        const QString description = ErrorText::describe(error);
        Z_LOG_ERROR(QStringLiteral("list fetch failed: ") + description);
        if (m_failureRows)
            apply(m_failureRows());
        // Set after the failure rows are in, so that a slot on failureChanged finds the rows it
        // has to lay out against. With the same text as before, setFailure() is silent and only
        // fetchFailed tells of the new failure.
        setFailure(description);
        Q_EMIT fetchFailed();
        return;
    }
    // Cleared before the rows change, so slots on the row signals no longer see the old failure.
    setFailure(std::nullopt);
    apply(std::move(next));
    Q_EMIT refetched();
}

void LiveQueryListModel::setFailure(const std::optional<QString>& failure) {
    if (failure == m_failure)
        return;
    m_failure = failure;
    Q_EMIT failureChanged();
}

void LiveQueryListModel::apply(QList<Row> next) {
    QSet<QString> keys;
    for (const Row& row : next)
        keys.insert(row.key);
    if (keys.size() != next.size()) {
        // Without unique keys no row can be followed: show the new rows as they are.
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }
    // Backwards, so that a removal shifts no row still to be visited. Neighbouring rows go as one
    // run: with a b c d shown and a d wanted, i = 2 finds first = 1, rows 1 to 2 go together, and
    // the loop carries on at row 0.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        if (keys.contains(m_rows[i].key))
            continue;
        int first = i;
        while (first > 0 && !keys.contains(m_rows[first - 1].key))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.remove(first, i - first + 1);
        endRemoveRows();
        i = first;
    }
    // Every row left is in `next`; walk `next` and bring each row to its place.
    for (int i = 0; i < next.size(); ++i) {
        Row& wanted = next[i];
        // Rows before i are settled, so the search starts behind it. From a b c to c a b, c is
        // found at 2 and moved to 0; a and b then already match.
        if (i >= m_rows.size() || m_rows[i].key != wanted.key) {
            int from = -1;
            for (int j = i + 1; j < m_rows.size(); ++j)
                if (m_rows[j].key == wanted.key) {
                    from = j;
                    break;
                }
            if (from < 0) {
                beginInsertRows({}, i, i);
                m_rows.insert(i, std::move(wanted));
                endInsertRows();
                // The inserted row is the new one and `wanted` has been moved from, so the
                // comparison below must not run.
                continue;
            }
            beginMoveRows({}, from, from, {}, i);
            m_rows.move(from, i);
            endMoveRows();
        }
        if (!(m_rows[i] == wanted)) {
            m_rows[i] = std::move(wanted);
            Q_EMIT dataChanged(index(i), index(i));
        }
    }
}

int LiveQueryListModel::rowOfKey(const QString& key) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].key == key)
            return i;
    return -1;
}

int LiveQueryListModel::rowOf(int role, const QVariant& value) const {
    for (int i = 0; i < m_rows.size(); ++i) {
        auto found = m_rows[i].values.constFind(role);
        // A row that lacks the role never matches, not even an invalid `value`.
        if (found != m_rows[i].values.constEnd() && *found == value)
            return i;
    }
    return -1;
}

int LiveQueryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LiveQueryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    return m_rows[index.row()].values.value(role);
}

Qt::ItemFlags LiveQueryListModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    return m_rows[index.row()].flags;
}

QHash<int, QByteArray> LiveQueryListModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdentifierRole, "identifier");
    return names;
}
