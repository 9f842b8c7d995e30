/*
 * Shows one agent and writes the edits made to it back to the store. The page keeps the agent's
 * identifier, not a pointer, and looks the agent up again for each action, so an agent that has
 * gone meanwhile ends the action early. Store changes come back through agentChanged, which
 * updates the switch and starts a model refresh when the path differs from the last one seen. The
 * path travels from the field through commitPath to the store, and then checkPath looks at the
 * file on a worker thread. The built-in agent's page has neither path field nor model list, so
 * m_path, m_pathError and m_models stay null there.
 */
#include "settings/views/SettingsAgentDetailView.h"

#include "model/Agent.h"
#include "model/AgentModelActor.h"
#include "model/AgentUsageProviders.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "runners/AgentCommand.h"
#include "settings/AgentSettings.h"
#include "settings/views/AddCustomModelSheet.h"
#include "settings/views/AgentModelsSection.h"
#include "settings/views/SettingsAgentUsageSection.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsSection.h"
#include "settings/views/ZorvanProviderDetailView.h"
#include "settings/views/ZorvanProvidersSection.h"
#include "shell/views/AlertWidth.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/SymbolIcon.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

// A refresh with nothing to show it (the built-in agent's page has no model list).
QCoro::Task<> refreshUnseen(std::shared_ptr<Persistence> container, PersistentIdentifier agentID) {
    // The caller does not wait for this task, so the error is logged here, where it would
    // otherwise reach nobody. The arguments are copies and outlive the page.
    try {
        AgentModelActor agents(container);
        auto refreshing = agents.refreshModels(agentID);
        co_await refreshing;
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("refresh failed: ") + ErrorText::describe(error));
    }
}

} // namespace

