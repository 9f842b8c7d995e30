/*
 * Shows conversations grouped by day in a list that grows page by page as its end comes into view.
 * The list hands what it fetched to rows(), which turns it into day headers, conversation rows
 * and, when the fetch is full, a closing loading row. Refetches, scrolling, showing and resizing
 * lead to loadingRowMayShow(), which runs the spinner and queues loadMore(). The larger fetch
 * comes back through rows() with a new loading row or none, and m_loadQueued keeps one request
 * queued at a time.
 */
#include "sidebar/views/LatestConversationsContentView.h"

#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "shell/views/SymbolIcon.h"
#include "sidebar/ConversationLists.h"
#include "sidebar/views/ConversationListView.h"
#include "support/Log.h"
#include "support/RelativeDate.h"
#include "support/RelativeDateClock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {
using ListRow = LiveQueryListModel::Row;
using Kind = ConversationListView::Kind;

// The id is built from the ISO date, so a day keeps its id from one fetch to the next. Title and
// stale time use the same `now`; two readings on either side of midnight could disagree.
ListRow dayHeader(const QDate& day, const QDateTime& now) {
    ListRow row{QStringLiteral("day:") + day.toString(Qt::ISODate), Qt::NoItemFlags, {}};
    row.values.insert(Qt::DisplayRole, ConversationLists::dayTitle(day, now));
    row.values.insert(ConversationListView::KindRole, int(Kind::dayHeader));
    // "Today" turns into "Yesterday" at midnight.
    row.values.insert(ConversationListView::StaleAtRole, RelativeDate::nextMidnight(now));
    return row;
}
} // namespace

LatestConversationsContentView::LatestConversationsContentView(std::shared_ptr<Persistence> container,
                                                               AgentRunnerStore& runs, WindowState& window,
                                                               Clock clock, QWidget* parent)
    : QWidget(parent), m_runs(runs),
      m_clock(clock ? std::move(clock) : [] { return RelativeDateClock::shared().now(); }) {
    Z_TRACE();
    setObjectName(QStringLiteral("content.latestConversations"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 6, 10, 6);
    bar->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(SymbolIcon::icon(QStringLiteral("bubble.left.and.bubble.right")).pixmap(16, 16));
    auto* title = new QLabel(QStringLiteral("All conversations"), this);
    title->setObjectName(QStringLiteral("content.latestConversations.title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    bar->addWidget(icon);
    bar->addWidget(title, 1);
    layout->addLayout(bar);

    // rows() uses only m_runs and m_clock, both set before this body runs, so it would work even
    // if called while the list is being built and m_list is still null.
    m_list = new ConversationListView(
        container, runs, window, LiveConversationList::latest(pageSize),
        [this](const LiveConversationList& conversations) { return rows(conversations); }, this);
    m_list->setObjectName(QStringLiteral("content.conversations"));
    layout->addWidget(m_list, 1);
    connect(&m_list->rows(), &LiveQueryListModel::refetched, this,
            &LatestConversationsContentView::loadingRowMayShow);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &LatestConversationsContentView::loadingRowMayShow);
    // At 100 ms the viewport repaints ten times a second; the timer stays off until
    // loadingRowMayShow() starts it.
    m_spinner = new QTimer(this);
    m_spinner->setInterval(100);
    connect(m_spinner, &QTimer::timeout, m_list->viewport(), qOverload<>(&QWidget::update));
}

void LatestConversationsContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once the list has laid out its rows.
    QTimer::singleShot(0, this, &LatestConversationsContentView::loadingRowMayShow);
}

// A taller view can uncover the loading row without a scroll, so the scroll bar's signal alone
// would miss it.
void LatestConversationsContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QTimer::singleShot(0, this, &LatestConversationsContentView::loadingRowMayShow);
}

// rows() appends the loading row last, so looking at the last row is enough. The empty test comes
// first because constLast() needs an element.
bool LatestConversationsContentView::showsLoadingRow() const {
    const QList<ListRow>& rows = m_list->rows().rows();
    return !rows.isEmpty() &&
           Kind(rows.constLast().values.value(ConversationListView::KindRole).toInt()) == Kind::loading;
}

QList<LiveQueryListModel::Row>
LatestConversationsContentView::rows(const LiveConversationList& conversations) const {
    QList<ListRow> rows;
    const QDateTime now = m_clock();
    std::optional<QDate> shownDay;
    ConversationLists::LocalDays days;
    for (const ConversationSummary& conversation : conversations.conversations()) {
        const QDate day = days.dayOf(conversation.lastPromptAt);
        // Needs the conversations ordered by lastPromptAt: two from one day and one from the day
        // before give header, row, row, header, row. Out of order, a day would get a second header
        // with the same id. The empty shownDay differs from any date, so the first conversation
        // gets a header.
        if (day != shownDay) {
            rows.append(dayHeader(day, now));
            shownDay = day;
        }
        rows.append(ConversationListView::conversationRow(conversation, m_runs.isActive(conversation.id),
                                                          true, now,
                                                          QStringLiteral("content.latestConversation.")));
    }
    if (conversations.isFull()) {
        // A new row for each limit, so reaching the end again asks for the next page.
        ListRow loading{
            QStringLiteral("loading:") + QString::number(*conversations.limit()), Qt::NoItemFlags, {}};
        loading.values.insert(ConversationListView::KindRole, int(Kind::loading));
        rows.append(loading);
    }
    return rows;
}

int LatestConversationsContentView::limit() const {
    return int(m_list->conversations().limit().value_or(pageSize));
}

void LatestConversationsContentView::loadMore() {
    Z_TRACE();
    m_list->loadMore();
}

void LatestConversationsContentView::loadingRowMayShow() {
    if (showsLoadingRow() && isVisible())
        m_spinner->start();
    else
        m_spinner->stop();
    if (!showsLoadingRow() || m_loadQueued || !m_list->isVisible())
        return;
    // showsLoadingRow() held above, so the last row exists and is the loading row.
    const QModelIndex loading = m_list->rows().index(m_list->rows().rowCount() - 1);
    if (!m_list->visualRect(loading).intersects(m_list->viewport()->rect()))
        return;
    // Not inside the scroll or the fetch that showed it.
    m_loadQueued = true;
    // The flag is cleared before loadMore(), so a refetch made inside it can queue the next page
    // if the loading row is still in view. The row is checked again because a fetch in between may
    // have removed it.
    QTimer::singleShot(0, this, [this] {
        m_loadQueued = false;
        if (showsLoadingRow())
            loadMore();
    });
}
