/*
 * Turns the JSON printed by the GitHub command-line tool into accounts and filters out those
 * already configured. The caller runs command(), passes its output to decode(), then gives the
 * result and configuredKeys() to visible(). The two sides meet only in the "host/username" key, so
 * both must build it the same way.
 */
#include "settings/GithubCliAccounts.h"

#include "model/Integration.h"
#include "model/ModelContext.h"
#include "support/GithubHost.h"
#include "support/JsonReader.h"
#include "support/Log.h"

namespace GithubCliAccounts {

// The -t flag makes gh include each token, which decode() reads into inlineToken.
QString command() {
    return QStringLiteral("gh auth status --json hosts -t");
}

QList<GithubAccount> decode(const QByteArray& output) {
    Z_TRACE_FREE();
    const nlohmann::json body = JsonReader::parse(output);
    const JsonReader hosts = JsonReader(body).object("hosts");
    QList<GithubAccount> accounts;
    // nlohmann::json keeps object keys sorted, so hosts come by name rather than in printed order.
    for (const auto& [name, value] : hosts.value().items()) {
        const JsonReader entries(value, hosts.path() + QStringList{QString::fromStdString(name)});
        for (const JsonReader& entry : entries.toArray()) {
            GithubAccount account;
            account.host = entry.string("host");
            account.username = entry.string("login");
            account.isActive = entry.boolean("active");
            // The token alone may be missing without the entry being rejected.
            account.inlineToken = entry.optionalString("token");
            accounts.append(account);
        }
    }
    return accounts;
}

QSet<QString> configuredKeys(ModelContext& context) {
    QSet<QString> keys;
    for (GithubIntegration* account : context.fetch<GithubIntegration>())
        keys.insert(GithubHost::text(account->host()) + QLatin1Char('/') + account->username());
    return keys;
}

// An account on "github.com" with login "octocat" is dropped when the set holds
// "github.com/octocat"; whether it is active plays no part.
QList<GithubAccount> visible(const QList<GithubAccount>& detected, const QSet<QString>& configured) {
    QList<GithubAccount> shown;
    for (const GithubAccount& account : detected)
        if (!configured.contains(account.host + QLatin1Char('/') + account.username))
            shown.append(account);
    return shown;
}

} // namespace GithubCliAccounts
