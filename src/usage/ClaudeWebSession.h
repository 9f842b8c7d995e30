#pragma once

// The cookie header captured by the Claude web sign-in, and the requests made
// with it to the Claude web API (`/api` on the configured Claude host). Each
// request carries exactly that cookie header and the sign-in's browser user
// agent; nothing is retried or cached.
//
// The asynchronous calls copy the session, so they may be called on a
// temporary.

#include "usage/AgentUsageAccountIdentity.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/ClaudeWebAccountPayload.h"
#include "usage/ClaudeWebOrganizationPayload.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class ClaudeWebSession {
public:
    static constexpr auto agent = "Claude";

    explicit ClaudeWebSession(QString cookieHeader);

    const QString& cookieHeader() const { return m_cookieHeader; }

    // None when nothing, or the empty text, is stored; keychain errors throw.
    // Read on a worker thread (AgentUsageWeb::storedCookies).
    static QCoro::Task<std::optional<ClaudeWebSession>> stored(QString keychainAccount);
    static QString keychainAccount(const QString& accountKey);
    // Blocks on the keyring (up to Keychain::timeout): off the GUI thread.
    void store(const QString& keychainAccount) const;

    // One identity per usable organization, never empty.
    QCoro::Task<QList<AgentUsageAccountIdentity>> authenticate() const;
    // The organizations that can read usage: API-only ones are dropped unless
    // all are. Never empty (an empty list is notSignedIn).
    QCoro::Task<QList<ClaudeWebOrganizationPayload>> organizations() const;
    // The first organization with chat, else the first one.
    QCoro::Task<ClaudeWebOrganizationPayload> organization() const;

    // A GET of `/api/<segments…>`, each segment percent-encoded on its own.
    // An empty segment, "." or ".." is invalidResponse, before any request.
    template <typename T>
    QCoro::Task<T> get(const QStringList& segments, AgentUsageHTTP::PayloadReader<T> read) const {
        return AgentUsageHTTP::get<T>(url(segments), headers(), QLatin1String(agent), std::move(read));
    }

    static QUrl url(const QStringList& segments);
    AgentUsageHTTP::Headers headers() const;

private:
    static QCoro::Task<QList<AgentUsageAccountIdentity>> authenticating(ClaudeWebSession session);
    static QCoro::Task<QList<ClaudeWebOrganizationPayload>> listingOrganizations(ClaudeWebSession session);
    static QCoro::Task<ClaudeWebOrganizationPayload> choosingOrganization(ClaudeWebSession session);

    QString m_cookieHeader;
};
