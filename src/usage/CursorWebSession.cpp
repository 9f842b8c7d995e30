/*
 * Carries one cookie header from the keychain or the sign-in to the Cursor host. A session built
 * by stored() or from a header feeds url() and headers() into the get() template, which makes the
 * requests. Nothing is cached, so authenticate() asks the server at each call.
 */
#include "usage/CursorWebSession.h"

#include "support/Keychain.h"
#include "support/Log.h"
#include "usage/AgentUsageWeb.h"

CursorWebSession::CursorWebSession(QString cookieHeader) : m_cookieHeader(std::move(cookieHeader)) {}

QCoro::Task<std::optional<CursorWebSession>> CursorWebSession::stored(QString keychainAccount) {
    Z_TRACE();
    auto reading = AgentUsageWeb::storedCookies(std::move(keychainAccount));
    const std::optional<QString> cookies = co_await std::move(reading);
    if (!cookies)
        co_return std::nullopt;
    co_return CursorWebSession(*cookies);
}

QString CursorWebSession::keychainAccount(const QString& accountKey) {
    Z_TRACE();
    return AgentUsageAccountIdentity::makeIdentifier(AgentType::cursor, accountKey);
}

void CursorWebSession::store(const QString& keychainAccount) const {
    Z_TRACE();
    Keychain::setAgentUsageWebCookies(m_cookieHeader, keychainAccount);
}

QCoro::Task<QList<AgentUsageAccountIdentity>> CursorWebSession::authenticate() const {
    Z_TRACE();
    // Not a coroutine itself: the copy becomes the by-value parameter of authenticating(), kept in
    // that coroutine's frame while it is suspended.
    return authenticating(*this);
}

QUrl CursorWebSession::url(const QStringList& segments) {
    return AgentUsageWeb::apiUrl(AgentUsageWeb::cursorHost(), segments);
}

AgentUsageHTTP::Headers CursorWebSession::headers() const {
    return {{"Cookie", m_cookieHeader.toUtf8()}, {"User-Agent", AgentUsageWeb::browserUserAgent}};
}

QCoro::Task<QList<AgentUsageAccountIdentity>> CursorWebSession::authenticating(CursorWebSession session) {
    auto request = session.get<CursorAccountPayload>({QStringLiteral("auth"), QStringLiteral("me")},
                                                     &CursorAccountPayload::read);
    const CursorAccountPayload account = co_await std::move(request);
    // A missing field and an empty one count alike: no sub with an e-mail of "" throws, while a
    // sub of "u1" without an e-mail passes.
    if (account.sub.value_or(QString()).isEmpty() && account.email.value_or(QString()).isEmpty())
        throw AgentUsageError::notSignedIn(QLatin1String(agent));
    co_return QList<AgentUsageAccountIdentity>{
        AgentUsageAccountIdentity(account.sub, std::nullopt, std::nullopt, account.email)};
}
