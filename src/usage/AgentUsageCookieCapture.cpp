/*
 * Filters a cookie list down to one domain, builds a header from it in a steady order and compares
 * that with the last header given out. The memory of that header is the object's one changing
 * state, so each sign-in needs its own capture.
 */
#include "usage/AgentUsageCookieCapture.h"

#include "support/Log.h"

#include <QStringList>

#include <algorithm>

// Without this test, a cookie with no domain would equal an empty cookie domain and match.
bool AgentUsageCookieCapture::matches(const QString& domain, const QString& cookieDomain) {
    if (cookieDomain.isEmpty())
        return false;
    const QString bare = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    if (bare.compare(cookieDomain, Qt::CaseInsensitive) == 0)
        return true;
    return bare.endsWith(QLatin1Char('.') + cookieDomain, Qt::CaseInsensitive);
}

std::optional<QString> AgentUsageCookieCapture::report(const QList<QNetworkCookie>& cookies) {
    QList<QNetworkCookie> kept;
    for (const QNetworkCookie& cookie : cookies)
        if (matches(cookie.domain(), m_cookieDomain))
            kept.append(cookie);
    // Leaves the last header remembered, so the same cookies coming back after an empty list are
    // not reported again.
    if (kept.isEmpty())
        return std::nullopt;
    // Sorting keeps a mere change of order from looking like a new header. Cookies that share a
    // name stay in the order they came.
    std::stable_sort(kept.begin(), kept.end(), [](const QNetworkCookie& a, const QNetworkCookie& b) {
        return QString::fromUtf8(a.name()) < QString::fromUtf8(b.name());
    });
    QStringList pairs;
    QStringList names;
    for (const QNetworkCookie& cookie : kept) {
        const QString name = QString::fromUtf8(cookie.name());
        pairs.append(name + QLatin1Char('=') + QString::fromUtf8(cookie.value()));
        names.append(name);
    }
    const QString header = pairs.join(QStringLiteral("; "));
    if (m_lastReported == header)
        return std::nullopt;
    m_lastReported = header;
    Z_LOG_DEBUG_CAT(QStringLiteral("Settings"),
                    m_cookieDomain + QStringLiteral(" cookies changed: ") + names.join(QStringLiteral(", ")));
    return header;
}
