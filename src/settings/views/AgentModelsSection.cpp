/*
 * Lists an agent's models and keeps the list in step with the store. Changes of the model context
 * go through scheduleRebuild() to rebuild(), which deletes all rows and reads the models again,
 * while the rows' signals come back as a toggle or a removal by slug. refreshNow() and
 * deleteCustomModel() wait for the agent store actor; a toggle is saved directly in the main
 * context. m_isRefreshing and m_refreshError hold what rebuild() shows in the header and the
 * caption, so a method changes them first and then rebuilds.
 */
#include "settings/views/AgentModelsSection.h"

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/AgentModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "settings/views/AgentModelRow.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/SymbolIcon.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

AgentModelsSection::AgentModelsSection(std::shared_ptr<Persistence> container, PersistentIdentifier agentID,
                                       Filter filter, bool canAddCustom, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_agentID(std::move(agentID)),
      m_filter(std::move(filter)) {
    setObjectName(QStringLiteral("agent.models"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* section = new SettingsSection(QStringLiteral("Models"));
    layout->addWidget(section);
    if (canAddCustom) {
        QToolButton* add = SettingsSection::headerButton(
            QStringLiteral("Add custom model"), QStringLiteral("plus"), QStringLiteral("agent.models.add"));
        connect(add, &QToolButton::clicked, this, &AgentModelsSection::addCustomModelRequested);
        section->header()->addWidget(add);
    }
    m_spinner = SettingsSection::busyIndicator(QStringLiteral("agent.models.spinner"));
    m_spinner->hide();
    section->header()->addWidget(m_spinner);
    m_refresh = SettingsSection::headerButton(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                                              QStringLiteral("agent.models.refresh"));
    connect(m_refresh, &QToolButton::clicked, this, [this] { refreshNow(); });
    section->header()->addWidget(m_refresh);
    // The rows have a widget and layout of their own, so rebuild() can empty m_rows without
    // touching the error caption below them.
    auto* rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    section->body()->addWidget(rows);
    m_error = new ErrorCaption;
    m_error->setObjectName(QStringLiteral("agent.models.error"));
    section->body()->addWidget(m_error);
    connect(&m_container->mainContext(), &ModelContext::changed, this, &AgentModelsSection::scheduleRebuild);
    rebuild();
}

// Returns pointers to the context's own objects, so callers use them at once and do not keep them.
// An agent that no longer exists gives an empty list; an empty filter lets every model through.
std::vector<AgentModel*> AgentModelsSection::listedModels() const {
    std::vector<AgentModel*> listed;
    try {
        Agent* agent = m_container->mainContext().object<Agent>(m_agentID);
        if (!agent)
            return {};
        for (AgentModel* model : agent->sortedModels())
            if (!m_filter || m_filter(*model))
                listed.push_back(model);
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading models failed: ") + error.description());
    }
    return listed;
}

QCoro::Task<> AgentModelsSection::refreshNow() {
    Z_TRACE();
    if (m_isRefreshing)
        co_return;
    QPointer<AgentModelsSection> self(this);
    m_isRefreshing = true;
    // The old error is dropped before the rebuild, so the spinner does not appear beside a message
    // from the previous attempt.
    m_refreshError.reset();
    rebuild();
    const std::shared_ptr<Persistence> container = m_container;
    const PersistentIdentifier agentID = m_agentID;
    std::optional<QString> failure;
    try {
        AgentModelActor agents(container);
        auto refreshing = agents.refreshModels(agentID);
        co_await refreshing;
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
        Z_LOG_ERROR(QStringLiteral("refresh failed: ") + *failure);
    }
    if (!self)
        co_return;
    // The section may have been destroyed during the wait, hence the check above. Both fields are
    // set before the rebuild that displays them.
    self->m_refreshError = failure;
    self->m_isRefreshing = false;
    self->rebuild();
}

// Takes the slug by value, since the row that asked may be deleted during the wait. No member is
// touched after the wait, so no QPointer is needed. A failure is only logged, and the list changes
// when the context reports a change.
QCoro::Task<> AgentModelsSection::deleteCustomModel(QString slug) {
    Z_TRACE();
    const std::shared_ptr<Persistence> container = m_container;
    const PersistentIdentifier agentID = m_agentID;
    try {
        AgentModelActor agents(container);
        auto removing = agents.removeCustomModel(agentID, slug);
        co_await removing;
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("remove custom model failed: ") + ErrorText::describe(error));
    }
}

// Finds the model again by slug instead of keeping a pointer in the row; a slug no longer listed
// changes nothing. The name hides QWidget::setEnabled(bool) for callers of this class.
void AgentModelsSection::setEnabled(const QString& slug, bool enabled) {
    Z_TRACE();
    try {
        for (AgentModel* model : listedModels())
            if (model->slug() == slug) {
                model->setEnabled(enabled);
                m_container->mainContext().save();
                return;
            }
    } catch (const StoreError& error) {
        // The context is back at what is stored: the switch follows it.
        Z_LOG_ERROR(QStringLiteral("saving model failed: ") + error.description());
        // Queued, not immediate: this runs inside a signal of the row's switch, and a direct
        // rebuild would delete that row while it is still emitting.
        scheduleRebuild();
    }
}

// Merges bursts: three changes reported before control returns to the event loop give one rebuild,
// not three. Qt drops the queued call if the section is destroyed first.
void AgentModelsSection::scheduleRebuild() {
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, &AgentModelsSection::rebuild, Qt::QueuedConnection);
}

void AgentModelsSection::rebuild() {
    // Cleared first, so that a change reported from here on schedules another rebuild.
    m_rebuildPending = false;
    m_refresh->setEnabled(!m_isRefreshing);
    m_refresh->setVisible(!m_isRefreshing);
    m_spinner->setVisible(m_isRefreshing);
    m_error->setError(m_refreshError);
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const std::vector<AgentModel*> models = listedModels();
    // An empty list has two readings: "Loading…" while a refresh runs, otherwise a note that
    // nothing was found. A filter that excludes every model also ends here.
    if (models.empty()) {
        auto* placeholder = new QLabel(m_isRefreshing ? QStringLiteral("Loading…")
                                                      : QStringLiteral("No models discovered yet."));
        placeholder->setObjectName(QStringLiteral("agent.models.placeholder"));
        SettingsRow::makeSecondary(placeholder);
        m_rows->addWidget(placeholder);
        return;
    }
    for (const AgentModel* model : models) {
        auto* row = new AgentModelRow(*model);
        // The handlers below capture this copy, not the model, which may be gone by the time the
        // user acts.
        const QString slug = model->slug();
        connect(row, &AgentModelRow::enabledToggled, this,
                [this, slug](bool enabled) { setEnabled(slug, enabled); });
        connect(row, &AgentModelRow::removeRequested, this, [this, slug] { deleteCustomModel(slug); });
        m_rows->addWidget(row);
    }
}
