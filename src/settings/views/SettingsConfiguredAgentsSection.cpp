/*
 * Lists the configured agents as rows and offers the remaining kinds in an add menu. User actions
 * do not touch the widgets directly: add() and handleDrop() change the model, whose changed signal
 * schedules a rebuild that reads the agents again and replaces rows and menu entries. Rows and
 * callbacks carry identifiers, not agent pointers, because an agent can go away while its row
 * still stands. Store errors are caught here and logged.
 */
#include "settings/views/SettingsConfiguredAgentsSection.h"

#include "model/Agent.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/AgentSettings.h"
#include "settings/views/AgentRow.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/SymbolIcon.h"
#include "store/StoreError.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

SettingsConfiguredAgentsSection::SettingsConfiguredAgentsSection(std::shared_ptr<Persistence> container,
                                                                 Open open, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_open(std::move(open)) {
    setObjectName(QStringLiteral("agents.configured"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Configured"));
    layout->addWidget(section);
    m_addButton = new QToolButton;
    m_addButton->setObjectName(QStringLiteral("agents.add"));
    m_addButton->setText(QStringLiteral("Add"));
    m_addButton->setToolTip(QStringLiteral("Add"));
    m_addButton->setIcon(SymbolIcon::icon(QStringLiteral("plus")));
    m_addButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_addButton->setAutoRaise(true);
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    // The menu is made once and stays for the life of the button; rebuild() only replaces its
    // actions, so the pointer from addMenu() stays valid.
    m_menu = new QMenu(m_addButton);
    m_menu->setObjectName(QStringLiteral("agents.addMenu"));
    m_addButton->setMenu(m_menu);
    section->header()->addWidget(m_addButton);
    m_rows = section->body();
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsConfiguredAgentsSection::scheduleRebuild);
    // The first fill runs directly, since nothing is on screen yet that a handler could be using.
    rebuild();
}

void SettingsConfiguredAgentsSection::add(AgentType type, const QString& path) {
    Z_TRACE();
    try {
        AgentSettings::addConfigured(m_container->mainContext(), type, path);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading agents failed: ") + error.description());
    }
}

bool SettingsConfiguredAgentsSection::handleDrop(const QStringList& items,
                                                 const std::optional<PersistentIdentifier>& dragged,
                                                 const PersistentIdentifier& target) {
    Z_TRACE();
    try {
        ModelContext& context = m_container->mainContext();
        // Looks the target up again by its identifier, as the agent may have gone since the row
        // was built; a null result makes the drop report false.
        const Agent* onto = context.object<Agent>(target);
        return onto && AgentSettings::reorder(context, items, dragged, *onto);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading agents failed: ") + error.description());
        return false;
    }
}

// Folds a burst of changes into one rebuild: three signals before the event loop runs again queue
// a single call. Queueing also matters for safety of the widgets, because a change often starts in
// a row's or menu action's own handler, and rebuilding at once would delete the sender while it is
// still emitting.
void SettingsConfiguredAgentsSection::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &SettingsConfiguredAgentsSection::rebuild, Qt::QueuedConnection);
}

void SettingsConfiguredAgentsSection::rebuild() {
    // Cleared before the work, so a change that arrives during the rebuild can queue another one.
    m_rebuildPending = false;
    // Taking an item out of the layout deletes neither the item nor its widget, so both are
    // deleted here.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Stays empty if the read below fails; the rest of the rebuild then still runs and leaves a
    // complete section.
    std::vector<Agent*> agents;
    try {
        agents = AgentSettings::configuredAgents(m_container->mainContext());
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading agents failed: ") + error.description());
    }
    for (const Agent* agent : agents) {
        // Copied into both callbacks, which run long after this loop and must not hold the agent
        // pointer.
        const PersistentIdentifier id = agent->id();
        auto* row = new AgentRow(
            *agent, [this, id](const QStringList& items, const std::optional<PersistentIdentifier>& dragged) {
                return handleDrop(items, dragged, id);
            });
        connect(row, &AgentRow::activated, this, [this, id] {
            if (m_open)
                m_open(id);
        });
        m_rows->addWidget(row);
    }
    if (agents.empty()) {
        auto* none = new QLabel(QStringLiteral("No agents configured."));
        none->setObjectName(QStringLiteral("agents.empty"));
        SettingsRow::makeSecondary(none);
        m_rows->addWidget(none);
    }

    // Also deletes the old actions, as the menu owns those it made through addAction().
    m_menu->clear();
    // Worked out from the agents just read, so rows and menu come from the same state of the
    // store.
    const std::vector<AgentType> available = AgentSettings::availableTypes(agents);
    for (AgentType type : available) {
        QAction* action = m_menu->addAction(QStringLiteral("Add ") + AgentTypes::displayName(type) +
                                            QStringLiteral("\u2026"));
        action->setObjectName(QStringLiteral("agents.add.") + AgentTypes::rawValue(type));
        // The menu knows only the kind, so it passes an empty path.
        connect(action, &QAction::triggered, this, [this, type] { add(type, QString()); });
    }
    // A disabled entry takes the place of an empty menu and tells why there is nothing to add.
    if (available.empty()) {
        QAction* all = m_menu->addAction(QStringLiteral("All agents added"));
        all->setObjectName(QStringLiteral("agents.add.none"));
        all->setEnabled(false);
    }
}
