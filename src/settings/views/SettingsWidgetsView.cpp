/*
 * Draws the pane from the main context and redraws its lists whole after a change. The changed
 * signal leads to scheduleRebuild(), which queues one rebuild(); that empties both sections,
 * fetches and sorts the widgets, and makes the rows and add buttons anew. User actions go the
 * other way: add() and handleDrop() start coroutines that write through a SidebarWidgetModelActor,
 * and the rows move only when the context reports a change. m_widgets holds the ids in row order
 * and links the two, since handleDrop() works out the new order from it.
 */
#include "settings/views/SettingsWidgetsView.h"

#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/SidebarWidgetModelActor.h"
#include "settings/views/SettingsDragReorder.h"
#include "settings/views/SettingsLinkRow.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"
#include "settings/views/SettingsSection.h"
#include "settings/views/SettingsWidgetAppResourcesView.h"
#include "settings/views/SettingsWidgetUsageLimitsView.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString category = QStringLiteral("Settings");

// The caller drops the task, so the coroutine keeps the container by value and handles its
// exceptions itself; a failure is only logged.
QCoro::Task<> addWidget(std::shared_ptr<Persistence> container, SidebarWidgetKind kind) {
    try {
        SidebarWidgetModelActor actor(std::move(container));
        co_await actor.add(kind);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("adding sidebar widget failed: ") + ErrorText::describe(error));
    }
}

QCoro::Task<> reorderWidgets(std::shared_ptr<Persistence> container, QList<PersistentIdentifier> ids) {
    try {
        SidebarWidgetModelActor actor(std::move(container));
        co_await actor.reorder(ids);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(category,
                        QStringLiteral("reordering sidebar widgets failed: ") + ErrorText::describe(error));
    }
}

std::optional<SidebarWidgetKind> kindOf(const QString& kindString) {
    return SidebarWidgetKinds::fromRaw(kindString);
}

QLabel* secondaryNote(const QString& text, const QString& name) {
    auto* note = new QLabel(text);
    note->setObjectName(name);
    note->setTextFormat(Qt::PlainText);
    SettingsRow::makeSecondary(note);
    return note;
}

