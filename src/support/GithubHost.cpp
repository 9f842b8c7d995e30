/*
 * Builds a host text from a URL, adding a port only where it tells servers apart.
 */
#include "support/GithubHost.h"

#include "support/Log.h"

namespace GithubHost {

QString text(const QUrl& address) {
    Z_TRACE();
    QString host = address.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return address.toString(QUrl::FullyEncoded);
    // host() gives an IPv6 address without brackets; its colons would otherwise run into the
    // port's.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    const int port = address.port();
    const QString scheme = address.scheme().toLower();
    // With -1 for other schemes, an explicit port there is kept.
    const int schemeDefault = scheme == QLatin1String("https")  ? 443
                              : scheme == QLatin1String("http") ? 80
                                                                : -1;
    if (port != -1 && port != schemeDefault)
        host += QLatin1Char(':') + QString::number(port);
    return host;
}

} // namespace GithubHost
