/*
 * Shows conversations as selectable rows and keeps the list, the store and the window's detail in
 * step. The view holds its own LiveConversationList: a store change is applied to that first, and
 * the model's fetch then makes rows from it, with m_rowsRead telling the fetch that the reading is
 * already done. Selection runs both ways, and a guard flag keeps a selection taken from the window
 * from being written back to it. Renames leave through a coroutine to the store and are not
 * written into the model here.
 */
#include "sidebar/views/ConversationListView.h"

#include "conversation/views/ConversationMenuItems.h"
#include "model/ConversationModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/DetailViewType.h"
#include "shell/WindowState.h"
#include "shell/views/ListFailureCaption.h"
#include "shell/views/RelativeDateRefresh.h"
#include "sidebar/ConversationLists.h"
#include "sidebar/views/ConversationRowDelegate.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "support/RelativeDate.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScopedValueRollback>

#include <exception>
#include <utility>

namespace {

// The arguments are taken by value so that the coroutine's frame owns them after the caller has
// returned. Since no one awaits the task, an exception must end here, in the log.
QCoro::Task<> storeRename(std::shared_ptr<Persistence> container, PersistentIdentifier conversation,
                          QString title) {
    try {
        ConversationModelActor conversations(container);
        auto renaming = conversations.renameConversation(conversation, title);
        co_await std::move(renaming);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("conversation rename failed: ") + ErrorText::describe(error));
    }
}

} // namespace

ConversationListView::ConversationListView(std::shared_ptr<Persistence> container, AgentRunnerStore& runs,
                                           WindowState& window, LiveConversationList conversations,
                                           MakeRows makeRows, QWidget* parent)
    : QListView(parent), m_container(std::move(container)), m_conversations(std::move(conversations)),
      m_runs(runs), m_window(window) {
    Z_TRACE();
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setWordWrap(true);
    auto* delegate = new ConversationRowDelegate(this);
    setItemDelegate(delegate);
    connect(delegate, &ConversationRowDelegate::renameCommitted, this, &ConversationListView::rename);

    ModelContext& main = m_container->mainContext();
    // Reading before the model exists leaves m_rowsRead set, so the model's first pass need not
    // load again. If this read fails, the flag stays false and that pass makes its own attempt,
    // whose failure the model can show.
    read([&] { m_conversations.load(main); });
    // Rows come from the conversations held: a save's change is read before
    // the model, told of the same save, makes them on the next pass. Any
    // other pass (a refetch asked for) reads them again, in the model, which
    // shows a failure in the list's place.
    m_model = new LiveQueryListModel(
        &main,
        [this, makeRows = std::move(makeRows)](ModelContext& context) {
            // The flag is good for one pass: exchange() clears it, so a later pass with no read
            // before it loads afresh. An exception from load() is left to reach the model, and
            // m_stale is cleared only after a load that succeeded.
            if (!std::exchange(m_rowsRead, false)) {
                m_conversations.load(context);
                m_stale = false;
            }
            return makeRows(m_conversations);
        },
        this);
    connect(&main, &ModelContext::changed, this, &ConversationListView::storeDidChange);
    setModel(m_model);
    new ListFailureCaption(this, m_model, m_container);
    // A run starting or ending need not change the store, so the rows are asked for again here to
    // bring the sending mark up to date.
    connect(&runs, &AgentRunnerStore::activeConversationsChanged, m_model,
            &LiveQueryListModel::scheduleRefetch);
    connect(&window, &WindowState::detailChanged, this, &ConversationListView::showWindowSelection);
    // The window's conversation may enter, leave or move within the rows without the window
    // changing, so the selection is worked out again after each of these.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &ConversationListView::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &ConversationListView::showWindowSelection);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &ConversationListView::showWindowSelection);
    connect(m_model, &QAbstractItemModel::modelReset, this, &ConversationListView::showWindowSelection);
    showWindowSelection();

    auto* dates = new RelativeDateRefresh(this, [this] { m_model->refetch(); });
    // Finds the first moment at which a row's text goes out of date: with rows turning at 10:05
    // and 10:02, the refresh is set for 10:02. Rows without a StaleAtRole give an invalid date and
    // are passed over; if none has one, an empty optional is handed on. Each refetch sets the
    // moment anew.
    auto followDates = [this, dates] {
        std::optional<QDateTime> earliest;
        for (const LiveQueryListModel::Row& row : m_model->rows()) {
            const QDateTime stale = row.values.value(StaleAtRole).toDateTime();
            if (stale.isValid() && (!earliest || stale < *earliest))
                earliest = stale;
        }
        dates->refreshAt(earliest);
    };
    connect(m_model, &LiveQueryListModel::refetched, dates, followDates);
    followDates();
}

// Turns a summary into a model row keyed by the conversation's identifier, so two conversations
// with the same title stay distinct. ItemIsEditable is needed for startRename(): edit() refuses an
// index without it.
LiveQueryListModel::Row ConversationListView::conversationRow(const ConversationSummary& conversation,
                                                              bool sending, bool showsProjectName,
                                                              const QDateTime& now,
                                                              const QString& identifierPrefix) {
    const PersistentIdentifier& id = conversation.id;
    const QString& title = conversation.displayTitle;
    LiveQueryListModel::Row row{
        id.toText(), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable, {}};
    row.values.insert(Qt::DisplayRole, title);
    row.values.insert(LiveQueryListModel::IdentifierRole, identifierPrefix + title);
    row.values.insert(KindRole, int(Kind::conversation));
    row.values.insert(ConversationRole, QVariant::fromValue(id));
    row.values.insert(SelectionRole, QVariant::fromValue(DetailViewType::conversation(id)));
    row.values.insert(IconRole, ConversationLists::iconName(conversation.agentTypeRaw));
    row.values.insert(SubtitleRole, ConversationLists::subtitle(conversation, showsProjectName, now));
    // Only a subtitle with a relative date grows old. A row showing its project name carries no
    // StaleAtRole and so never causes a date refresh.
    if (!showsProjectName)
        row.values.insert(StaleAtRole, RelativeDate::nextChange(conversation.createdAt, now));
    row.values.insert(SendingRole, sending);
    return row;
}

