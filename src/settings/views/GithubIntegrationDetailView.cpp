/*
 * Fills the shared account page with the GitHub parts and supplies the GitHub side of the
 * connection test. The constructor places a header above the Status section and the repositories
 * below it, then has the base class add the actions and start following the store. The test reads
 * the host and user name from the account at once and leaves the request to a coroutine that owns
 * its client.
 */
#include "settings/views/GithubIntegrationDetailView.h"

#include "integrations/GithubClient.h"
#include "model/Integration.h"
#include "settings/views/GithubRepositoriesSection.h"
#include "settings/views/SettingsRow.h"
#include "support/GithubHost.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// The client is taken by value so that it lives in the coroutine's frame for as long as the
// request is awaited.
QCoro::Task<QString> loginOf(GithubClient client) {
    auto asking = client.currentUser();
    co_return (co_await std::move(asking)).login;
}

} // namespace

GithubIntegrationDetailView::GithubIntegrationDetailView(std::shared_ptr<Persistence> container,
                                                         PersistentIdentifier integrationID, QWidget* parent)
    : IntegrationDetailView(
          std::move(container), integrationID, QStringLiteral("github"),
          QStringLiteral("Zorvan will forget this account. Your gh CLI login is unaffected."), parent) {
    Z_TRACE();
    GithubIntegration* current = integration();
    // The title is read once here, and the header label below copies it.
    setTitle(current ? current->username() : QString());

    // The account header above the Status section: its mark and user name.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(2, 0, 10, 0);
    auto* mark = new QLabel;
    mark->setPixmap(SettingsRow::iconPixmap(SettingsRowIcon::asset(QStringLiteral("github")), 20, mark));
    header->addWidget(mark);
    auto* name = new QLabel(title());
    name->setObjectName(QStringLiteral("github.username"));
    name->setTextFormat(Qt::PlainText);
    header->addWidget(name);
    header->addStretch(1);
    // The base constructor has already put the Status section in the column, so index 0 places the
    // header above it.
    column()->insertLayout(0, header);

    // The `container` parameter was moved into the base class, hence the getter; integrationID was
    // copied there and can still be used.
    m_repositories = new GithubRepositoriesSection(this->container(), integrationID);
    column()->addWidget(m_repositories);
    finishLayout();
}

GithubIntegration* GithubIntegrationDetailView::integration() const {
    // The cast gives null both for a missing account and for one of another kind.
    return dynamic_cast<GithubIntegration*>(storedIntegration());
}

QCoro::Task<QString> GithubIntegrationDetailView::connectedName(Integration& current) const {
    const auto* account = dynamic_cast<const GithubIntegration*>(&current);
    if (!account)
        throw std::logic_error("not a GitHub account");
    return loginOf(GithubClient(GithubHost::text(account->host()), account->username()));
}
