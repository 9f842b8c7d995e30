/*
 * Supplies what the web sessions share: configurable hosts, the stored cookie header, API
 * addresses and label capitalisation. The functions keep no state of their own, and only the
 * cookie read waits, on a worker thread.
 */
#include "usage/AgentUsageWeb.h"

#include "model/AgentUsageError.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "support/OffThread.h"

namespace AgentUsageWeb {

QUrl chatgptHost() {
    return Endpoints::url(Endpoints::chatgptWeb, QStringLiteral("https://chatgpt.com"));
}

QUrl claudeHost() {
    return Endpoints::url(Endpoints::claudeWeb, QStringLiteral("https://claude.ai"));
}

QUrl cursorHost() {
    return Endpoints::url(Endpoints::cursorWeb, QStringLiteral("https://cursor.com"));
}

QCoro::Task<std::optional<QString>> storedCookies(QString keychainAccount) {
    auto reading =
        Awaiters::offThread([keychainAccount] { return Keychain::agentUsageWebCookies(keychainAccount); });
    std::optional<QString> cookies = co_await std::move(reading);
    // An empty header is reported like a missing one, so callers have one case to test.
    if (cookies && cookies->isEmpty())
        cookies.reset();
    co_return cookies;
}

QUrl apiUrl(QUrl host, const QStringList& segments) {
    // A segment may come from a stored account key or a server's answer: it
    // stays one segment, so the cookies never reach another endpoint.
    QString path = host.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/api");
    for (const QString& segment : segments) {
        // Percent-encoding leaves dots alone, so these segments would still climb or vanish when
        // the path is resolved.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            throw AgentUsageError::invalidResponse();
        path += QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    // The path is already encoded, and the default mode would encode its "%" again. With a host
    // path of "/base/", the segments "a/b" and "c" give "/base/api/a%2Fb/c".
    host.setPath(path, QUrl::StrictMode);
    host.setQuery(QString());
    host.setFragment(QString());
    return host;
}

// Only blanks start a new word: "PRO plan" becomes "Pro Plan", while "a-b" becomes "A-b".
QString capitalized(const QString& text) {
    QString result = text;
    bool wordStart = true;
    for (QChar& c : result) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return result;
}

} // namespace AgentUsageWeb
