#pragma once

// A list model that follows a fetch on the store's main context: the rows are
// what the fetch gives, fetched again after every change signal of the
// context (a burst of saves is fetched once per event-loop pass, never
// skipping the last) and whenever the owner asks (a run started, a setting
// changed). Each row has a key; a new fetch is applied as removals, moves,
// inserts and data changes of rows by key, so selections and the current row
// of a view follow their row rather than its position.
//
//   auto* model = new LiveQueryListModel(&context, [&](ModelContext& c) {
//       QList<LiveQueryListModel::Row> rows;
//       for (Project* p : Project::inSidebarOrder(c))
//           rows.append({p->identityText(), {}, {{Qt::DisplayRole, p->name()}}});
//       return rows;
//   }, parent);
//
// A fetch that throws keeps the rows shown (or shows the failure rows its
// owner gave), logs the failure and holds its text in failure() until a fetch
// succeeds (ListFailureCaption says so in the list's place).

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>

class ModelContext;

class LiveQueryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Roles every list of the sidebar and the content lists share.
    enum Role : int {
        // The row's identifier ("sidebar.project.<name>", "content.conversation.<title>" …);
        // tests and accessibility find rows by it.
        IdentifierRole = Qt::UserRole + 1,
        // The first role free for a list's own use.
        FirstCustomRole = Qt::UserRole + 16,
    };

    struct Row {
        QString key; // identity across fetches; unique within one fetch
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        QHash<int, QVariant> values; // by role
        friend bool operator==(const Row&, const Row&) = default;
    };
    using Fetch = std::function<QList<Row>(ModelContext&)>;

    enum class Start { now, later };

    // Follows `context` (none: only refetch() fetches). With Start::later the
    // first fetch waits for refetch(), for owners whose fetch reads members
    // not built yet.
    LiveQueryListModel(ModelContext* context, Fetch fetch, QObject* parent = nullptr,
                       Start start = Start::now);

    // Rows shown in place of the fetched ones while the fetch fails: what a
    // list keeps whatever its store says (its section headers, an action it
    // always offers). They read nothing from the store. Without them the rows
    // of the last good fetch stay.
    void setFailureRows(std::function<QList<Row>()> rows) { m_failureRows = std::move(rows); }
    bool hasFailureRows() const { return bool(m_failureRows); }

    // Fetches now and applies the result.
    void refetch();
    // Fetches once on the event loop's next pass, however often it is asked before then.
    void scheduleRefetch();
    bool isRefetchScheduled() const { return m_pending.isActive(); }

    const QList<Row>& rows() const { return m_rows; }
    // Why the last fetch failed; none after one that succeeded.
    const std::optional<QString>& failure() const { return m_failure; }
    // The row with `key`, or -1.
    int rowOfKey(const QString& key) const;
    // The first row whose `role` holds `value`, or -1.
    int rowOf(int role, const QVariant& value) const;
    // The row whose identifier is `identifier`, or -1.
    int rowOfIdentifier(const QString& identifier) const { return rowOf(IdentifierRole, identifier); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    // After each fetch has been applied (changed or not).
    void refetched();
    void failureChanged();
    // A fetch failed (again, maybe with the same failure).
    void fetchFailed();

protected:
    // Applies `next` as the smallest run of row changes by key.
    void apply(QList<Row> next);

private:
    void setFailure(const std::optional<QString>& failure);

    ModelContext* m_context;
    Fetch m_fetch;
    std::function<QList<Row>()> m_failureRows;
    QList<Row> m_rows;
    QTimer m_pending;
    std::optional<QString> m_failure;
};