SettingsAgentDetailView::SettingsAgentDetailView(std::shared_ptr<Persistence> container,
                                                 PersistentIdentifier agentID, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_agentID(std::move(agentID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("agent.page"));
    // May be null when the agent is already gone; the page is then built with an empty title and
    // an unchecked switch.
    Agent* current = agent();
    const std::optional<AgentType> kind = current ? current->type() : std::nullopt;
    m_title = current ? current->displayName() : QString();
    // The baseline agentChanged compares with; taken now so that the first change signal does not
    // pass for a new path.
    m_lastPath = current ? current->path() : QString();

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);

    auto* status = new SettingsSection(QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("agent.status"));
    status->setFooter(QStringLiteral("When enabled, this agent appears in the conversation picker."));
    m_enabled = new QCheckBox(QStringLiteral("Enabled"));
    m_enabled->setObjectName(QStringLiteral("agent.enabled"));
    m_enabled->setChecked(current && current->enabled());
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        Z_TRACE();
        Agent* agent = this->agent();
        if (!agent)
            return;
        try {
            agent->setEnabled(on);
            m_container->mainContext().save();
        } catch (const StoreError& error) {
            // Rolled back: the switch shows what is stored.
            Z_LOG_ERROR(QStringLiteral("saving agent failed: ") + error.description());
            // Queued, so the switch is set back only after the handling of this toggle has
            // returned.
            QMetaObject::invokeMethod(this, &SettingsAgentDetailView::agentChanged, Qt::QueuedConnection);
        }
    });
    status->body()->addWidget(m_enabled);
    column->addWidget(status);

    // A missing agent or an unknown type has no kind and takes the other branch, which shows the
    // path and the models.
    if (kind == AgentType::zorvan) {
        auto* providers = new ZorvanProvidersSection([this](ZorvanProvider provider) {
            if (auto* stack = SettingsPageStack::of(this))
                stack->push(new ZorvanProviderDetailView(m_container, provider, m_agentID),
                            ZorvanProviders::displayName(provider));
        });
        column->addWidget(providers);
    } else {
        auto* binary = new SettingsSection(QStringLiteral("Binary"));
        binary->setObjectName(QStringLiteral("agent.binary"));
        binary->setFooter(QStringLiteral("Path to the agent's CLI executable."));
        auto* line = new QHBoxLayout;
        m_path = new QLineEdit(m_lastPath);
        m_path->setObjectName(QStringLiteral("agent.path"));
        m_path->setAccessibleName(QStringLiteral("Binary path"));
        m_path->setPlaceholderText(QStringLiteral("/usr/local/bin/") +
                                   (current ? current->typeRaw() : QString()));
        m_path->setFrame(false);
        // Committed when the edit ends, never at a keystroke: a half-typed
        // path is neither stored nor run by a model probe.
        connect(m_path, &QLineEdit::editingFinished, this, &SettingsAgentDetailView::commitPath);
        line->addWidget(m_path, 1);
        auto* browse = new QPushButton(QStringLiteral("Browse…"));
        browse->setObjectName(QStringLiteral("agent.browse"));
        connect(browse, &QPushButton::clicked, this, &SettingsAgentDetailView::browseForBinary);
        line->addWidget(browse);
        binary->body()->addLayout(line);
        m_pathError = new ErrorCaption;
        m_pathError->setObjectName(QStringLiteral("agent.path.error"));
        binary->body()->addWidget(m_pathError);
        column->addWidget(binary);

        m_models = new AgentModelsSection(m_container, m_agentID, {}, true);
        connect(m_models, &AgentModelsSection::addCustomModelRequested, this,
                &SettingsAgentDetailView::openAddCustomModel);
        column->addWidget(m_models);
        // The usage section appears only for a known type that has a usage provider.
        if (kind && AgentUsageProviders::supportedAgentTypes().count(*kind))
            column->addWidget(new SettingsAgentUsageSection(m_container, *kind));
    }

    auto* removal = new SettingsSection(QString());
    removal->setObjectName(QStringLiteral("agent.removal"));
    m_remove = SettingsSection::destructiveButton(QStringLiteral("Remove ") + m_title,
                                                  QStringLiteral("agent.remove"));
    connect(m_remove, &QPushButton::clicked, this, &SettingsAgentDetailView::confirmRemoval);
    removal->body()->addWidget(m_remove);
    m_removeError = new ErrorCaption;
    m_removeError->setObjectName(QStringLiteral("agent.remove.error"));
    removal->body()->addWidget(m_removeError);
    column->addWidget(removal);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form));

    // Connected once the widgets exist, since agentChanged uses m_enabled without testing it.
    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &SettingsAgentDetailView::agentChanged);
    // Both act on what is already stored: a refresh if the agent qualifies for one, and a caption
    // if its path has a problem.
    triggerRefreshIfPossible();
    checkPath();
}

Agent* SettingsAgentDetailView::agent() const {
    try {
        Agent* found = m_container->mainContext().object<Agent>(m_agentID);
        // An object marked as deleted counts as gone, so callers need only test for null.
        return found && !found->isDeleted() ? found : nullptr;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading agent failed: ") + error.description());
        return nullptr;
    }
}

void SettingsAgentDetailView::commitPath() {
    Z_TRACE();
    // hideEvent calls this on every page, including the built-in agent's, which has no field.
    if (!m_path)
        return;
    Agent* current = agent();
    if (!current)
        return;
    const AgentSettings::PathCommit result =
        AgentSettings::commitPath(m_container->mainContext(), *current, m_path->text());
    using Outcome = AgentSettings::PathCommit::Outcome;
    // The caption stays while the field holds what was refused.
    if (result.outcome == Outcome::refused || result.outcome == Outcome::failed) {
        // The stored path was not changed, so it is not checked again; that result would replace
        // the reason for the refusal.
        m_pathError->setError(result.message);
    } else {
        // Cleared at once, while checkPath may put a new message here later, when its worker is
        // done.
        m_pathError->setError(std::nullopt);
        checkPath();
    }
    // Called directly so that a new path starts its model refresh here. Should the store's change
    // signal bring the same path as well, m_lastPath already equals it and no second refresh
    // starts.
    agentChanged();
}

