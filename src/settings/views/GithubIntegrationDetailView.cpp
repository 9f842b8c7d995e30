#include "settings/views/GithubIntegrationDetailView.h"

#include "integrations/GithubClient.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/StoreError.h"
#include "settings/views/GithubRepositoriesSection.h"
#include "settings/views/SettingsAccountActions.h"
#include "settings/views/SettingsPageStack.h"
#include "settings/views/SettingsRow.h"
#include "settings/views/SettingsSection.h"
#include "shell/views/ErrorCaption.h"
#include "support/ErrorText.h"
#include "support/GithubHost.h"
#include "support/Log.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

GithubIntegrationDetailView::GithubIntegrationDetailView(std::shared_ptr<Persistence> container,
                                                         PersistentIdentifier integrationID, QWidget* parent)
    : QWidget(parent), m_container(std::move(container)), m_integrationID(std::move(integrationID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("github.page"));
    GithubIntegration* current = integration();
    m_title = current ? current->username() : QString();

    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setSpacing(18);

    // The account header: its mark and user name.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(2, 0, 10, 0);
    auto* mark = new QLabel;
    mark->setPixmap(SettingsRow::iconPixmap(SettingsRowIcon::asset(QStringLiteral("github")), 20, mark));
    header->addWidget(mark);
    auto* name = new QLabel(m_title);
    name->setObjectName(QStringLiteral("github.username"));
    name->setTextFormat(Qt::PlainText);
    header->addWidget(name);
    header->addStretch(1);
    column->addLayout(header);

    auto* status = new SettingsSection(QStringLiteral("Status"));
    status->setObjectName(QStringLiteral("github.status"));
    m_enabled = new QCheckBox(QStringLiteral("Enabled"));
    m_enabled->setObjectName(QStringLiteral("github.enabled"));
    connect(m_enabled, &QCheckBox::toggled, this, [this](bool on) {
        Z_TRACE();
        GithubIntegration* account = integration();
        if (!account)
            return;
        // A failed save is rolled back: the switch shows what is stored.
        if (!SettingsAccountActions::saveEnabled(m_container->mainContext(), *account, on))
            QMetaObject::invokeMethod(this, &GithubIntegrationDetailView::integrationChanged,
                                      Qt::QueuedConnection);
    });
    status->body()->addWidget(m_enabled);
    column->addWidget(status);

    m_repositories = new GithubRepositoriesSection(m_container, m_integrationID);
    column->addWidget(m_repositories);

    m_actions = new SettingsAccountActions(
        QStringLiteral("github"),
        QStringLiteral("Zorvan will forget this account. Your gh CLI login is unaffected."));
    connect(m_actions->connectionTest(), &SettingsConnectionTest::requested, this, [this] { test(); });
    connect(m_actions, &SettingsAccountActions::removeConfirmed, this, &GithubIntegrationDetailView::remove);
    column->addWidget(m_actions);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form));

    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &GithubIntegrationDetailView::integrationChanged);
    integrationChanged();
}

GithubIntegrationDetailView::TestState GithubIntegrationDetailView::testState() const {
    return m_actions->connectionTest()->state();
}

GithubIntegration* GithubIntegrationDetailView::integration() const {
    try {
        GithubIntegration* found = m_container->mainContext().object<GithubIntegration>(m_integrationID);
        return found && !found->isDeleted() ? found : nullptr;
    } catch (const StoreError& error) {
        Z_LOG_ERROR(QStringLiteral("reading GitHub account failed: ") + error.description());
        return nullptr;
    }
}

void GithubIntegrationDetailView::integrationChanged() {
    GithubIntegration* current = integration();
    if (!current)
        return;
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(current->enabled());
}

QCoro::Task<> GithubIntegrationDetailView::test() {
    Z_TRACE();
    GithubIntegration* current = integration();
    if (!current || testState() == TestState::running)
        co_return;
    QPointer<GithubIntegrationDetailView> self(this);
    m_actions->connectionTest()->showState(TestState::running);
    const GithubClient client(GithubHost::text(current->host()), current->username());
    QString login;
    std::optional<QString> failure;
    try {
        auto asking = client.currentUser();
        login = (co_await asking).login;
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    if (!failure) {
        auto held = SettingsConnectionTest::holdSuccess();
        co_await held;
    }
    if (!self)
        co_return;
    self->m_actions->showTestOutcome(failure, login);
}

QMessageBox* GithubIntegrationDetailView::confirmRemoval() {
    return m_actions->confirmRemoval();
}

void GithubIntegrationDetailView::remove() {
    Z_TRACE();
    GithubIntegration* current = integration();
    if (!current)
        return;
    m_actions->removeAccount(m_container->mainContext(), *current, this);
}
