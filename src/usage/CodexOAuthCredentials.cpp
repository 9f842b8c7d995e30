/*
 * Reads the sign-in file in the Codex home and derives two things from its tokens: credentials for
 * requests, and the identity of the account. Each has a synchronous and an awaitable entry point
 * that differ in how the bytes are read and then share one parser, fromFile for credentials and
 * identity(bytes) for the identity. The parsers treat an unusable file differently: fromFile
 * throws, while identity returns none. The file is only read here, and each call reads it anew.
 */
#include "usage/CodexOAuthCredentials.h"

#include "model/AgentUsageError.h"
#include "support/CodexHome.h"
#include "support/JsonReader.h"
#include "support/Log.h"
#include "usage/AgentUsageJWT.h"
#include "usage/CodexUsagePayload.h"

#include "usage/DetachedFileRead.h"

#include <QDir>

namespace {

const QString agent = QStringLiteral("Codex");
const char* const profileClaims = "https://api.openai.com/profile";
// Far above any sign-in file; a larger one is not the CLI's.
constexpr qint64 maximumFileBytes = 1 << 20;

QString authFile(const QString& home) {
    return home + QLatin1String("/auth.json");
}

std::optional<QByteArray> readFile(const QString& home) {
    return DetachedFileRead::readHere(authFile(home), maximumFileBytes);
}

// The file's "tokens" object, or none when the file could not be read, is
// not JSON, is not an object or has no "tokens" object.
std::optional<nlohmann::json> readTokens(const std::optional<QByteArray>& bytes) {
    if (!bytes)
        return std::nullopt;
    try {
        nlohmann::json root = JsonReader::parse(*bytes);
        if (!root.is_object())
            return std::nullopt;
        const auto tokens = root.find("tokens");
        if (tokens == root.end() || !tokens->is_object())
            return std::nullopt;
        // Returned as a copy, since root and everything in it is gone when the function returns.
        return *tokens;
    } catch (const DecodeError&) {
        return std::nullopt;
    }
}

std::optional<QString> stringValue(const nlohmann::json& object, const char* key) {
    return CodexUsagePayload::string(JsonReader(object), key);
}

// The result points into the claims passed in, so the caller must keep them alive and unchanged
// while using it. A claim that is missing or not an object gives null.
const nlohmann::json* objectClaim(const nlohmann::json& claims, const char* key) {
    const auto found = claims.find(key);
    return found != claims.end() && found->is_object() ? &*found : nullptr;
}

// Sets only a field that is still unset. A value of none leaves it open for a later source, while
// an empty string that is present fills it for good.
void fill(std::optional<QString>& field, std::optional<QString> value) {
    if (!field)
        field = std::move(value);
}

} // namespace

// Points into the claims passed in and is null without such an object, so callers must check it
// and keep the claims alive.
const nlohmann::json* CodexOAuthCredentials::authClaims(const nlohmann::json& claims) {
    return objectClaim(claims, "https://api.openai.com/auth");
}

QString CodexOAuthCredentials::codexHome() {
    // The leading :: selects the free function; without it the method would call itself endlessly.
    return ::codexHome();
}

CodexOAuthCredentials CodexOAuthCredentials::load(const QDateTime& now) {
    Z_TRACE();
    const QString home = codexHome();
    return fromFile(readFile(home), home, now);
}

CodexOAuthCredentials CodexOAuthCredentials::fromFile(const std::optional<QByteArray>& bytes,
                                                      const QString& home, const QDateTime& now) {
    const std::optional<nlohmann::json> tokens = readTokens(bytes);
    // A file that is missing, malformed or without tokens is reported the same way as one whose
    // access token is absent or empty.
    if (!tokens)
        throw AgentUsageError::notSignedIn(agent);
    const std::optional<QString> accessToken = stringValue(*tokens, "access_token");
    if (!accessToken || accessToken->isEmpty())
        throw AgentUsageError::notSignedIn(agent);
    CodexOAuthCredentials credentials{*accessToken, stringValue(*tokens, "account_id"),
                                      AgentUsageJWT::expiry(*accessToken), home};
    // An expiry equal to now already counts as expired. A token whose expiry is not known is let
    // through.
    if (credentials.expiresAt && *credentials.expiresAt <= now)
        throw AgentUsageError::credentialsExpired(agent);
    return credentials;
}

