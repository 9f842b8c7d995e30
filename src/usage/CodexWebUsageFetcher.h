#pragma once

// Plan usage of a Codex account signed in on the ChatGPT web host: the kept
// cookie header is exchanged for an access token, which then asks the Codex
// usage endpoint. The token lives only for the one fetch.

#include "usage/AgentUsageFetcher.h"

#include <QString>

class QNetworkAccessManager;

class CodexWebUsageFetcher : public AgentUsageFetcher {
public:
    // `session` none: the thread's shared manager.
    explicit CodexWebUsageFetcher(QString keychainAccount, QNetworkAccessManager* session = nullptr)
        : m_keychainAccount(std::move(keychainAccount)), m_session(session) {}

    const QString& keychainAccount() const { return m_keychainAccount; }

    // Throws AgentUsageError (agent "ChatGPT"): notSignedIn, with no request,
    // when nothing is kept; KeychainError when the keychain fails.
    QCoro::Task<AgentUsageSnapshot> fetchUsage() override;

private:
    QString m_keychainAccount;
    QNetworkAccessManager* m_session;
};
