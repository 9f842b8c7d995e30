#pragma once

// The sheet in which the user adds a GitHub account: one the GitHub CLI is
// signed in with (found when the sheet opens, through the login shell, in a
// child process of its own that closing the sheet ends), or one entered by
// hand with an access token. The token is checked with GitHub, kept in the
// keychain under the host and the user, and the account is stored; a
// failure shows in red and the sheet stays open. Cancel closes the sheet but
// lets an add already past its click finish. Neither the tool's output nor
// a token is ever logged.

#include "integrations/GithubAccount.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <memory>
#include <optional>

class AddAccountSheetFooter;
class Persistence;
class QLineEdit;
class QProcess;
class SettingsSection;

class AddGithubIntegrationSheet : public QDialog {
    Q_OBJECT
public:
    explicit AddGithubIntegrationSheet(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);
    ~AddGithubIntegrationSheet() override;

    const QList<GithubAccount>& detectedAccounts() const { return m_detected; }
    // The detected accounts not configured yet, as the section lists them.
    QList<GithubAccount> visibleDetectedAccounts() const;
    bool isDetecting() const;
    bool isAdding() const { return m_adding > 0; }
    // Username and token not blank and the host a URL (all trimmed).
    bool canAddManually() const;

    // A detected account: its token as gh gave it, on https://<host>.
    QCoro::Task<> addDiscovered(GithubAccount account);
    // Checks the token, stores it, then the account, and closes. An absent
    // host is the public host.
    QCoro::Task<> add(std::optional<QString> host, QString username, QString token);

Q_SIGNALS:
    // For tests: the detection has ended (found or not).
    void detectionFinished();

private:
    void discover();
    void detectionEnded();
    void showDetected();
    void updateButtons();

    std::shared_ptr<Persistence> m_container;
    QPointer<QProcess> m_gh;
    QByteArray m_ghOutput;
    QList<GithubAccount> m_detected;
    SettingsSection* m_detectedSection = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_host = nullptr;
    QLineEdit* m_token = nullptr;
    AddAccountSheetFooter* m_footer = nullptr;
    int m_adding = 0; // adds in flight: a detected row's add may start beside another
};
