#pragma once

// Turns the cookies a sign-in window holds into the cookie header of one
// provider: only the cookies of its domain (the domain itself or a subdomain;
// a look-alike such as "evilclaude.ai" never matches "claude.ai"), sorted by
// name, written "name=value" and joined with "; ". A header is reported once:
// the same header again, in whatever order the cookies came, reports nothing.
//
//   AgentUsageCookieCapture capture(signIn.cookieDomain);
//   if (auto header = capture.report(cookies)) check(*header);
//
// Only cookie names reach the log, never their values.

#include <QList>
#include <QNetworkCookie>
#include <QString>

#include <optional>

class AgentUsageCookieCapture {
public:
    explicit AgentUsageCookieCapture(QString cookieDomain) : m_cookieDomain(std::move(cookieDomain)) {}

    // The header of the domain's cookies when it differs from the last one
    // reported; none when no cookie is the domain's or nothing changed.
    std::optional<QString> report(const QList<QNetworkCookie>& cookies);

    // Whether a cookie's domain (less one leading dot) is `cookieDomain` or
    // one of its subdomains; letter case does not count.
    static bool matches(const QString& domain, const QString& cookieDomain);

    const QString& cookieDomain() const { return m_cookieDomain; }

private:
    QString m_cookieDomain;
    std::optional<QString> m_lastReported;
};
