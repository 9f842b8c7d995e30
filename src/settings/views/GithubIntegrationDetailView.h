#pragma once

// The page of one GitHub account: its mark and user name as the header,
// Enabled, the account's repositories, a connection test with the token kept
// in the keychain, and the account's removal, confirmed first (see
// IntegrationDetailView). The removal deletes the account with its
// repositories, pull requests and pinned views, and leaves the token in the
// keychain and the GitHub CLI's sign-in alone.

#include "settings/views/IntegrationDetailView.h"

class GithubIntegration;
class GithubRepositoriesSection;

class GithubIntegrationDetailView : public IntegrationDetailView {
    Q_OBJECT
public:
    GithubIntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                QWidget* parent = nullptr);

    // The account, none once it is gone.
    GithubIntegration* integration() const;
    GithubRepositoriesSection* repositories() const { return m_repositories; }

protected:
    // The login GitHub gives for the stored token.
    QCoro::Task<QString> connectedName(Integration& current) const override;

private:
    GithubRepositoriesSection* m_repositories = nullptr;
};
