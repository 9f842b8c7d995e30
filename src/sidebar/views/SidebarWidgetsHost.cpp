/*
 * Lays out the enabled sidebar widgets as pages: one card stands alone, several sit side by side
 * in a horizontal strip that snaps to whole pages. A model change starts a zero-delay timer whose
 * `reload` computes the pages, then updates the cards in place or calls `rebuild`. Scrolling
 * starts a second timer whose `settle` picks the nearest page and records it as current. `m_pages`
 * and `m_cards` run in parallel by index, and `fitPages` restores sizes and scroll position from
 * them after every rebuild or resize.
 */
#include "sidebar/views/SidebarWidgetsHost.h"

#include "model/AgentUsageWidget.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "shell/views/Typography.h"
#include "sidebar/views/SidebarAgentUsageView.h"
#include "sidebar/views/SidebarAppResourcesView.h"
#include "support/Log.h"

#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {
const QString agentUsageKind = QStringLiteral("agentUsage");
} // namespace

SidebarWidgetsHost::SidebarWidgetsHost(std::shared_ptr<Persistence> container, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebar.widgetsHost"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // With a zero interval, several model changes within one pass of the event loop lead to a
    // single `reload` afterwards.
    m_reload.setSingleShot(true);
    m_reload.setInterval(0);
    connect(&m_reload, &QTimer::timeout, this, &SidebarWidgetsHost::reload);
    // Each scroll step restarts these 150 ms, so the strip snaps once scrolling has paused and not
    // while it moves.
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &SidebarWidgetsHost::settle);
    if (m_container)
        connect(&m_container->mainContext(), &ModelContext::changed, this, [this] { m_reload.start(); });
    reload();
}

QStringList SidebarWidgetsHost::accountIDs(const SidebarWidget& widget) {
    Z_TRACE_FREE();
    if (const auto* usage = dynamic_cast<const AgentUsageWidget*>(&widget))
        return usage->enabledAccountIdentifiers();
    return {};
}

// Sorts a copy by sidebar order, lowest first, and within one order by creation time, newest
// first. Orders 0, 1, 1 created at times 5, 6, 8 therefore come out as 5, 8, 6. Disabled widgets
// are left out, as are usage widgets without an enabled account.
QList<SidebarWidgetsHost::Page> SidebarWidgetsHost::visiblePages(const std::vector<SidebarWidget*>& widgets) {
    std::vector<SidebarWidget*> ordered = widgets;
    std::stable_sort(ordered.begin(), ordered.end(), [](const SidebarWidget* a, const SidebarWidget* b) {
        if (a->sidebarOrder() != b->sidebarOrder())
            return a->sidebarOrder() < b->sidebarOrder();
        return a->createdAt() > b->createdAt();
    });
    QList<Page> pages;
    for (const SidebarWidget* widget : ordered) {
        if (!widget->enabled())
            continue;
        Page page{widget->id(), widget->kindString(), accountIDs(*widget)};
        if (page.kindString == agentUsageKind && page.accountIDs.isEmpty())
            continue;
        pages.append(page);
    }
    return pages;
}

// Until a page has been recorded as current, the first one counts as current. The answer depends
// on `m_pages`, so ask before replacing that list if the old state is meant.
bool SidebarWidgetsHost::isCurrentPage(const PersistentIdentifier& id) const {
    if (m_currentPage)
        return *m_currentPage == id;
    return !m_pages.isEmpty() && m_pages.first().id == id;
}