// Runs one read of m_conversations and records how it went. After a failure the held list counts
// as stale, so the next store change loads it whole, and m_rowsRead is false, so the model's next
// pass loads for itself. `read` may look at m_stale, which is changed only once it has returned or
// thrown.
template <typename Read> void ConversationListView::read(Read&& read) {
    try {
        read();
        m_stale = false;
        m_rowsRead = true;
    } catch (const std::exception& error) {
        m_stale = true;
        m_rowsRead = false;
        Z_LOG_ERROR(QStringLiteral("conversation list read failed: ") + ErrorText::describe(error));
    }
}

void ConversationListView::storeDidChange(const StoreChanges& changes) {
    ModelContext& main = m_container->mainContext();
    read([&] {
        // Changes can be applied only to a list that took in the ones before. After a failed read
        // that no longer holds, so everything is loaded.
        if (m_stale)
            m_conversations.load(main);
        else
            m_conversations.apply(main, changes);
    });
}

void ConversationListView::loadMore() {
    Z_TRACE();
    ModelContext& main = m_container->mainContext();
    read([&] {
        // A stale list is loaded first, so that the further conversations are added to a current
        // one. The refetch below then uses the result without a second load, as m_rowsRead is set.
        if (m_stale)
            m_conversations.load(main);
        m_conversations.loadMore(main);
    });
    m_model->refetch();
}

// Gathers the conversation rows in the order shown, leaving out day headers and loading rows, so
// that neither can be picked as the neighbour.
std::optional<PersistentIdentifier>
ConversationListView::neighbour(const PersistentIdentifier& conversation) const {
    Z_TRACE();
    QList<PersistentIdentifier> loaded;
    for (const LiveQueryListModel::Row& row : m_model->rows())
        if (Kind(row.values.value(KindRole).toInt()) == Kind::conversation)
            loaded.append(row.values.value(ConversationRole).value<PersistentIdentifier>());
    return ConversationLists::neighbour(loaded, conversation);
}

// Brings the list's selection in line with the window's detail. The guard spans every path,
// because the selection model calls selectionChanged() before its own call returns. A detail that
// is absent or not among the rows gives -1 and clears the selection.
void ConversationListView::showWindowSelection() {
    QScopedValueRollback guard(m_showingWindowSelection, true);
    const std::optional<DetailViewType>& detail = m_window.detail();
    const int row = detail ? m_model->rowOf(SelectionRole, QVariant::fromValue(*detail)) : -1;
    if (row < 0) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = m_model->index(row);
    if (!selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

void ConversationListView::selectionChanged(const QItemSelection& selected,
                                            const QItemSelection& deselected) {
    QListView::selectionChanged(selected, deselected);
    if (m_showingWindowSelection)
        return;
    const QModelIndexList chosen = selectionModel()->selectedIndexes();
    // An empty selection is not passed on: when the selected row leaves the list, the window keeps
    // its detail.
    if (chosen.isEmpty())
        return;
    const QVariant value = chosen.constFirst().data(SelectionRole);
    if (!value.canConvert<DetailViewType>())
        return;
    const DetailViewType detail = value.value<DetailViewType>();
    // assignDetail() is called only for a real change, so choosing what the window already shows
    // does not set it again.
    if (m_window.detail() != detail)
        m_window.assignDetail(detail);
}

void ConversationListView::startRename(const PersistentIdentifier& conversation) {
    Z_TRACE();
    // The row is looked up by identifier at the time of the call, since rows may have moved since
    // the menu opened. edit() works despite NoEditTriggers, which bars only edits begun by user
    // input.
    const int row = m_model->rowOf(ConversationRole, QVariant::fromValue(conversation));
    if (row < 0)
        return;
    const QModelIndex index = m_model->index(row);
    // Focus goes to the field once it exists.
    edit(index);
}

// Starts the write and lets it run; renameStarted says that the title was handed over, not that it
// was stored.
void ConversationListView::rename(const PersistentIdentifier& conversation, const QString& title) {
    Z_TRACE();
    auto task = storeRename(m_container, conversation, title); // runs on by itself; it logs what it catches
    Q_UNUSED(task);
    Q_EMIT renameStarted(conversation, title);
}

void ConversationListView::mousePressEvent(QMouseEvent* event) {
    // A context click is for the menu: the shown conversation stays shown.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void ConversationListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid() || Kind(index.data(KindRole).toInt()) != Kind::conversation)
        return;
    // A copy, not a reference into the model: exec() runs an event loop in which the rows may be
    // made anew while the menu is open.
    const auto conversation = index.data(ConversationRole).value<PersistentIdentifier>();
    QMenu menu(this);
    ConversationMenuItems items(
        {conversation, neighbour(conversation), [this, conversation] { startRename(conversation); }},
        m_container, &m_window, this);
    items.addTo(menu);
    if (inspectMenu)
        inspectMenu(menu);
    else
        menu.exec(event->globalPos());
}