QCoro::Task<CodexOAuthCredentials> CodexOAuthCredentials::loading(QDateTime now,
                                                                  std::chrono::milliseconds patience) {
    Z_TRACE();
    // Taken once before the wait, so the file that is read and the home stored in the credentials
    // belong together.
    const QString home = codexHome();
    std::optional<QByteArray> bytes;
    try {
        auto reading = DetachedFileRead::read(authFile(home), maximumFileBytes, patience);
        bytes = co_await std::move(reading);
    } catch (const DetachedFileRead::TakingLong&) {
        throw AgentUsageError::transport(takingLongText());
    }
    // Expiry is judged against the time the caller passed in, not the time the read finished.
    co_return fromFile(bytes, home, now);
}

QString CodexOAuthCredentials::takingLongText() {
    return QStringLiteral("Reading %1 is taking long.").arg(QDir::toNativeSeparators(authFilePath()));
}

QCoro::Task<std::optional<AgentUsageAccountIdentity>> CodexOAuthCredentials::identityLoading() {
    Z_TRACE();
    auto reading = DetachedFileRead::read(authFile(codexHome()), maximumFileBytes);
    const std::optional<QByteArray> bytes = co_await std::move(reading);
    co_return identity(bytes);
}

QString CodexOAuthCredentials::authFilePath() {
    return authFile(codexHome());
}

std::optional<AgentUsageAccountIdentity> CodexOAuthCredentials::identity() {
    // Reads before returning, so the caller waits for the file; identityLoading is the awaitable
    // counterpart.
    return identity(readFile(codexHome()));
}

std::optional<AgentUsageAccountIdentity>
CodexOAuthCredentials::identity(const std::optional<QByteArray>& bytes) {
    Z_TRACE();
    const std::optional<nlohmann::json> tokens = readTokens(bytes);
    if (!tokens)
        return std::nullopt;
    std::optional<QString> userID, email, plan;
    // Seeded from the file before the loop, so the file's account id outranks the account claim of
    // either token.
    std::optional<QString> workspace = stringValue(*tokens, "account_id");
    // A field once set stays: the id token wins over the access token.
    for (const char* key : {"id_token", "access_token"}) {
        const std::optional<QString> token = stringValue(*tokens, key);
        if (!token)
            continue;
        // Held in a local for the whole pass, because auth and profile below point into it.
        const nlohmann::json claims = AgentUsageJWT::claims(*token);
        fill(email, stringValue(claims, "email"));
        if (const nlohmann::json* auth = CodexOAuthCredentials::authClaims(claims)) {
            // A "chatgpt_user_id" of another type is no user id, and no
            // reason to take "user_id" instead.
            if (!userID)
                userID =
                    stringValue(*auth, auth->contains("chatgpt_user_id") ? "chatgpt_user_id" : "user_id");
            fill(workspace, stringValue(*auth, "chatgpt_account_id"));
            fill(plan, stringValue(*auth, "chatgpt_plan_type"));
        }
        // The profile only supplies an email that is still unset. As the id token's pass runs
        // first, its profile email outranks even the top-level email of the access token.
        if (const nlohmann::json* profile = objectClaim(claims, profileClaims))
            fill(email, stringValue(*profile, "email"));
    }
    // A plan alone identifies nobody, so it does not make an identity.
    if (!userID && !workspace && !email)
        return std::nullopt;
    std::optional<QString> label;
    if (plan)
        label = CodexUsagePayload::capitalizingWords(*plan);
    // The plan label goes where the Claude web identities carry the organization name.
    return AgentUsageAccountIdentity(userID, workspace, label, email);
}
