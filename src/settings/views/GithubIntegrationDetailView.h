#pragma once

// The page of one GitHub account: its mark and user name as the header,
// Enabled (saved at once), the account's repositories, a connection test
// with the token kept in the keychain, and the account's removal, confirmed
// first. The removal deletes the account with its repositories, pull
// requests and pinned views, and leaves the token in the keychain and the
// GitHub CLI's sign-in alone.

#include "settings/views/SettingsConnectionTest.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class GithubIntegration;
class GithubRepositoriesSection;
class Persistence;
class SettingsAccountActions;
class QCheckBox;
class QMessageBox;
class QPushButton;

class GithubIntegrationDetailView : public QWidget {
    Q_OBJECT
public:
    using TestState = SettingsConnectionTest::State;

    GithubIntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                QWidget* parent = nullptr);

    // The account, none once it is gone.
    GithubIntegration* integration() const;
    QString title() const { return m_title; }
    TestState testState() const;
    GithubRepositoriesSection* repositories() const { return m_repositories; }

    // Asks GitHub who the stored token belongs to; the outcome shows on the test row.
    QCoro::Task<> test();
    // Asks for confirmation, then removes the account.
    QMessageBox* confirmRemoval();
    // Deletes the account and leaves the page; a failed save keeps the
    // page, with the error under the button.
    void remove();

private:
    void integrationChanged();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integrationID;
    QString m_title;
    QCheckBox* m_enabled = nullptr;
    GithubRepositoriesSection* m_repositories = nullptr;
    SettingsAccountActions* m_actions = nullptr;
};