// Deletes the widgets at once rather than with deleteLater, so this must not run inside a signal
// of one of those rows or buttons. On an empty layout takeAt(0) returns null, which ends the loop.
void clear(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

SettingsWidgetsView::SettingsWidgetsView(std::shared_ptr<Persistence> container, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.widgets"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    m_configured = new SettingsSection(QStringLiteral("Configured"));
    m_configured->setObjectName(QStringLiteral("widgets.configured"));
    column->addWidget(m_configured);
    m_available = new SettingsSection(QStringLiteral("Available widgets"));
    m_available->setObjectName(QStringLiteral("widgets.available"));
    column->addWidget(m_available);
    column->addStretch(1);

    m_stack = new SettingsPageStack(SettingsSection::scrolling(form, QStringLiteral("widgets.form")));
    SettingsSection::fill(this, m_stack);
    connect(&m_container->mainContext(), &ModelContext::changed, this, &SettingsWidgetsView::scheduleRebuild);
    rebuild();
}

QString SettingsWidgetsView::title(const QString& kindString) {
    // An unknown kind string becomes -1, which matches no case, so control falls out of the switch
    // to the generic title.
    switch (kindOf(kindString).value_or(SidebarWidgetKind(-1))) {
    case SidebarWidgetKind::agentUsage:
        return QStringLiteral("Usage limits");
    case SidebarWidgetKind::appResources:
        return QStringLiteral("App resources");
    case SidebarWidgetKind::outageTracked:
        return QStringLiteral("Outage tracking");
    }
    return QStringLiteral("Widget");
}

QString SettingsWidgetsView::symbol(const QString& kindString) {
    switch (kindOf(kindString).value_or(SidebarWidgetKind(-1))) {
    case SidebarWidgetKind::agentUsage:
        return QStringLiteral("gauge.with.needle");
    case SidebarWidgetKind::appResources:
        return QStringLiteral("cpu");
    case SidebarWidgetKind::outageTracked:
        return QStringLiteral("exclamationmark.triangle");
    }
    return QStringLiteral("square.grid.2x2");
}

// The class is tested before the kind: a usage widget with enabled accounts titled "Work" and
// "Home" gives "Work, Home", and one with none enabled says so. Reading the accounts may throw a
// StoreError, which rebuild() catches.
QString SettingsWidgetsView::summary(const SidebarWidget& widget) {
    if (const auto* usage = dynamic_cast<const AgentUsageWidget*>(&widget)) {
        QStringList titles;
        for (const AgentUsageWidgetAccount* account : usage->enabledAccounts())
            titles << account->summaryTitle();
        return titles.isEmpty() ? QStringLiteral("No accounts picked") : titles.join(QStringLiteral(", "));
    }
    switch (kindOf(widget.kindString()).value_or(SidebarWidgetKind(-1))) {
    case SidebarWidgetKind::agentUsage:
        return QStringLiteral("Plan limits for agent providers.");
    case SidebarWidgetKind::appResources:
        return QStringLiteral("Breakdown of app resources usage.");
    case SidebarWidgetKind::outageTracked:
        return QStringLiteral("Track providers and services outages.");
    }
    return {};
}

void SettingsWidgetsView::openWidget(const PersistentIdentifier& id) {
    Z_TRACE();
    QWidget* page = detailView(id);
    QString pageTitle;
    // The title follows from the class of the page, not from the widget, so it stays empty when
    // detailView() returned the note.
    if (qobject_cast<SettingsWidgetUsageLimitsView*>(page))
        pageTitle = QStringLiteral("Usage limits");
    else if (qobject_cast<SettingsWidgetAppResourcesView*>(page))
        pageTitle = QStringLiteral("App resources");
    m_stack->push(page, pageTitle);
}

// The page is made without a parent, so the caller has to take it over; openWidget() pushes it on
// the stack. A failed read, a deleted widget and a kind with no page here all end in the note.
QWidget* SettingsWidgetsView::detailView(const PersistentIdentifier& id) {
    Z_TRACE();
    SidebarWidget* widget = nullptr;
    try {
        widget = m_container->mainContext().object<SidebarWidget>(id);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading a sidebar widget failed: ") + error.description());
    }
    if (widget && !widget->isDeleted()) {
        if (dynamic_cast<AgentUsageWidget*>(widget))
            return new SettingsWidgetUsageLimitsView(m_container, id);
        if (widget->kindString() == SidebarWidgetKinds::rawValue(SidebarWidgetKind::appResources))
            return new SettingsWidgetAppResourcesView(m_container, id);
    }
    return secondaryNote(QStringLiteral("Widget not found."), QStringLiteral("widgets.notFound"));
}

void SettingsWidgetsView::add(SidebarWidgetKind kind) {
    Z_TRACE();
    addWidget(m_container, kind);
}

bool SettingsWidgetsView::handleDrop(const QString& dropped, const PersistentIdentifier& target) {
    Z_TRACE();
    QStringList keys;
    // The keys must have the same text form that rebuild() gives to SettingsDragReorder::attach,
    // or the dropped text would match none of them.
    for (const PersistentIdentifier& id : m_widgets)
        keys << id.toText();
    const std::optional<QStringList> order = SettingsDragReorder::moved(keys, dropped, target.toText());
    if (!order)
        return false;
    QList<PersistentIdentifier> ids;
    for (const QString& key : *order)
        if (const std::optional<PersistentIdentifier> id = PersistentIdentifier::fromText(key))
            ids << *id;
    reorderWidgets(m_container, ids);
    return true;
}

void SettingsWidgetsView::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    // A burst of changes costs one rebuild: the first sets the flag and queues the call, the rest
    // return early. Queuing also lets the signal handler of a row or button finish before
    // rebuild() deletes its sender.
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &SettingsWidgetsView::rebuild, Qt::QueuedConnection);
}

