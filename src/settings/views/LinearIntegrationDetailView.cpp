#include "settings/views/LinearIntegrationDetailView.h"

#include "integrations/LinearClient.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/StoreError.h"
#include "settings/views/SettingsAccountActions.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/SymbolIcon.h"
#include "shell/views/Typography.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

LinearIntegrationDetailView::LinearIntegrationDetailView(std::shared_ptr<Persistence> container,
                                                         PersistentIdentifier integrationID, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_integrationID(std::move(integrationID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("linear.page"));
    LinearIntegration* current = integration();
    m_title = current ? current->workspaceName() : QString();

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);

    auto* status = new SettingsSection(QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("linear.status"));
    m_enabled = new QCheckBox(QStringLiteral("Enabled"));
    m_enabled->setObjectName(QStringLiteral("linear.enabled"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        Z_TRACE();
        LinearIntegration* workspace = integration();
        if (!workspace)
            return;
        // A failed save is rolled back: the switch shows what is stored.
        if (!SettingsAccountActions::saveEnabled(m_container->mainContext(), *workspace, on))
            QMetaObject::invokeMethod(this, &LinearIntegrationDetailView::integrationChanged,
                                      Qt::QueuedConnection);
    });
    status->body()->addWidget(m_enabled);
    auto* values = new QFormLayout;
    m_workspace = new QLabel;
    m_workspace->setObjectName(QStringLiteral("linear.workspace"));
    m_workspace->setTextFormat(Qt::PlainText);
    values->addRow(QStringLiteral("Workspace"), m_workspace);
    m_user = new QLabel;
    m_user->setObjectName(QStringLiteral("linear.user"));
    m_user->setTextFormat(Qt::PlainText);
    values->addRow(QStringLiteral("User"), m_user);
    status->body()->addLayout(values);
    column->addWidget(status);

    m_actions = new SettingsAccountActions(
        QStringLiteral("linear"),
        QStringLiteral("Zorvan will forget this workspace and delete the API key from your keychain."));
    connect(m_actions->connectionTest(), &SettingsConnectionTest::requested, this, [this] { test(); });
    connect(m_actions, &SettingsAccountActions::removeConfirmed, this, &LinearIntegrationDetailView::remove);
    column->addWidget(m_actions);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form));

    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &LinearIntegrationDetailView::integrationChanged);
    integrationChanged();
}

LinearIntegrationDetailView::TestState LinearIntegrationDetailView::testState() const {
    return m_actions->connectionTest()->state();
}

LinearIntegration* LinearIntegrationDetailView::integration() const {
    try {
        LinearIntegration* found = m_container->mainContext().object<LinearIntegration>(m_integrationID);
        return found && !found->isDeleted() ? found : nullptr;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading Linear workspace failed: ") + error.description());
        return nullptr;
    }
}

void LinearIntegrationDetailView::integrationChanged() {
    LinearIntegration* current = integration();
    if (!current)
        return;
    {
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(current->enabled());
    }
    m_workspace->setText(current->workspaceName());
    m_user->setText(current->userName() + QStringLiteral(" (") + current->userEmail() + QStringLiteral(")"));
}

QCoro::Task<> LinearIntegrationDetailView::test() {
    Z_TRACE();
    LinearIntegration* current = integration();
    if (!current || testState() == TestState::running)
        co_return;
    QPointer<LinearIntegrationDetailView> self(this);
    m_actions->connectionTest()->showState(TestState::running);
    const LinearClient client(current->workspaceUrlKey(), current->userEmail());
    QString name;
    std::optional<QString> failure;
    try {
        auto asking = client.viewer();
        name = (co_await asking).viewer.name;
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    if (!failure) {
        auto held = SettingsConnectionTest::holdSuccess();
        co_await held;
    }
    if (!self)
        co_return;
    self->m_actions->showTestOutcome(failure, name);
}

QMessageBox* LinearIntegrationDetailView::confirmRemoval() {
    return m_actions->confirmRemoval();
}

void LinearIntegrationDetailView::remove() {
    Z_TRACE();
    LinearIntegration* current = integration();
    if (!current)
        return;
    // The key goes first; a keychain failure does not keep the workspace.
    try {
        Keychain::removeLinearAPIKey(current->workspaceUrlKey(), current->userEmail());
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("removing Linear API key failed: ") + ErrorText::describe(error));
    }
    m_actions->removeAccount(m_container->mainContext(), *current, this);
}
