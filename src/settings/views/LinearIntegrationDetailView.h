#pragma once

// The page of one Linear workspace: Enabled (saved at once), the workspace
// and the user, a connection test with the key kept in the keychain, and the
// workspace's removal with that key, confirmed first. Everything shown is
// read live from the store.

#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class ErrorCaption;
class LinearIntegration;
class Persistence;
class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

class LinearIntegrationDetailView : public QWidget {
    Q_OBJECT
public:
    enum class TestState { idle, running, success, failure };

    LinearIntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                                QWidget* parent = nullptr);

    // The workspace, none once it is gone.
    LinearIntegration* integration() const;
    QString title() const { return m_title; }
    TestState testState() const { return m_testState; }

    // Asks Linear who the stored key belongs to; the outcome shows on the test row.
    QCoro::Task<> test();
    // Asks for confirmation, then removes the workspace.
    QMessageBox* confirmRemoval();
    // Deletes the key, then the workspace, and leaves the page; a failed
    // save keeps the page, with the error under the button.
    void remove();

private:
    void integrationChanged();
    void showTest(TestState state, const QString& text = {});

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integrationID;
    QString m_title;
    QCheckBox* m_enabled = nullptr;
    QLabel* m_workspace = nullptr;
    QLabel* m_user = nullptr;
    QPushButton* m_test = nullptr;
    QProgressBar* m_testSpinner = nullptr;
    QLabel* m_testIcon = nullptr;
    QLabel* m_testText = nullptr;
    TestState m_testState = TestState::idle;
    QPushButton* m_remove = nullptr;
    ErrorCaption* m_removeError = nullptr;
};
