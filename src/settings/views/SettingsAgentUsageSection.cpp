/*
 * Shows the tracked usage of one agent kind as rows rebuilt from the store, and runs the refresh
 * that updates it. rebuild() replaces the whole content widget on each run, so rows hold copies of
 * text and never have to be updated in place. Two paths lead there: a change of the main context,
 * through a zero-interval timer, and setRefreshing(), which calls it directly. refresh() picks its
 * account with the same shownAccount() that rebuild() uses, so at that moment the figures on show
 * and the account fetched agree.
 */
#include "settings/views/SettingsAgentUsageSection.h"

#include "model/AgentUsageAccountLane.h"
#include "model/AgentUsageWidgetAccount.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"
#include "sidebar/views/AgentUsageBar.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "usage/AgentUsageFormatting.h"
#include "usage/AgentUsageRefresher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text is forced because a QLabel otherwise guesses the format, and a stored plan or lane
// title holding markup would be rendered instead of shown literally.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A title with its value at the trailing edge, the value as stored.
QWidget* labelledValue(const QString& title, const QString& value, const QString& name) {
    // Created without a parent; the caller's addWidget() gives it one, after which it goes when
    // m_content is deleted.
    auto* row = new QWidget;
    row->setObjectName(name);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(plainLabel(title, row));
    line->addStretch(1);
    QLabel* shown = plainLabel(value, row);
    shown->setObjectName(QStringLiteral("value"));
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SettingsRow::makeSecondary(shown);
    line->addWidget(shown);
    return row;
}

// A lane: title and share, the bar, and the reset time when there is one.
QWidget* laneRow(const AgentUsageAccountLane& lane) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("agent.usage.lane"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->addWidget(plainLabel(lane.title(), row));
    line->addStretch(1);
    QLabel* percent = plainLabel(AgentUsageFormatting::percent(lane.usedPercent()), row);
    percent->setObjectName(QStringLiteral("percent"));
    SettingsRow::makeSecondary(percent);
    line->addWidget(percent);
    column->addLayout(line);
    // The bar takes a fraction, held within 0 to 1: 42 gives 0.42, 130 gives 1.3 and is cut to
    // 1.0, and a negative or NaN percentage fails the `share > 0` test and gives 0. The label
    // above gets the uncut percentage.
    const double share = lane.usedPercent() / 100.0;
    column->addWidget(new AgentUsageBar(share > 0 ? std::min(share, 1.0) : 0.0, std::nullopt, row));
    if (const std::optional<QString> reset = AgentUsageFormatting::reset(lane.resetsAt())) {
        QLabel* resets = plainLabel(*reset, row);
        resets->setObjectName(QStringLiteral("reset"));
        Typography::apply(resets, Typography::caption);
        SettingsRow::makeSecondary(resets);
        column->addWidget(resets);
    }
    return row;
}

} // namespace

