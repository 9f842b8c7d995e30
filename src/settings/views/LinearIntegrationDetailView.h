#pragma once

// The page of one Linear workspace: Enabled, the workspace and the user, a
// connection test with the key kept in the keychain, and the workspace's
// removal with that key, confirmed first (see IntegrationDetailView).
// Everything shown is read live from the store.

#include "settings/views/IntegrationDetailView.h"

class LinearIntegration;
class QLabel;

class LinearIntegrationDetailView : public IntegrationDetailView {
    Q_OBJECT
public:
    LinearIntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                QWidget* parent = nullptr);

    // The workspace, none once it is gone.
    LinearIntegration* integration() const;

protected:
    // The user Linear gives for the stored key.
    QCoro::Task<QString> connectedName(Integration& current) const override;
    void showIntegration(Integration& current) override;
    // The key goes first; a keychain failure is logged and does not keep the
    // workspace.
    QCoro::Task<> forgetSecrets(Integration& current) override;

private:
    QLabel* m_workspace = nullptr;
    QLabel* m_user = nullptr;
};
