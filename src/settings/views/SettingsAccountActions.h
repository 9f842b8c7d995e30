#pragma once

// What the pages of integration accounts share: the actions section
// ("Test Connection" with its outcome, "Remove Integration" with its
// confirmation and the removal's failure under it), and the Enabled switch's
// save. Object names start with the page's prefix ("github.test",
// "linear.remove", "github.removeConfirmation.remove" …).

#include "settings/views/SettingsSection.h"

#include <optional>

class ErrorCaption;
class Integration;
class ModelContext;
class QMessageBox;
class SettingsConnectionTest;

class SettingsAccountActions : public SettingsSection {
    Q_OBJECT
public:
    // `removalMessage` explains the confirmation's "Remove".
    SettingsAccountActions(const QString& prefix, const QString& removalMessage, QWidget* parent = nullptr);

    SettingsConnectionTest* connectionTest() const { return m_test; }
    ErrorCaption* removeError() const { return m_removeError; }
    // Asks "Remove this integration?"; "Remove" emits removeConfirmed.
    QMessageBox* confirmRemoval();

    // Deletes the account (its content goes with it) and leaves `page`;
    // a failed save is logged and shown under the button, and the page stays.
    void removeAccount(ModelContext& context, Integration& account, QWidget* page);
    // The test's outcome: the failure, else "Connected as <name>".
    void showTestOutcome(const std::optional<QString>& failure, const QString& name);

    // Switches the account and saves the context; a failed save is logged
    // and rolled back (false: the switch should show what is stored).
    static bool saveEnabled(ModelContext& context, Integration& account, bool on);

Q_SIGNALS:
    void removeConfirmed();

private:
    QString m_prefix;
    QString m_removalMessage;
    SettingsConnectionTest* m_test = nullptr;
    ErrorCaption* m_removeError = nullptr;
};