// The container is moved into the member, so the body must use m_container; the parameter is empty
// by then. The spinner and button have to exist before the task is made, since setRefreshing()
// uses both unchecked.
SettingsAgentUsageSection::SettingsAgentUsageSection(std::shared_ptr<Persistence> container,
                                                     AgentType agentType, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_agentType(agentType) {
    Z_TRACE();
    setObjectName(QStringLiteral("agent.usage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_section = new SettingsSection(QStringLiteral("Usage"));
    layout->addWidget(m_section);
    m_spinner = SettingsSection::busyIndicator(QStringLiteral("agent.usage.spinner"));
    m_spinner->hide();
    m_section->header()->addWidget(m_spinner);
    m_refresh = SettingsSection::headerButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                              QStringLiteral("agent.usage.refresh"));
    // Belongs to no view: it runs to its end even when the page goes.
    connect(m_refresh, &QToolButton::clicked, this, [this] { refresh(true); });
    m_section->header()->addWidget(m_refresh);

    // Gathers bursts of changes: each signal restarts the single-shot timer, so several changes in
    // one pass of the event loop end in one rebuild, run after the code that made them has
    // returned.
    auto* rebuildSoon = new QTimer(this);
    rebuildSoon->setSingleShot(true);
    rebuildSoon->setInterval(0);
    connect(rebuildSoon, &QTimer::timeout, this, &SettingsAgentUsageSection::rebuild);
    connect(&m_container->mainContext(), &ModelContext::changed, rebuildSoon, qOverload<>(&QTimer::start));
    rebuild();

    // Unforced, unlike the button's call, so the refresher may decide that the account is not due
    // yet.
    m_task = new ViewTask(this, [this](CancelToken) { return refresh(false); });
    m_task->setKey(AgentTypes::rawValue(m_agentType));
}

// Fetches afresh on each call and may throw; both callers catch. The pointer is meant for
// immediate use and is not kept.
AgentUsageWidgetAccount* SettingsAgentUsageSection::shownAccount() const {
    std::vector<AgentUsageWidgetAccount*> accounts =
        m_container->mainContext().fetch<AgentUsageWidgetAccount>();
    // Lower order first, then the older one; accounts equal in both keep the order of the fetch.
    // With orders 2, 1, 1 the older of the two 1s leads.
    std::stable_sort(accounts.begin(), accounts.end(), [](const auto* a, const auto* b) {
        if (a->order() != b->order())
            return a->order() < b->order();
        return a->createdAt() < b->createdAt();
    });
    const QString kind = AgentTypes::rawValue(m_agentType);
    // A disabled account is passed over even when it sorts first, so the next enabled one of the
    // kind is taken.
    for (AgentUsageWidgetAccount* account : accounts)
        if (account->typeRaw() == kind && account->enabled())
            return account;
    return nullptr;
}

void SettingsAgentUsageSection::rebuild() {
    AgentUsageWidgetAccount* account = nullptr;
    try {
        // Read before anything is torn down, so that a failure can leave the present rows
        // standing.
        account = shownAccount();
    } catch (const std::exception& error) {
        // What is shown stays; the next change tries again.
        Z_LOG_ERROR(QStringLiteral("reading usage accounts failed: ") + ErrorText::describe(error));
        return;
    }
    // Null on the first run, which delete accepts. Later, deleting the widget also takes it out of
    // the section's layout. The refresh button sits in the header, outside this widget, so a click
    // that leads here does not destroy its own sender.
    delete m_content;
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("agent.usage.content"));
    auto* rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(0, 0, 0, 0);

    // Without an account the lanes are empty and there is no error, so the code below ends at the
    // placeholder and the footer explains why.
    const std::vector<AgentUsageAccountLane*> lanes =
        account ? account->sortedLanes() : std::vector<AgentUsageAccountLane*>{};
    const std::optional<AgentUsageError> error = account ? account->lastError() : std::nullopt;
    if (account && account->planLabel())
        rows->addWidget(
            labelledValue(QStringLiteral("Plan"), *account->planLabel(), QStringLiteral("agent.usage.plan")));
    if (account && account->accountLabel())
        rows->addWidget(labelledValue(QStringLiteral("Account"), *account->accountLabel(),
                                      QStringLiteral("agent.usage.account")));
    for (const AgentUsageAccountLane* lane : lanes)
        rows->addWidget(laneRow(*lane));
    if (const std::optional<AgentUsageSpend> spend = account ? account->spend() : std::nullopt)
        rows->addWidget(labelledValue(QStringLiteral("Extra usage"), AgentUsageFormatting::spend(*spend),
                                      QStringLiteral("agent.usage.spend")));
    // Shown only when there is neither a lane nor an error to show. A plan or account row does not
    // suppress it.
    if (lanes.empty() && !error) {
        QLabel* placeholder = plainLabel(m_isRefreshing ? QStringLiteral("Loading…")
                                                        : QStringLiteral("No usage windows reported."),
                                         m_content);
        placeholder->setObjectName(QStringLiteral("agent.usage.placeholder"));
        SettingsRow::makeSecondary(placeholder);
        rows->addWidget(placeholder);
    }
    // The error comes after the lanes rather than in place of them, so figures stored earlier stay
    // readable after a failed refresh.
    if (error) {
        auto* caption = new ErrorCaption(m_content);
        caption->setObjectName(QStringLiteral("agent.usage.error"));
        caption->setError(error->errorDescription());
        rows->addWidget(caption);
    }
    m_section->body()->addWidget(m_content);

    const QString kindName = AgentTypes::displayName(m_agentType);
    // The order of the cases matters: a fetch time wins over the source, so the sentences about
    // the sign-in appear only for an account that has never been fetched.
    if (account && account->fetchedAt())
        m_footerText = AgentUsageFormatting::updated(*account->fetchedAt());
    else if (!account)
        m_footerText = QStringLiteral("No account added for ") + kindName +
                       QStringLiteral(". Add one in Settings › Widgets, under the usage card.");
    else if (account->sourceRaw() == QLatin1String("cli"))
        m_footerText = QStringLiteral("Read from the ") + kindName +
                       QStringLiteral(" CLI's own sign-in on this computer.");
    else
        m_footerText = QStringLiteral("Read from the sign-in you made inside Zorvan.");
    m_section->setFooter(m_footerText);
}

// The flag is set before rebuild() because the placeholder's text depends on it: "Loading…" while
// true. Spinner and button swap places in the header.
void SettingsAgentUsageSection::setRefreshing(bool refreshing) {
    m_isRefreshing = refreshing;
    m_spinner->setVisible(refreshing);
    m_refresh->setVisible(!refreshing);
    m_refresh->setEnabled(!refreshing);
    rebuild();
}

// A coroutine that may outlive the section. Everything needed after the suspension is held in
// locals, and members are touched again only through the guarded pointer.
QCoro::Task<> SettingsAgentUsageSection::refresh(bool force) {
    Z_TRACE();
    QPointer<SettingsAgentUsageSection> self(this);
    QString id;
    try {
        AgentUsageWidgetAccount* account = shownAccount();
        // Returns before setRefreshing(true), so with no account the spinner never appears.
        if (!account)
            co_return;
        // The identifier is copied out as a string, so the account object is not needed across the
        // wait, during which the store may change.
        id = account->identifier();
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("reading usage accounts failed: ") + ErrorText::describe(error));
        co_return;
    }
    // This copy shares ownership, keeping the store alive for the refresh even if the section and
    // its own reference go.
    std::shared_ptr<Persistence> container = m_container;
    setRefreshing(true);
    auto work = AgentUsageRefresher::shared().refresh(id, container, force);
    co_await std::move(work);
    // The QPointer is null once the section has been destroyed during the wait; then there is
    // nothing left to reset.
    if (self)
        self->setRefreshing(false);
}
