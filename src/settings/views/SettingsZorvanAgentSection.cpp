/*
 * Shows a single row for the built-in agent, made anew after the main context changes. rebuild()
 * looks the agent up: without one the row carries an Add button that starts add(), with one it is
 * a link that hands the agent's id to the callback given at construction. add() does not touch the
 * row itself; the new state comes in through the context's change signal and scheduleRebuild().
 */
#include "settings/views/SettingsZorvanAgentSection.h"

#include "model/Agent.h"
#include "model/AgentModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/AgentSettings.h"
#include "settings/views/SettingsLinkRow.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsRowBadge.h"
#include "settings/views/SettingsSection.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

SettingsZorvanAgentSection::SettingsZorvanAgentSection(std::shared_ptr<Persistence> container, Open open,
                                                       QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_open(std::move(open)) {
    setObjectName(QStringLiteral("agents.zorvan"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QString());
    layout->addWidget(section);
    m_rows = section->body();
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsZorvanAgentSection::scheduleRebuild);
    rebuild();
}

void SettingsZorvanAgentSection::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    // Changes that arrive before the event loop gets to the queued call share one rebuild. The
    // delay also keeps the Add button alive until its clicked handler has returned, since
    // rebuild() deletes it directly.
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &SettingsZorvanAgentSection::rebuild, Qt::QueuedConnection);
}

void SettingsZorvanAgentSection::rebuild() {
    m_rebuildPending = false;
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    Agent* agent = nullptr;
    try {
        agent = AgentSettings::builtInAgent(m_container->mainContext());
    } catch (const StoreError& error) {
        // The agent stays null after a failed read, so the row with Add is shown.
        Z_LOG_ERROR(QStringLiteral("reading the built-in agent failed: ") + error.description());
    }
    const SettingsRowIcon icon = SettingsRowIcon::asset(QStringLiteral("zorvan"));
    if (!agent) {
        auto* add = new QPushButton(QStringLiteral("Add"));
        add->setObjectName(QStringLiteral("agents.zorvan.add"));
        // The local button is also named add, so this-> is needed to reach the method.
        connect(add, &QPushButton::clicked, this, [this] { this->add(); });
        auto* row = new SettingsRow(icon, QStringLiteral("Zorvan"), std::nullopt, SettingsRow::Size::regular,
                                    SettingsRowSubtitleStyle::tail, add);
        m_rows->addWidget(row);
        return;
    }
    auto* row =
        new SettingsRow(icon, QStringLiteral("Zorvan"), std::nullopt, SettingsRow::Size::regular,
                        SettingsRowSubtitleStyle::tail,
                        agent->enabled() ? nullptr : new SettingsRowBadge(QStringLiteral("Disabled")));
    auto* link = new SettingsLinkRow(row);
    link->setObjectName(QStringLiteral("agents.zorvan.link"));
    // Copied out because the link may be activated long after this agent pointer was fetched.
    const PersistentIdentifier id = agent->id();
    connect(link, &SettingsLinkRow::activated, this, [this, id] {
        if (m_open)
            m_open(id);
    });
    m_rows->addWidget(link);
}

QCoro::Task<> SettingsZorvanAgentSection::add() {
    Z_TRACE();
    // This copy lives in the coroutine's own frame. No member is used after the co_await, so the
    // section may be destroyed while the agent is being added.
    const std::shared_ptr<Persistence> container = m_container;
    try {
        AgentModelActor agents(container);
        auto adding = agents.addAgent(AgentType::zorvan, AgentSettings::builtInPath());
        co_await adding;
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("addAgent failed: ") + ErrorText::describe(error));
    }
}
