#pragma once

// The cookie header captured by the Cursor web sign-in, and who it signs in.
// Requests go to `/api` on the configured Cursor host with exactly that
// cookie header and the sign-in's browser user agent.

#include "usage/AgentUsageAccountIdentity.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/CursorAccountPayload.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class CursorWebSession {
public:
    static constexpr auto agent = "Cursor";

    explicit CursorWebSession(QString cookieHeader);

    const QString& cookieHeader() const { return m_cookieHeader; }

    // None when nothing, or the empty text, is stored; keychain errors throw.
    // Read on a worker thread (AgentUsageWeb::storedCookies).
    static QCoro::Task<std::optional<CursorWebSession>> stored(QString keychainAccount);
    static QString keychainAccount(const QString& accountKey);
    // Blocks on the keyring (up to Keychain::timeout): off the GUI thread.
    void store(const QString& keychainAccount) const;

    // Exactly one identity; notSignedIn without a user id or an e-mail.
    // Copies the session, so it may be called on a temporary.
    QCoro::Task<QList<AgentUsageAccountIdentity>> authenticate() const;

    template <typename T>
    QCoro::Task<T> get(const QStringList& segments, AgentUsageHTTP::PayloadReader<T> read) const {
        return AgentUsageHTTP::get<T>(url(segments), headers(), QLatin1String(agent), std::move(read));
    }
    static QUrl url(const QStringList& segments);
    AgentUsageHTTP::Headers headers() const;

private:
    static QCoro::Task<QList<AgentUsageAccountIdentity>> authenticating(CursorWebSession session);

    QString m_cookieHeader;
};
