#pragma once

// A ChatGPT sign-in captured in the application's sign-in window: the cookie
// header of the ChatGPT web host, kept in the keychain and exchanged at the
// session endpoint for an access token and who is signed in. The header and
// the token go only into request headers and the keychain, never into a log
// record or an error text.

#include "usage/AgentUsageAccountIdentity.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

class JsonReader;
class QNetworkAccessManager;

class CodexWebSession {
public:
    struct SessionPayload {
        struct User {
            std::optional<QString> id;
            std::optional<QString> email;
        };
        std::optional<User> user;
        std::optional<QString> accessToken;

        static SessionPayload read(const JsonReader& json);
    };

    explicit CodexWebSession(QString cookieHeader) : m_cookieHeader(std::move(cookieHeader)) {}

    const QString& cookieHeader() const { return m_cookieHeader; }

    // "codex/<accountKey>", also the usage account's identifier.
    static QString keychainAccount(const QString& accountKey);

    // Writes the header under `keychainAccount` of the usage web service,
    // replacing what was there. Throws KeychainError. Blocks on the keyring
    // (up to Keychain::timeout): off the GUI thread.
    void store(const QString& keychainAccount) const;

    // The header kept under `keychainAccount`; none when there is no item or
    // it is empty, read on a worker thread. Throws KeychainError when the
    // keychain fails.
    static QCoro::Task<std::optional<CodexWebSession>> stored(QString keychainAccount);

    // "/api/auth/session" on the ChatGPT web host (Endpoints.chatgptWeb).
    static QUrl sessionURL();

    // The access token and the identity of the signed-in user (every field
    // may be absent). Throws AgentUsageError (agent "ChatGPT"):
    // credentialsExpired when the answer has no access token.
    QCoro::Task<std::pair<QString, AgentUsageAccountIdentity>>
    authenticate(QNetworkAccessManager* session = nullptr) const;

private:
    QString m_cookieHeader;
};
