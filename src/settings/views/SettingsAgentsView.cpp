/*
 * Builds the agents pane and turns a chosen row into a pushed page. The sections get a callback
 * rather than the stack, and report only an identifier; openAgent() has detailView() look it up
 * and pushes the result. A failed or empty lookup still yields a page, so a click always shows
 * something.
 */
#include "settings/views/SettingsAgentsView.h"
#include "settings/views/SettingsSection.h"

#include "model/Agent.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/SettingsAgentDetailView.h"
#include "settings/views/SettingsConfiguredAgentsSection.h"
#include "settings/views/SettingsDiscoveredAgentsSection.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsZorvanAgentSection.h"
#include "store/StoreError.h"
#include "support/Log.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

SettingsAgentsView::SettingsAgentsView(std::shared_ptr<Persistence> container, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)) {
    Z_TRACE();
    setObjectName(QStringLiteral("settings.agents"));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);
    // Captures `this`, which holds because the sections sit in the pane's own widget tree. The
    // discovered agents' section takes no callback.
    auto open = [this](const PersistentIdentifier& id) { openAgent(id); };
    column->addWidget(new SettingsZorvanAgentSection(m_container, open));
    column->addWidget(new SettingsConfiguredAgentsSection(m_container, open));
    column->addWidget(new SettingsDiscoveredAgentsSection(m_container));
    column->addStretch(1);
    m_stack = new SettingsPageStack(SettingsSection::scrolling(form, QStringLiteral("settings.agents.form")));
    SettingsSection::fill(this, m_stack);
}

void SettingsAgentsView::openAgent(const PersistentIdentifier& id) {
    Z_TRACE();
    QWidget* page = detailView(id);
    // Stays empty for the "not found" label, which is not a detail view and has no title to offer.
    QString title;
    if (auto* detail = qobject_cast<SettingsAgentDetailView*>(page))
        title = detail->title();
    m_stack->push(page, title);
}

QWidget* SettingsAgentsView::detailView(const PersistentIdentifier& id) {
    Agent* agent = nullptr;
    try {
        agent = m_container->mainContext().object<Agent>(id);
    } catch (const StoreError& error) {
        // Logged and not rethrown: `agent` is still null, so a read failure ends at the same label
        // as an unknown identifier.
        Z_LOG_ERROR(QStringLiteral("reading agent failed: ") + error.description());
    }
    // An object already marked deleted counts as missing. The page is given the identifier, not
    // this pointer.
    if (agent && !agent->isDeleted())
        return new SettingsAgentDetailView(m_container, id);
    auto* missing = new QLabel(QStringLiteral("AgentType not found."));
    missing->setObjectName(QStringLiteral("agents.notFound"));
    missing->setAlignment(Qt::AlignCenter);
    SettingsRow::makeSecondary(missing);
    return missing;
}
