#pragma once

// Web hosts are settings whose defaults are the public hosts, so tests (and
// users behind a proxy or on GitHub Enterprise) can point them elsewhere.

#include <QString>
#include <QUrl>

namespace Endpoints {

inline constexpr auto githubAPI = "Endpoints.githubAPI";
inline constexpr auto linearGraphQL = "Endpoints.linearGraphQL";
inline constexpr auto mistral = "Endpoints.mistral";
inline constexpr auto openRouter = "Endpoints.openRouter";
inline constexpr auto chatgptWeb = "Endpoints.chatgptWeb";
inline constexpr auto claudeWeb = "Endpoints.claudeWeb";
inline constexpr auto cursorWeb = "Endpoints.cursorWeb";
inline constexpr auto updateFeed = "AppUpdate.feedURL";

// The configured address under `key`, else `defaultUrl`.
QUrl url(const char* key, const QString& defaultUrl);

// HTTPS, or plain HTTP to a loopback address (tests).
bool isAllowed(const QUrl& url);

// Loopback host names and addresses (127.0.0.0/8, ::1, localhost).
bool isLoopbackHost(const QString& host);

// Removes user-info and query from URLs inside a text meant for a log.
QString redactUrls(const QString& text);

} // namespace Endpoints
