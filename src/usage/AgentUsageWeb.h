#pragma once

// What the ChatGPT, Claude and Cursor web sessions and the web sign-in share:
// the browser identity they present, the reading of a kept cookie header,
// the way an `/api` address is made, and the capitalisation of the labels
// their answers carry.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace AgentUsageWeb {

// The sign-in window presents it and every web request sends it: it is a
// browser's identity, not a text for users.
inline constexpr char browserUserAgent[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.3 Safari/605.1.15";

// The configured web hosts (Endpoints.chatgptWeb, Endpoints.claudeWeb,
// Endpoints.cursorWeb), by default the public ones.
QUrl chatgptHost();
QUrl claudeHost();
QUrl cursorHost();

// The cookie header kept under `keychainAccount`; none when there is no item
// or it is empty. Read on a worker thread, so a keyring that does not answer
// holds the caller (until Keychain::timeout) but never its event loop;
// throws KeychainError.
QCoro::Task<std::optional<QString>> storedCookies(QString keychainAccount);

// `/api/<segments…>` on a web host (its own path kept in front), each segment
// percent-encoded on its own. An empty segment, "." or ".." is
// invalidResponse, before any request.
QUrl apiUrl(QUrl host, const QStringList& segments);

// Each blank-separated word with its first letter upper case and the rest
// lower case.
QString capitalized(const QString& text);

} // namespace AgentUsageWeb
