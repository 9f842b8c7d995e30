#pragma once

// The page of one Linear workspace: Enabled (saved at once), the workspace
// and the user, a connection test with the key kept in the keychain, and the
// workspace's removal with that key, confirmed first. Everything shown is
// read live from the store.

#include "support/PersistentIdentifier.h"

#include "settings/views/SettingsConnectionTest.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class LinearIntegration;
class Persistence;
class SettingsAccountActions;
class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;

class LinearIntegrationDetailView : public QWidget {
    Q_OBJECT
public:
    using TestState = SettingsConnectionTest::State;

    LinearIntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                QWidget* parent = nullptr);

    // The workspace, none once it is gone.
    LinearIntegration* integration() const;
    QString title() const { return m_title; }
    TestState testState() const;

    // Asks Linear who the stored key belongs to; the outcome shows on the test row.
    QCoro::Task<> test();
    // Asks for confirmation, then removes the workspace.
    QMessageBox* confirmRemoval();
    // Deletes the key, then the workspace, and leaves the page; a failed
    // save keeps the page, with the error under the button.
    void remove();

private:
    void integrationChanged();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integrationID;
    QString m_title;
    QCheckBox* m_enabled = nullptr;
    QLabel* m_workspace = nullptr;
    QLabel* m_user = nullptr;
    SettingsAccountActions* m_actions = nullptr;
};