void SidebarWidgetsHost::reload() {
    if (!m_container)
        return;
    QList<Page> pages;
    try {
        pages = visiblePages(m_container->mainContext().fetch<SidebarWidget>());
    } catch (const std::exception& error) {
        // What is shown stays; the next change tries again.
        Z_LOG_ERROR(QStringLiteral("sidebar widgets could not be read: ") + QString::fromUtf8(error.what()));
        return;
    }
    // The sizes are compared first because `std::equal` reads as many entries from `m_pages` as
    // `pages` holds. A changed order counts as different cards and leads to a rebuild.
    const bool sameCards =
        pages.size() == m_pages.size() && !m_cards.isEmpty() &&
        std::equal(pages.begin(), pages.end(), m_pages.begin(),
                   [](const Page& a, const Page& b) { return a.id == b.id && a.kindString == b.kindString; });
    if (sameCards) {
        // Only accounts changed: the usage cards follow in place.
        for (int i = 0; i < pages.size(); ++i)
            if (auto* usage = qobject_cast<SidebarAgentUsageView*>(m_cards[i]))
                usage->setAccountIDs(pages[i].accountIDs);
        m_pages = pages;
        return;
    }
    // The very first call goes on to `rebuild` even without pages, because that is where the host
    // gets hidden.
    if (pages.isEmpty() && m_pages.isEmpty() && m_built)
        return;
    // The page in view stays in view when it can; else the one now at its place.
    int shownIndex = 0;
    // Must run before `m_pages` is replaced, since both the loop and `isCurrentPage` look at the
    // old list.
    for (int i = 0; i < m_pages.size(); ++i)
        if (isCurrentPage(m_pages[i].id))
            shownIndex = i;
    m_pages = pages;
    // With pages A, B, C and B current, removing B gives min(1, 1) = 1, so C takes over; removing
    // a current C gives min(2, 1) = 1, which is B. When no pages remain, the recorded id is kept,
    // and that page is current again if it returns.
    if (m_currentPage && !pages.isEmpty() &&
        std::none_of(pages.begin(), pages.end(), [&](const Page& page) { return page.id == *m_currentPage; }))
        m_currentPage = pages[std::min<int>(shownIndex, int(pages.size()) - 1)].id;
    rebuild();
}

// The card is created without a parent, so the caller must give it one. `isCurrent` matters to the
// resources card alone; later changes reach it through `updateCurrentFlags`.
QWidget* SidebarWidgetsHost::makeCard(const Page& page, bool isCurrent) {
    Z_TRACE();
    const std::optional<SidebarWidgetKind> kind = SidebarWidgetKinds::fromRaw(page.kindString);
    if (kind == SidebarWidgetKind::agentUsage)
        return new SidebarAgentUsageView(m_container, page.accountIDs);
    if (kind == SidebarWidgetKind::appResources)
        return new SidebarAppResourcesView(isCurrent);
    if (kind == SidebarWidgetKind::outageTracked) {
        auto* label = new QLabel(QStringLiteral("Outage Tracked 🔥"));
        label->setObjectName(QStringLiteral("sidebar.outage"));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setContentsMargins(10, 6, 10, 10);
        return label;
    }
    // A kind this build does not know keeps its page, empty.
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("sidebar.unknownWidget"));
    return empty;
}

void SidebarWidgetsHost::rebuild() {
    m_built = true;
    // Deleting the content takes the strip, the row and the cards with it. The pointers and the
    // card list are cleared straight away because `fitPages` and `eventFilter` may run on a resize
    // or event and would otherwise use deleted widgets.
    delete m_content;
    m_content = nullptr;
    m_strip = nullptr;
    m_row = nullptr;
    m_cards.clear();
    setVisible(!m_pages.isEmpty());
    if (m_pages.isEmpty())
        return;
    m_content = new QWidget(this);
    auto* layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // A lone card needs no strip, so `m_strip` stays null and `fitPages`, `settle` and
    // `scrollToPage` return early; the layout sizes the card.
    if (m_pages.size() == 1) {
        QWidget* card = makeCard(m_pages.first(), isCurrentPage(m_pages.first().id));
        card->setParent(m_content);
        layout->addWidget(card);
        m_cards.append(card);
    } else {
        m_strip = new QScrollArea(m_content);
        m_strip->setObjectName(QStringLiteral("sidebar.widgetsStrip"));
        m_strip->setFrameShape(QFrame::NoFrame);
        m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // `fitPages` sets the row's size itself, so the scroll area must not resize it to the
        // viewport.
        m_strip->setWidgetResizable(false);
        m_strip->viewport()->setAutoFillBackground(false);
        m_strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_row = new QWidget;
        m_row->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(m_row);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (const Page& page : m_pages) {
            QWidget* card = makeCard(page, isCurrentPage(page.id));
            card->setParent(m_row);
            // Watch each card's height, so the strip follows rows that come and go.
            card->installEventFilter(this);
            row->addWidget(card, 0, Qt::AlignBottom);
            m_cards.append(card);
        }
        m_strip->setWidget(m_row);
        m_strip->viewport()->installEventFilter(this);
        // `m_settling` marks scroll moves made by `fitPages` and `settle`; without the check their
        // own `setValue` would start the timer again.
        connect(m_strip->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (!m_settling)
                m_settle.start();
        });
        layout->addWidget(m_strip);
    }
    m_layout->addWidget(m_content);
    fitPages();
}

