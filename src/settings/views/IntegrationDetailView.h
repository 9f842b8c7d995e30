#pragma once

// What the page of one integration account has whatever its kind: a Status
// section with Enabled (saved at once; a failed save is rolled back, so the
// switch shows what is stored), the actions (a connection test with the
// stored secret, the account's removal, confirmed first), and the account
// read live from the store. A kind's page adds its own parts around the
// Status section and says how it tests and what it removes besides.
//
// Object names start with the kind's prefix: "github.page",
// "linear.enabled", "github.test", "linear.remove" …

#include "settings/views/SettingsConnectionTest.h"
#include "support/PersistentIdentifier.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>

class Integration;
class Persistence;
class SettingsAccountActions;
class SettingsSection;
class QCheckBox;
class QMessageBox;
class QVBoxLayout;

class IntegrationDetailView : public QWidget {
    Q_OBJECT
public:
    using TestState = SettingsConnectionTest::State;

    QString title() const { return m_title; }
    TestState testState() const;

    // Asks the service whom the stored secret belongs to; the outcome shows
    // on the test row ("Connected as <name>" a second after a quick answer,
    // a failure at once).
    QCoro::Task<> test();
    // Asks for confirmation, then removes the account.
    QMessageBox* confirmRemoval();
    // Forgets the account's secrets, then deletes the account with its
    // content and leaves the page; a failed save keeps the page, with the
    // error under the button. A page closed meanwhile does not stop it.
    QCoro::Task<> remove();

protected:
    // `removalMessage` explains the confirmation's "Remove".
    IntegrationDetailView(std::shared_ptr<Persistence> container, PersistentIdentifier integrationID,
                          const QString& prefix, const QString& removalMessage, QWidget* parent);

    // The page's column: what the kind adds goes in before finishLayout();
    // the Status section is in it already.
    QVBoxLayout* column() const { return m_column; }
    SettingsSection* status() const { return m_status; }
    void setTitle(const QString& title) { m_title = title; }
    // Adds the actions, shows the page and starts following the store. The
    // kind's constructor calls it last.
    void finishLayout();

    // The account, none once it is gone.
    Integration* storedIntegration() const;
    const std::shared_ptr<Persistence>& container() const { return m_container; }

    // The name the stored secret is connected as; throws the failure.
    virtual QCoro::Task<QString> connectedName(Integration& current) const = 0;
    // Shows the account's values beside Enabled.
    virtual void showIntegration(Integration& current) { Q_UNUSED(current); }
    // What goes with the account besides its store rows (a keychain item),
    // off the GUI thread. It copies what it needs from `current` before it
    // first suspends, and never throws.
    virtual QCoro::Task<> forgetSecrets(Integration& current);

private:
    void integrationChanged();

    std::shared_ptr<Persistence> m_container;
    PersistentIdentifier m_integrationID;
    QString m_title;
    QWidget* m_form = nullptr;
    QVBoxLayout* m_column = nullptr;
    SettingsSection* m_status = nullptr;
    QCheckBox* m_enabled = nullptr;
    SettingsAccountActions* m_actions = nullptr;
    bool m_removing = false;
};
