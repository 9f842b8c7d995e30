#pragma once

// The sign-in the Codex CLI keeps in "auth.json" in its folder, borrowed for
// usage requests. The file is the CLI's: it is read afresh on every call and
// never written. Its tokens go only into the request's Authorization header,
// never into a log record or an error text.

#include "usage/AgentUsageAccountIdentity.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

struct CodexOAuthCredentials {
    QString accessToken; // never empty
    std::optional<QString> accountID;
    // The access token's "exp"; none when it has no readable one.
    std::optional<QDateTime> expiresAt;
    QString home; // the folder the file was read from

    // The Codex CLI's folder (support's codexHome()).
    static QString codexHome();

    // Credentials for one usage request. Throws AgentUsageError: notSignedIn
    // when the file, its "tokens" object or a non-empty access token is
    // missing; credentialsExpired when the token's expiry is not later than
    // `now`.
    static CodexOAuthCredentials load(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // load() with the file read by DetachedFileRead: quitting never waits on
    // it, however long the file takes to open. A read that has not ended
    // within `patience` fails as transport ("Reading … is taking long."),
    // so a refresh pass moves on; a later call joins the same read.
    static QCoro::Task<CodexOAuthCredentials>
    loading(QDateTime now = QDateTime::currentDateTimeUtc(),
            std::chrono::milliseconds patience = std::chrono::seconds(10));
    // The text of a read that is taking long.
    static QString takingLongText();
    // load() from the file's bytes (none: it could not be read).
    static CodexOAuthCredentials fromFile(const std::optional<QByteArray>& bytes, const QString& home,
                                          const QDateTime& now);
    // The path of the sign-in file.
    static QString authFilePath();

    // Who is signed in, merged from the id token, then the access token, with
    // the file's account id first for the workspace; none when neither a
    // user, a workspace nor an e-mail is found. An expired sign-in still
    // has an identity. Never throws.
    static std::optional<AgentUsageAccountIdentity> identity();
    static std::optional<AgentUsageAccountIdentity> identity(const std::optional<QByteArray>& bytes);
    // identity() with the file read as loading() reads it.
    static QCoro::Task<std::optional<AgentUsageAccountIdentity>> identityLoading();

    // The claim that carries the ChatGPT user, workspace and plan, when it is
    // an object; the ChatGPT web session reads the same claim.
    static const nlohmann::json* authClaims(const nlohmann::json& claims);
};
