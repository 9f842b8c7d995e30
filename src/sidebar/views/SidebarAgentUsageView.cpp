/*
 * Keeps a card of account usage rows in step with the store and asks for fresh figures at
 * intervals. Two paths run side by side: a change in the main context starts m_reload, which leads
 * through reload() to showRows(), while loop() calls the shared refresher and pauses in turn. The
 * loop never touches the rows; what it causes to be stored reaches them through the context's
 * change signal. m_accountIDs picks the rows and also keys the loop, so setAccountIDs() has to
 * update both.
 */
#include "sidebar/views/SidebarAgentUsageView.h"

#include "model/AgentUsageWidgetAccount.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "shell/views/ElidedLabel.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "sidebar/views/AgentUsageBar.h"
#include "sidebar/views/SidebarCard.h"
#include "support/Awaiters.h"
#include "support/Log.h"
#include "usage/AgentUsageRefresher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// One value for all the views, 60,000 ms or one minute at first; the loop reads it anew before
// each pause.
std::chrono::milliseconds& refreshInterval() {
    static std::chrono::milliseconds interval{60'000};
    return interval;
}

QLabel* figureLabel(QWidget* parent, bool secondary) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    Typography::apply(label, Typography::caption);
    if (secondary)
        SidebarCard::makeSecondary(label);
    return label;
}

} // namespace

// One account: icon, name and figures on the first line; the bar or the
// status on the second.
// The account's name line: cut in the account part, never in its tail (the
// workspace), so two workspaces of one user stay apart however narrow.
class AccountNameLabel final : public ElidedLabel {
public:
    using ElidedLabel::ElidedLabel;

    // `tail` should be the end of `name`; if it is empty or does not match, the label keeps its
    // ordinary cut at the end.
    void setName(const QString& name, const QString& tail) {
        m_tail = tail;
        setFullText(name);
        fitKeepingTail();
    }

protected:
    // The base class handles the event first, then the text is fitted again, so its own cut does
    // not replace the one that keeps the tail.
    void resizeEvent(QResizeEvent* event) override {
        ElidedLabel::resizeEvent(event);
        fitKeepingTail();
    }
    void changeEvent(QEvent* event) override {
        ElidedLabel::changeEvent(event);
        if (event->type() == QEvent::FontChange)
            fitKeepingTail();
    }

private:
    void fitKeepingTail() {
        // Starts from the full text, not the text shown, so a label that grows gets back the
        // letters cut earlier.
        const QString full = fullText();
        if (m_tail.isEmpty() || !full.endsWith(m_tail))
            return;
        const QFontMetrics metrics(font());
        const int width = contentsRect().width();
        if (metrics.horizontalAdvance(full) <= width)
            return;
        // With 100 pixels for the label and a tail of 30, the head gets 70. If an ellipsis is 8
        // wide, the head needs more than 16 pixels, or the tail is not kept.
        const int room = width - metrics.horizontalAdvance(m_tail);
        if (room <= metrics.horizontalAdvance(QStringLiteral("…")) * 2)
            return; // too narrow for both: the cut at the end stands
        const QString head = full.left(full.size() - m_tail.size());
        setText(metrics.elidedText(head, Qt::ElideRight, room) + m_tail);
    }

    QString m_tail;
};

class SidebarAgentUsageRow : public QWidget {
public:
    explicit SidebarAgentUsageRow(QWidget* parent) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        auto* line = new QHBoxLayout;
        line->setSpacing(0);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(10, 10);
        m_name = new AccountNameLabel(QString(), this);
        Typography::apply(m_name, Typography::caption);
        m_name->setContentsMargins(5, 0, 0, 0);
        m_session = figureLabel(this, true);
        m_session->setObjectName(QStringLiteral("sessionFigure"));
        m_headline = figureLabel(this, false);
        m_headline->setObjectName(QStringLiteral("headlineFigure"));
        line->addWidget(m_icon);
        line->addWidget(m_name, 1);
        line->addSpacing(5);
        line->addWidget(m_session);
        line->addWidget(m_headline);
        layout->addLayout(line);
        m_status = new ElidedLabel(QString(), this);
        m_status->setObjectName(QStringLiteral("status"));
        Typography::apply(m_status, Typography::caption2);
        SidebarCard::makeSecondary(m_status);
        layout->addWidget(m_status);
        m_bar = new AgentUsageBar(0, std::nullopt, this);
        layout->addWidget(m_bar);
    }

    // Rows are reused for other accounts, so this sets or hides each part that depends on the
    // model; a part left alone would still show the previous account.
    void set(const SidebarAgentUsageRowModel& row) {
        setObjectName(QStringLiteral("sidebar.usage.") + row.id);
        setToolTip(row.help);
        // The pixmap is drawn again only when the icon's name changes, since showRows() calls this
        // for all rows when any one differs.
        if (row.iconName != m_iconName) {
            m_iconName = row.iconName;
            QPixmap icon = SymbolIcon::pixmap(
                row.iconName, QSize(10, 10), palette().color(QPalette::PlaceholderText), devicePixelRatioF());
            m_icon->setPixmap(icon);
        }
        m_name->setName(row.name, row.nameTail);
        m_session->setVisible(row.session.has_value());
        // The two labels touch, so the separator belongs to the first: "12%" and "40%" read as
        // "12% / 40%", and a session without a headline gets no trailing slash.
        if (row.session)
            m_session->setText(row.session->percentText + (row.headline ? QStringLiteral(" / ") : QString()));
        m_headline->setVisible(row.headline.has_value());
        if (row.headline)
            m_headline->setText(row.headline->percentText);
        m_status->setVisible(row.statusText.has_value());
        m_status->setFullText(row.statusText.value_or(QString()));
        // Status and bar exclude each other, and the status wins. With neither a status nor a
        // headline, the row is just its first line.
        const bool bar = !row.statusText && row.headline;
        m_bar->setVisible(bar);
        if (bar)
            m_bar->setFractions(row.headline->fraction,
                                row.session ? std::optional<double>(row.session->fraction) : std::nullopt);
    }

