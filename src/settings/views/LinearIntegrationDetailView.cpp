/*
 * Adds the workspace and user to the shared account page, and supplies the Linear side of the
 * connection test and of the removal. The base class drives it through three overrides: one fills
 * the labels whenever the store changes, one asks the service for the user's name, and one deletes
 * the API key before the account itself goes. The last two copy the workspace's URL key and e-mail
 * out of the account before anything is awaited, since the account may not outlast the wait.
 */
#include "settings/views/LinearIntegrationDetailView.h"

#include "integrations/LinearClient.h"
#include "model/Integration.h"
#include "settings/views/SettingsSection.h"
#include "support/ErrorText.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Owning the client by value keeps it alive across the await, after connectedName() has returned.
QCoro::Task<QString> viewerNameOf(LinearClient client) {
    auto asking = client.viewer();
    co_return (co_await std::move(asking)).viewer.name;
}

} // namespace

LinearIntegrationDetailView::LinearIntegrationDetailView(std::shared_ptr<Persistence> container,
                                                         PersistentIdentifier integrationID, QWidget* parent)
    : IntegrationDetailView(
          std::move(container), std::move(integrationID), QStringLiteral("linear"),
          QStringLiteral("Zorvan will forget this workspace and delete the API key from your keychain."),
          parent) {
    Z_TRACE();
    LinearIntegration* current = integration();
    setTitle(current ? current->workspaceName() : QString());

    auto* values = new QFormLayout;
    m_workspace = new QLabel;
    m_workspace->setObjectName(QStringLiteral("linear.workspace"));
    m_workspace->setTextFormat(Qt::PlainText);
    values->addRow(QStringLiteral("Workspace"), m_workspace);
    m_user = new QLabel;
    m_user->setObjectName(QStringLiteral("linear.user"));
    m_user->setTextFormat(Qt::PlainText);
    values->addRow(QStringLiteral("User"), m_user);
    // The values go inside the Status section, under the Enabled switch that the base constructor
    // put there.
    status()->body()->addLayout(values);
    // Both labels must exist by now, because finishLayout() calls showIntegration(), which writes
    // to them.
    finishLayout();
}

LinearIntegration* LinearIntegrationDetailView::integration() const {
    return dynamic_cast<LinearIntegration*>(storedIntegration());
}

QCoro::Task<QString> LinearIntegrationDetailView::connectedName(Integration& current) const {
    const auto* workspace = dynamic_cast<const LinearIntegration*>(&current);
    // This function is not a coroutine itself, so the exception leaves the call directly instead
    // of being stored in the task.
    if (!workspace)
        throw std::logic_error("not a Linear workspace");
    return viewerNameOf(LinearClient(workspace->workspaceUrlKey(), workspace->userEmail()));
}

void LinearIntegrationDetailView::showIntegration(Integration& current) {
    const auto* workspace = dynamic_cast<const LinearIntegration*>(&current);
    if (!workspace)
        return;
    m_workspace->setText(workspace->workspaceName());
    m_user->setText(workspace->userName() + QStringLiteral(" (") + workspace->userEmail() +
                    QStringLiteral(")"));
}

QCoro::Task<> LinearIntegrationDetailView::forgetSecrets(Integration& current) {
    const auto* workspace = dynamic_cast<const LinearIntegration*>(&current);
    if (!workspace)
        co_return;
    try {
        // The capture copies both strings before the work leaves this thread, so the worker does
        // not touch the account object.
        auto removing =
            Awaiters::offThread([key = workspace->workspaceUrlKey(), email = workspace->userEmail()] {
                Keychain::removeLinearAPIKey(key, email);
            });
        // Awaiting inside the try brings a keychain failure from the worker to the handler below.
        co_await std::move(removing);
    } catch (const std::exception& error) {
        // The failure ends here, as forgetSecrets() must not throw: remove() then goes on to
        // delete the account even though the key could not be removed.
        Z_LOG_ERROR(QStringLiteral("removing Linear API key failed: ") + ErrorText::describe(error));
    }
}