QCoro::Task<> SettingsAgentDetailView::checkPath() {
    Z_TRACE();
    QPointer<SettingsAgentDetailView> self(this);
    Agent* current = agent();
    if (!m_path || !current)
        co_return;
    // Copied before the suspension, because the agent may be removed while the worker runs.
    const QString path = current->path();
    // A stat of a path from outside may hang (a stale mount): off the main thread.
    auto checking = QtConcurrent::run(&AgentCommand::executableProblem, path);
    const std::optional<QString> problem = co_await checking;
    // Only while the field still shows the path that was looked at.
    if (!self || !self->m_path || self->m_path->text().trimmed() != path)
        co_return;
    // No problem means none is set, which clears an older message.
    self->m_pathError->setError(problem);
}

void SettingsAgentDetailView::browseForBinary() {
    Z_TRACE();
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("agent.browseDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    // Adds hidden and system entries to the listing, since a CLI is often installed under a dot
    // folder such as ~/.local/bin.
    dialog->setFilter(dialog->filter() | QDir::Hidden | QDir::System);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (file.isEmpty() || !m_path)
            return;
        // setText does not emit editingFinished, so the picked path has to be committed
        // explicitly.
        m_path->setText(file);
        commitPath();
    });
    dialog->open();
}

void SettingsAgentDetailView::triggerRefreshIfPossible() {
    Z_TRACE();
    Agent* current = agent();
    if (!current || !AgentSettings::refreshesOnItsOwn(*current))
        return;
    // With a model list the section runs the refresh itself; otherwise it runs unseen, with
    // failures going to the log only.
    if (m_models)
        m_models->refreshNow();
    else
        refreshUnseen(m_container, m_agentID);
}

void SettingsAgentDetailView::confirmRemoval() {
    Z_TRACE();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove this agent?"),
                                QStringLiteral("Remove this agent?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("agent.removeConfirmation"));
    AlertWidth::apply(box);
    box->setInformativeText(
        QStringLiteral("Zorvan will forget this agent. The binary on disk is unaffected."));
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("agent.removeConfirmation.remove"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("agent.removeConfirmation.cancel"));
    // Enter cancels, so removal takes a deliberate choice of the other button.
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QPushButton::clicked, this, &SettingsAgentDetailView::removeAgent);
    box->open();
}

void SettingsAgentDetailView::removeAgent() {
    Z_TRACE();
    // Looked up anew, as the agent may have gone while the confirmation was open.
    Agent* current = agent();
    if (!current)
        return;
    ModelContext& context = m_container->mainContext();
    try {
        // The pointer must not be used after this; what follows needs only the context and the
        // page.
        context.remove(current);
        context.save();
    } catch (const StoreError& error) {
        // The agent is still stored: the page stays and says why.
        m_removeError->setError(ErrorText::describe(error));
        return;
    }
    m_removeError->setError(std::nullopt);
    // Reached only after a successful save. Outside a page stack there is nothing to leave, and
    // the page simply stays.
    if (auto* stack = SettingsPageStack::of(this))
        stack->popTo(this);
}

// An edit that has not lost focus yet would otherwise be dropped with the page. After a removal
// commitPath finds no agent and returns.
void SettingsAgentDetailView::hideEvent(QHideEvent* event) {
    // The page closing ends the edit.
    commitPath();
    QWidget::hideEvent(event);
}

void SettingsAgentDetailView::agentChanged() {
    Agent* current = agent();
    if (!current)
        return;
    {
        // Without the blocker, showing a stored value would emit toggled, whose handler would
        // write and save that value again.
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(current->enabled());
    }
    // Other changes, such as a toggled switch, also arrive here but leave the path equal and start
    // no refresh. The new path is remembered before the refresh, so changes the refresh causes do
    // not start another.
    if (current->path() != m_lastPath) {
        m_lastPath = current->path();
        triggerRefreshIfPossible();
    }
}

void SettingsAgentDetailView::openAddCustomModel() {
    Z_TRACE();
    // No pointer is kept: the sheet deletes itself when closed, and belongs to the page until
    // then.
    auto* sheet = new AddCustomModelSheet(m_agentID, m_container, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
}