void SettingsWidgetsView::rebuild() {
    // Cleared first, so a change reported while the rows are being made queues another rebuild
    // instead of being missed.
    m_rebuildPending = false;
    clear(m_configured->body());
    clear(m_available->body());
    m_widgets.clear();
    std::vector<SidebarWidget*> widgets;
    try {
        widgets = m_container->mainContext().fetch<SidebarWidget>();
    } catch (const StoreError& error) {
        // After a failed read the list is empty, and the pane is drawn as it is with no widgets.
        Z_LOG_ERROR(QStringLiteral("reading sidebar widgets failed: ") + error.description());
    }
    std::stable_sort(widgets.begin(), widgets.end(), [](const SidebarWidget* a, const SidebarWidget* b) {
        // The sidebar order comes first and the creation time breaks ties: (1, 50), (0, 90), (1,
        // 20) come out as (0, 90), (1, 20), (1, 50). When both are equal, the stable sort keeps
        // the fetched order, so rows do not swap at random.
        return std::pair(a->sidebarOrder(), a->createdAt()) < std::pair(b->sidebarOrder(), b->createdAt());
    });
    // Gathered while the rows are made, and read further down to hold back a kind that is already
    // present.
    bool hasUsage = false;
    bool hasResources = false;
    for (const SidebarWidget* widget : widgets) {
        // The lambdas below keep this copy and not the model pointer, which may be gone by the
        // time the row is clicked.
        const PersistentIdentifier id = widget->id();
        m_widgets.push_back(id);
        hasUsage = hasUsage || dynamic_cast<const AgentUsageWidget*>(widget);
        hasResources = hasResources ||
                       widget->kindString() == SidebarWidgetKinds::rawValue(SidebarWidgetKind::appResources);
        QString summaryText;
        // Caught for each widget on its own, so a failed read of one widget's accounts leaves only
        // that row without its summary.
        try {
            summaryText = summary(*widget);
        } catch (const StoreError& error) {
            Z_LOG_ERROR(QStringLiteral("reading usage accounts failed: ") + error.description());
        }
        auto* row = new SettingsLinkRow(new SettingsRow(
            SettingsRowIcon::symbol(symbol(widget->kindString())), title(widget->kindString()), summaryText,
            SettingsRow::Size::regular, SettingsRowSubtitleStyle::tail,
            widget->enabled() ? nullptr : new SettingsRowBadge(QStringLiteral("Disabled"))));
        row->setObjectName(QStringLiteral("widgets.row"));
        row->setProperty("widgetId", id.toText());
        connect(row, &SettingsLinkRow::activated, this, [this, id] { openWidget(id); });
        SettingsDragReorder::attach(row, id.toText(),
                                    [this, id](const QString& dropped) { handleDrop(dropped, id); });
        m_configured->body()->addWidget(row);
    }
    if (widgets.empty())
        m_configured->body()->addWidget(
            secondaryNote(QStringLiteral("No widgets in the sidebar."), QStringLiteral("widgets.empty")));

    int offered = 0;
    for (SidebarWidgetKind kind : SidebarWidgetKinds::all) {
        // Through this pane each kind is added at most once; outages never.
        if (kind == SidebarWidgetKind::outageTracked || (kind == SidebarWidgetKind::agentUsage && hasUsage) ||
            (kind == SidebarWidgetKind::appResources && hasResources))
            continue;
        const QString raw = SidebarWidgetKinds::rawValue(kind);
        QPushButton* button = SettingsRow::addButton(SettingsRowIcon::symbol(symbol(raw)), title(raw));
        button->setObjectName(QStringLiteral("widgets.available.") + raw);
        connect(button, &QPushButton::clicked, this, [this, kind] { add(kind); });
        m_available->body()->addWidget(button);
        ++offered;
    }
    // With nothing to offer only the footer stays, not an empty box above it.
    m_available->body()->parentWidget()->setVisible(offered > 0);
    // The section outlives a rebuild, so an empty text is needed to take back a footer set by an
    // earlier one.
    m_available->setFooter(offered == 0 ? QStringLiteral("No more available widgets") : QString());
}