private:
    QString m_iconName;
    QLabel* m_icon;
    AccountNameLabel* m_name;
    QLabel* m_session;
    QLabel* m_headline;
    ElidedLabel* m_status;
    AgentUsageBar* m_bar;
};

SidebarAgentUsageView::SidebarAgentUsageView(std::shared_ptr<Persistence> container, QStringList accountIDs,
                                             QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_accountIDs(std::move(accountIDs)) {
    Z_TRACE();
    setObjectName(QStringLiteral("sidebar.usageWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("sidebar.usageCard"));
    m_rowsLayout =
        static_cast<QVBoxLayout*>(SidebarCard::makePanel(m_card, "sidebar.usageCard.panel", 10, 10, 10, 10));
    m_rowsLayout->setSpacing(10);
    m_card->hide();
    layout->addWidget(m_card);
    // A single shot at 0 ms gathers a burst of change signals: each start() restarts the timer, so
    // ten changes in one turn of the event loop cause one reload.
    m_reload.setSingleShot(true);
    m_reload.setInterval(0);
    connect(&m_reload, &QTimer::timeout, this, &SidebarAgentUsageView::reload);
    if (m_container)
        connect(&m_container->mainContext(), &ModelContext::changed, this, [this] { m_reload.start(); });
    // Read directly, not through the timer, so the rows are there as soon as the view is
    // constructed.
    reload();
    m_loop = new ViewTask(this, [this](CancelToken token) { return loop(token); });
    m_loop->setKey(m_accountIDs);
}

SidebarAgentUsageView::~SidebarAgentUsageView() = default;

void SidebarAgentUsageView::setRefreshInterval(std::chrono::milliseconds interval) {
    refreshInterval() = interval;
}

void SidebarAgentUsageView::setAccountIDs(const QStringList& accountIDs) {
    Z_TRACE();
    // The same accounts in the same order change nothing, so a running loop is not disturbed.
    if (accountIDs == m_accountIDs)
        return;
    m_accountIDs = accountIDs;
    reload();
    m_loop->setKey(m_accountIDs);
}

void SidebarAgentUsageView::reload() {
    if (!m_container)
        return;
    try {
        showRows(SidebarAgentUsageRowModel::rows(
            m_accountIDs, AgentUsageWidgetAccount::inListOrder(m_container->mainContext())));
    } catch (const std::exception& error) {
        // The rows shown stay; the next change tries again.
        Z_LOG_ERROR(QStringLiteral("usage accounts could not be read: ") + QString::fromUtf8(error.what()));
    }
}

void SidebarAgentUsageView::showRows(const QList<SidebarAgentUsageRowModel>& rows) {
    // Changes elsewhere in the store also lead here, so equal rows return before any widget is
    // touched.
    if (rows == m_rows && m_rowsLayout->count() == rows.size())
        return;
    m_rows = rows;
    QList<SidebarAgentUsageRow*> widgets;
    // The cast is unchecked: m_rowsLayout must hold nothing but SidebarAgentUsageRow widgets.
    for (int i = 0; i < m_rowsLayout->count(); ++i)
        widgets.append(static_cast<SidebarAgentUsageRow*>(m_rowsLayout->itemAt(i)->widget()));
    // Fits the number of widgets to the rows and keeps the rest: going from three rows to one
    // deletes the last two. Deleting a widget also takes it out of the layout, so the count stays
    // true.
    while (widgets.size() > rows.size())
        delete widgets.takeLast();
    while (widgets.size() < rows.size()) {
        auto* row = new SidebarAgentUsageRow(m_card);
        m_rowsLayout->addWidget(row);
        widgets.append(row);
    }
    for (int i = 0; i < rows.size(); ++i)
        widgets[i]->set(rows[i]);
    SidebarCard::transition(m_card, !rows.isEmpty());
}

QCoro::Task<> SidebarAgentUsageView::loop(CancelToken token) {
    // The view can be destroyed while the coroutine is suspended, so after each co_await `self` is
    // tested before a member is used.
    QPointer<SidebarAgentUsageView> self(this);
    while (self && !token.isCancelled()) {
        // The local pointer keeps the container alive through the await, even if the view goes
        // meanwhile. Without a container the loop only pauses.
        if (std::shared_ptr<Persistence> container = self->m_container) {
            auto refresh = AgentUsageRefresher::shared().refreshDue(container, false);
            co_await std::move(refresh);
            if (!self || token.isCancelled())
                co_return;
        }
        // Ends with the view, so no loop outlives it waiting for a timer.
        const Awaiters::OwnedPause pause{self.data(), refreshInterval()};
        co_await pause;
    }
}
