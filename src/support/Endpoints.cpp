/*
 * Looks up server addresses in the settings and judges them separately: url() returns what is
 * configured unchecked, and isAllowed() decides whether it may be used, with isLoopbackHost()
 * deciding the plain HTTP case. redactUrls() stands apart and rewrites text.
 */
#include "support/Endpoints.h"

#include "support/AppSettings.h"
#include <QHostAddress>
#include <QRegularExpression>

namespace Endpoints {

QUrl url(const char* key, const QString& defaultUrl) {
    const QString configured = AppSettings().value(QLatin1String(key)).toString().trimmed();
    return QUrl(configured.isEmpty() ? defaultUrl : configured);
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    // setAddress() only parses numeric addresses and looks no name up, so a name that would
    // resolve to loopback is still refused.
    return address.setAddress(host) && address.isLoopback();
}

bool isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString redactUrls(const QString& text) {
    static const QRegularExpression urlPattern(QStringLiteral(R"(\b[a-zA-Z][a-zA-Z0-9+.-]*://[^\s"'<>]+)"));
    QString result;
    qsizetype last = 0;
    auto it = urlPattern.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        result += text.mid(last, m.capturedStart() - last);
        QUrl u(m.captured(), QUrl::TolerantMode);
        if (u.isValid()) {
            u.setUserInfo(QString());
            u.setQuery(QString());
            result += u.toString(QUrl::FullyEncoded);
        } else {
            // The parts of an unparsable match cannot be told apart, so all of it goes.
            result += QStringLiteral("<url>");
        }
        last = m.capturedEnd();
    }
    // Without a match `last` is still 0, and the text comes back unchanged.
    result += text.mid(last);
    return result;
}

} // namespace Endpoints