void SidebarWidgetsHost::updateCurrentFlags() {
    for (int i = 0; i < m_cards.size() && i < m_pages.size(); ++i)
        if (auto* resources = qobject_cast<SidebarAppResourcesView*>(m_cards[i]))
            resources->setCurrentPage(isCurrentPage(m_pages[i].id));
}

// Gives every card the width of the view and the strip the height of the tallest card. At width
// 240 with heights 80, 120 and 60, the strip is 120 high, the row is 720 by 120, and page 1 starts
// at 240.
void SidebarWidgetsHost::fitPages() {
    if (!m_strip)
        return;
    const int width =
        std::max(1, m_strip->viewport()->width() > 1 ? m_strip->viewport()->width() : this->width());
    int height = 0;
    for (QWidget* card : m_cards) {
        card->setFixedWidth(width);
        height = std::max(height, card->sizeHint().height());
    }
    m_row->adjustSize();
    m_strip->setFixedHeight(height);
    m_row->resize(width * int(m_cards.size()), height);
    int index = 0;
    for (int i = 0; i < m_pages.size(); ++i)
        if (isCurrentPage(m_pages[i].id))
            index = i;
    m_settling = true;
    // Page offsets are multiples of the width, so after a width change the old scroll value would
    // show parts of two pages.
    m_strip->horizontalScrollBar()->setValue(index * width);
    m_settling = false;
}

void SidebarWidgetsHost::scrollToPage(int index) {
    if (!m_strip || index < 0 || index >= m_pages.size())
        return;
    // This move is not marked as settling and so starts the timer; the direct call to `settle`
    // stops it again and records the page at once.
    m_strip->horizontalScrollBar()->setValue(index * m_strip->viewport()->width());
    settle();
}

void SidebarWidgetsHost::settle() {
    m_settle.stop();
    if (!m_strip || m_pages.isEmpty())
        return;
    const int width = std::max(1, m_strip->viewport()->width());
    QScrollBar* bar = m_strip->horizontalScrollBar();
    // Rounds to the nearest page: at width 240 a value of 400 gives 1.67, so page 2 at 480,
    // provided there is one. The clamp keeps the index within `m_pages`.
    const int index = std::clamp(int(std::lround(double(bar->value()) / width)), 0, int(m_pages.size()) - 1);
    m_settling = true;
    bar->setValue(index * width);
    m_settling = false;
    m_currentPage = m_pages[index].id;
    updateCurrentFlags();
}

void SidebarWidgetsHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPages();
}

// Refits when a card asks for a new layout or the viewport changes size. The call is queued so
// that the widget handles the event first, and the event itself is passed on.
bool SidebarWidgetsHost::eventFilter(QObject* watched, QEvent* event) {
    const bool cardChanged =
        event->type() == QEvent::LayoutRequest && m_cards.contains(static_cast<QWidget*>(watched));
    const bool viewChanged = m_strip && watched == m_strip->viewport() && event->type() == QEvent::Resize;
    if (cardChanged || viewChanged)
        QMetaObject::invokeMethod(this, &SidebarWidgetsHost::fitPages, Qt::QueuedConnection);
    return QWidget::eventFilter(watched, event);
}
