/*
 * Builds the description of a web sign-in for each supported agent: title, start page, host name,
 * user agent and two functions. The first turns a cookie header into account identities through
 * that agent's session class; the second stores the header under the chosen account's key. Both
 * are plain functions without captured state, so the description can be copied freely.
 */
#include "usage/AgentUsageWebSignIn.h"

#include "support/Log.h"
#include "usage/AgentUsageWeb.h"
#include "usage/ClaudeWebSession.h"
#include "usage/CodexWebSession.h"
#include "usage/CursorWebSession.h"

namespace {

// The host's own path kept in front of the page.
QUrl page(QUrl host, const QString& path) {
    // Trailing slashes go because the page path brings its own: "/base/" with "/dashboard" gives
    // "/base/dashboard", and a bare "/" adds nothing.
    QString prefix = host.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    host.setPath(prefix + path);
    host.setQuery(QString());
    host.setFragment(QString());
    return host;
}

// The ChatGPT session also yields an access token, which sign-in has no use for.
QCoro::Task<QList<AgentUsageAccountIdentity>> chatgptIdentities(QString cookieHeader) {
    // The session is a local of this coroutine, so it stays alive while authenticate() is awaited.
    const CodexWebSession session(std::move(cookieHeader));
    auto authenticating = session.authenticate();
    const auto tokenAndIdentity = co_await std::move(authenticating);
    // Wraps the single identity in a list, the shape that all three sign-ins return.
    co_return QList<AgentUsageAccountIdentity>{tokenAndIdentity.second};
}

QCoro::Task<QList<AgentUsageAccountIdentity>> claudeIdentities(QString cookieHeader) {
    return ClaudeWebSession(std::move(cookieHeader)).authenticate();
}

QCoro::Task<QList<AgentUsageAccountIdentity>> cursorIdentities(QString cookieHeader) {
    return CursorWebSession(std::move(cookieHeader)).authenticate();
}

// The session class picks the keychain account name, and the usage fetchers ask the same class for
// it, so both sides must keep using one derivation.
template <typename Session> void keep(const QString& cookieHeader, const QString& accountKey) {
    Z_TRACE_FREE();
    Session(cookieHeader).store(Session::keychainAccount(accountKey));
}

// Leaves both functions empty; make() has to fill them in before it hands the description out.
AgentUsageWebSignIn definition(const QString& title, const QUrl& host, const QString& path) {
    return {title, page(host, path), host.host(), QString::fromLatin1(AgentUsageWeb::browserUserAgent), {},
            {}};
}

} // namespace

std::optional<AgentUsageWebSignIn> AgentUsageWebSignIn::make(AgentType type) {
    Z_TRACE_FREE();
    switch (type) {
    case AgentType::codex: {
        auto signIn = definition(QStringLiteral("Sign in to ChatGPT"), AgentUsageWeb::chatgptHost(),
                                 QStringLiteral("/"));
        signIn.authenticate = &chatgptIdentities;
        signIn.store = &keep<CodexWebSession>;
        return signIn;
    }
    case AgentType::claude: {
        auto signIn =
            definition(QStringLiteral("Sign in to Claude"), AgentUsageWeb::claudeHost(), QStringLiteral("/"));
        signIn.authenticate = &claudeIdentities;
        signIn.store = &keep<ClaudeWebSession>;
        return signIn;
    }
    case AgentType::cursor: {
        auto signIn = definition(QStringLiteral("Sign in to Cursor"), AgentUsageWeb::cursorHost(),
                                 QStringLiteral("/dashboard"));
        signIn.authenticate = &cursorIdentities;
        signIn.store = &keep<CursorWebSession>;
        return signIn;
    }
    // Other agent types have no web sign-in.
    default:
        return std::nullopt;
    }
}
