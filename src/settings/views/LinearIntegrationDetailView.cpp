#include "settings/views/LinearIntegrationDetailView.h"

#include "integrations/LinearClient.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/StoreError.h"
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

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>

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
        try {
            workspace->setEnabled(on);
            m_container->mainContext().save();
        } catch (const StoreError& error) {
            // Rolled back: the switch shows what is stored.
            Z_LOG_ERROR(QStringLiteral("saving Linear workspace failed: ") + error.description());
            QMetaObject::invokeMethod(this, &LinearIntegrationDetailView::integrationChanged,
                                      Qt::QueuedConnection);
        }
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

    auto* actions = new SettingsSection(QString());
    actions->setObjectName(QStringLiteral("linear.actions"));
    auto* testRow = new QHBoxLayout;
    m_test = new QPushButton(QStringLiteral("Test Connection"));
    m_test->setObjectName(QStringLiteral("linear.test"));
    m_test->setFlat(true);
    m_test->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
    connect(m_test, &QPushButton::clicked, this, [this] { test(); });
    testRow->addWidget(m_test, 1);
    m_testSpinner = SettingsSection::busyIndicator(QStringLiteral("linear.test.progress"));
    testRow->addWidget(m_testSpinner);
    m_testIcon = new QLabel;
    m_testIcon->setObjectName(QStringLiteral("linear.test.icon"));
    testRow->addWidget(m_testIcon);
    m_testText = new QLabel;
    m_testText->setObjectName(QStringLiteral("linear.test.result"));
    m_testText->setTextFormat(Qt::PlainText);
    m_testText->setWordWrap(true);
    m_testText->setMaximumWidth(360);
    Typography::apply(m_testText, Typography::callout);
    testRow->addWidget(m_testText);
    actions->body()->addLayout(testRow);
    m_remove = SettingsSection::destructiveButton(QStringLiteral("Remove Integration"),
                                                  QStringLiteral("linear.remove"));
    connect(m_remove, &QPushButton::clicked, this, &LinearIntegrationDetailView::confirmRemoval);
    actions->body()->addWidget(m_remove);
    m_removeError = new ErrorCaption;
    m_removeError->setObjectName(QStringLiteral("linear.remove.error"));
    actions->body()->addWidget(m_removeError);
    column->addWidget(actions);
    column->addStretch(1);

    SettingsSection::fill(this, SettingsSection::scrolling(form));

    connect(&m_container->mainContext(), &ModelContext::changed, this,
            &LinearIntegrationDetailView::integrationChanged);
    integrationChanged();
    showTest(TestState::idle);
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
    if (!current || m_testState == TestState::running)
        co_return;
    QPointer<LinearIntegrationDetailView> self(this);
    showTest(TestState::running);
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
        // The success stays behind the spinner a moment, so a quick answer reads as a check.
        // Precise: a coarse timer may end up to 5 % early.
        QTimer pause;
        pause.setTimerType(Qt::PreciseTimer);
        pause.setSingleShot(true);
        pause.start(1000);
        auto paused = qCoro(pause).waitForTimeout();
        co_await paused;
    }
    if (!self)
        co_return;
    if (failure)
        self->showTest(TestState::failure, *failure);
    else
        self->showTest(TestState::success, QStringLiteral("Connected as ") + name);
}

void LinearIntegrationDetailView::showTest(TestState state, const QString& text) {
    m_testState = state;
    m_test->setEnabled(state != TestState::running);
    m_testSpinner->setVisible(state == TestState::running);
    const bool result = state == TestState::success || state == TestState::failure;
    m_testIcon->setVisible(result);
    m_testText->setVisible(result);
    if (!result)
        return;
    const QColor colour = state == TestState::success ? QColor(0x28, 0xa7, 0x45) : QColor(Qt::red);
    const QString symbol = state == TestState::success ? QStringLiteral("checkmark.circle.fill")
                                                       : QStringLiteral("exclamationmark.triangle.fill");
    m_testIcon->setPixmap(SymbolIcon::icon(symbol).pixmap(14, 14));
    QPalette palette = m_testText->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_testText->setPalette(palette);
    // At most three lines of a long failure.
    const QFontMetrics metrics(m_testText->font());
    m_testText->setMaximumHeight(metrics.lineSpacing() * 3);
    m_testText->setText(text);
}

QMessageBox* LinearIntegrationDetailView::confirmRemoval() {
    Z_TRACE();
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Remove this integration?"),
                                QStringLiteral("Remove this integration?"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("linear.removeConfirmation"));
    box->setInformativeText(
        QStringLiteral("Zorvan will forget this workspace and delete the API key from your keychain."));
    QPushButton* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("linear.removeConfirmation.remove"));
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("linear.removeConfirmation.cancel"));
    box->setDefaultButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(remove, &QPushButton::clicked, this, &LinearIntegrationDetailView::remove);
    box->open();
    return box;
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
    ModelContext& context = m_container->mainContext();
    try {
        context.remove(current);
        context.save();
    } catch (const StoreError& error) {
        // The workspace is still stored: the page stays and says why.
        Z_LOG_ERROR(QStringLiteral("removing Linear workspace failed: ") + error.description());
        m_removeError->setError(ErrorText::describe(error));
        return;
    }
    m_removeError->setError(std::nullopt);
    if (auto* stack = SettingsPageStack::of(this))
        stack->popTo(this);
}
