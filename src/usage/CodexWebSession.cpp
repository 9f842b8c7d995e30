/*
 * Exchanges a kept cookie header for an access token and an identity. stored() rebuilds a session
 * from the keychain; authenticate() sends its cookies to the session endpoint, then completes the
 * answer's user with claims decoded from the returned token. The object holds only the header, and
 * the token goes straight to the caller.
 */
#include "usage/CodexWebSession.h"

#include "model/AgentType.h"
#include "model/AgentUsageError.h"
#include "support/JsonReader.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageJWT.h"
#include "usage/AgentUsageWeb.h"
#include "usage/CodexOAuthCredentials.h"
#include "usage/CodexUsagePayload.h"

namespace {

const QString agent = QStringLiteral("ChatGPT");

// Accepts a null object, so callers need not check whether the token carried the claim.
std::optional<QString> stringClaim(const nlohmann::json* object, const char* key) {
    return object ? CodexUsagePayload::string(JsonReader(*object), key) : std::nullopt;
}

} // namespace

CodexWebSession::SessionPayload CodexWebSession::SessionPayload::read(const JsonReader& json) {
    json.toObject();
    SessionPayload payload;
    // A missing "user" is no failure: authenticate() can still take the user id from the token.
    if (const auto user = json.optionalObject("user"))
        payload.user = User{user->optionalString("id"), user->optionalString("email")};
    payload.accessToken = json.optionalString("accessToken");
    return payload;
}

QString CodexWebSession::keychainAccount(const QString& accountKey) {
    Z_TRACE();
    // Built by the same function as account identifiers, which keeps the keychain entry and the
    // usage account under one name.
    return AgentUsageAccountIdentity::makeIdentifier(AgentType::codex, accountKey);
}

void CodexWebSession::store(const QString& keychainAccount) const {
    Z_TRACE();
    Keychain::setAgentUsageWebCookies(m_cookieHeader, keychainAccount);
}

QCoro::Task<std::optional<CodexWebSession>> CodexWebSession::stored(QString keychainAccount) {
    Z_TRACE();
    auto reading = AgentUsageWeb::storedCookies(std::move(keychainAccount));
    const std::optional<QString> cookies = co_await std::move(reading);
    if (!cookies)
        co_return std::nullopt;
    co_return CodexWebSession(*cookies);
}

QUrl CodexWebSession::sessionURL() {
    QUrl url = AgentUsageWeb::chatgptHost();
    url.setPath(QStringLiteral("/api/auth/session"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<std::pair<QString, AgentUsageAccountIdentity>>
CodexWebSession::authenticate(QNetworkAccessManager* session) const {
    Z_TRACE();
    // The header is converted before the first suspension; after the co_await no member is read.
    const QByteArray cookies = m_cookieHeader.toUtf8();
    auto request = AgentUsageHTTP::get<SessionPayload>(
        sessionURL(), {{"Cookie", cookies}, {"User-Agent", AgentUsageWeb::browserUserAgent}}, agent,
        &SessionPayload::read, session);
    const SessionPayload payload = co_await std::move(request);
    // An answer can arrive and decode without a token. Empty is treated like absent, since a
    // bearer header made from it would carry no sign-in.
    if (!payload.accessToken || payload.accessToken->isEmpty())
        throw AgentUsageError::credentialsExpired(agent);

    const nlohmann::json claims = AgentUsageJWT::claims(*payload.accessToken);
    // `auth` points into `claims` or is null, so `claims` must stay alive until the identity is
    // built.
    const nlohmann::json* auth = CodexOAuthCredentials::authClaims(claims);

    // The answer's own user id goes first and the claim only fills a gap. Workspace and plan come
    // from the token alone, the e-mail from the answer alone.
    std::optional<QString> userID = payload.user ? payload.user->id : std::nullopt;
    if (!userID)
        userID = stringClaim(auth, "chatgpt_user_id");
    std::optional<QString> label;
    if (const auto plan = stringClaim(auth, "chatgpt_plan_type"))
        label = CodexUsagePayload::capitalizingWords(*plan);
    co_return std::pair{*payload.accessToken,
                        AgentUsageAccountIdentity(userID, stringClaim(auth, "chatgpt_account_id"), label,
                                                  payload.user ? payload.user->email : std::nullopt)};
}
