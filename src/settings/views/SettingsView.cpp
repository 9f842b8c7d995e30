/*
 * Shows a list of panes beside the chosen pane and keeps both in step with the settings store,
 * which holds the choice. Choosing a list row only writes the new tab to the store; the store's
 * selectedTabChanged signal then runs showSelected(), which marks the row and switches the pane.
 * rowsChanged rebuilds the list through showRows(), which ends in showSelected() as well. Panes
 * are made on first use and kept in m_made, so coming back to one shows the same widget again.
 */
#include "settings/views/SettingsView.h"

#include "model/Persistence.h"
#include "settings/SettingsStore.h"
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsAppearanceView.h"
#include "settings/views/SettingsGeneralView.h"
#include "settings/views/SettingsIntegrationsView.h"
#include "settings/views/SettingsKeybindingsView.h"
#include "settings/views/SettingsWidgetsView.h"
#include "shell/views/EmptyStateView.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

// `store` and `config` are kept as references, so both must outlive the view; the container is
// shared.
SettingsView::SettingsView(SettingsStore& store, ConfigStore& config, std::shared_ptr<Persistence> container,
                           QWidget* parent)
    : QWidget(parent), m_store(store), m_config(config), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.view"));
    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("settings.panes"));
    m_list->setFixedWidth(200);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(16, 16));
    columns->addWidget(m_list);

    auto* detail = new QWidget;
    auto* detailColumn = new QVBoxLayout(detail);
    detailColumn->setContentsMargins(16, 8, 16, 16);
    auto* toolbar = new QHBoxLayout;
    auto* toggle = new QToolButton;
    toggle->setObjectName(QStringLiteral("settings.toggleSidebar"));
    toggle->setText(QStringLiteral("Toggle Sidebar"));
    toggle->setToolTip(QStringLiteral("Toggle Sidebar visibility"));
    toggle->setIcon(SymbolIcon::icon(QStringLiteral("sidebar.left")));
    toggle->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toggle->setAutoRaise(true);
    connect(toggle, &QToolButton::clicked, this, &SettingsView::toggleSidebar);
    toolbar->addWidget(toggle);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("settings.pane.title"));
    m_title->setTextFormat(Qt::PlainText);
    QFont bold = Typography::sized(m_title->font(), 15);
    bold.setBold(true);
    m_title->setFont(bold);
    toolbar->addWidget(m_title, 1);
    detailColumn->addLayout(toolbar);
    m_panes = new QStackedWidget;
    m_panes->setObjectName(QStringLiteral("settings.detail"));
    detailColumn->addWidget(m_panes, 1);
    columns->addWidget(detail, 1);

    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_list->selectedItems();
        if (chosen.isEmpty()) {
            // The list is never left without a selection.
            showSelected();
            return;
        }
        // The raw value stored by showRows() is turned back into a type; if fromRaw() gives none,
        // the store is left alone.
        if (auto type = SettingsRowTypes::fromRaw(chosen.constFirst()->data(Qt::UserRole).toString()))
            m_store.setSelectedTab(*type);
    });
    connect(&m_store, &SettingsStore::rowsChanged, this, &SettingsView::showRows);
    connect(&m_store, &SettingsStore::selectedTabChanged, this, &SettingsView::showSelected);
    showRows();
}

bool SettingsView::sidebarVisible() const {
    // Asks for the list's own hidden flag, since isVisible() would also be false while the window
    // is not shown, and toggleSidebar() would then turn the wrong way.
    return !m_list->isHidden();
}

void SettingsView::toggleSidebar() {
    Z_TRACE();
    m_list->setVisible(!sidebarVisible());
}

QWidget* SettingsView::currentPane() const {
    return m_panes->currentWidget();
}

void SettingsView::showRows() {
    // clear() drops the selection. With signals on, the handler set in the constructor could run
    // against a half-built list and call showSelected() too early.
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    for (SettingsRowType type : m_store.rows()) {
        auto* item = new QListWidgetItem(SymbolIcon::icon(SettingsRowTypes::symbol(type)),
                                         SettingsRowTypes::title(type), m_list);
        item->setData(Qt::UserRole, SettingsRowTypes::rawValue(type));
    }
    showSelected();
}

void SettingsView::showSelected() {
    const SettingsRowType selected = m_store.selectedTab();
    {
        // Marking the row here must not look like a user's choice, or the handler would write the
        // tab back to the store.
        const QSignalBlocker blocker(m_list);
        for (int i = 0; i < m_list->count(); ++i)
            if (m_list->item(i)->data(Qt::UserRole).toString() == SettingsRowTypes::rawValue(selected)) {
                m_list->setCurrentRow(i);
                m_list->item(i)->setSelected(true);
            }
    }
    // operator[] inserts a null entry for a type not seen before. `pane` refers into the hash, and
    // an insertion can move its entries, so makePane() must not lead to another showSelected()
    // before the assignment below.
    QWidget*& pane = m_made[int(selected)];
    if (!pane) {
        pane = makePane(selected);
        m_panes->addWidget(pane);
    }
    m_panes->setCurrentWidget(pane);
    m_title->setText(SettingsRowTypes::title(selected));
}

// The pane is returned without a parent; showSelected() adds it to m_panes, which takes ownership.
// Appearance and keybindings get the config, the other four named panes the container.
QWidget* SettingsView::makePane(SettingsRowType type) {
    Z_TRACE();
    if (type == SettingsRowType::general)
        return new SettingsGeneralView(m_container);
    if (type == SettingsRowType::agents)
        return new SettingsAgentsView(m_container);
    if (type == SettingsRowType::appearance)
        return new SettingsAppearanceView(m_config);
    if (type == SettingsRowType::integrations)
        return new SettingsIntegrationsView(m_container);
    if (type == SettingsRowType::keybindings)
        return new SettingsKeybindingsView(m_config);
    if (type == SettingsRowType::widgets)
        return new SettingsWidgetsView(m_container);
    // The place of a pane its own subsystem has not built yet.
    return new EmptyStateView(EmptyStateView::Style::blank,
                              QStringLiteral("settings.pane.") + SettingsRowTypes::rawValue(type));
}
