#pragma once

// Secrets as Secret Service items (the desktop keyring), keyed by the
// attributes "service" and "account". Every operation is synchronous and
// gives up after `Keychain::timeout` (3 s): a keyring that does not answer
// fails with the reason `TimedOut` instead of holding its caller for the
// D-Bus default of 25 s per call. Callers on the GUI thread read keys on a
// worker thread (the built-in agent does).

#include <QString>

#include <chrono>

#include <optional>
#include <stdexcept>

class KeychainError : public std::runtime_error {
public:
    enum class Kind {
        UnexpectedStatus,   // the secret service failed; carries its status and message
        DataEncodingFailed, // the text has no lossless UTF-8 form
        InvalidAccountPart, // a part of a composed account name contains "/"
    };
    // Why the keyring could not be used, as far as it can be told apart.
    enum class Reason {
        Other,
        NoService, // no Secret Service on the bus (no keyring daemon running)
        Locked,    // the keyring (the item's collection) is locked
        NoBus,     // no session bus to reach a keyring through
        TimedOut,  // the keyring did not answer within Keychain::timeout
    };

    static KeychainError unexpectedStatus(int status, const QString& serviceMessage,
                                          Reason reason = Reason::Other);
    static KeychainError dataEncodingFailed();
    static KeychainError invalidAccountPart(const QString& part);

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    Reason reason() const { return m_reason; }
    QString description() const { return QString::fromUtf8(what()); }
    // What went wrong in words a user acts on, and what to do about it
    // ("No Secret Service is running … Start …"); the service's own words
    // follow for the other failures.
    QString guidance() const;

private:
    KeychainError(Kind kind, int status, const QString& text, Reason reason = Reason::Other);
    Kind m_kind;
    int m_status = 0;
    Reason m_reason = Reason::Other;
};

namespace Keychain {

inline const QString githubService = QStringLiteral("com.zorvan.integrations.github");
inline const QString linearService = QStringLiteral("com.zorvan.integrations.linear");
inline const QString zorvanAgentService = QStringLiteral("com.zorvan.agents.zorvan");
inline const QString agentUsageWebService = QStringLiteral("com.zorvan.agentusage.web");

// How long one operation waits for the keyring before it fails as TimedOut.
inline constexpr std::chrono::milliseconds defaultTimeout{3000};
std::chrono::milliseconds timeout();
// Tests shorten it (a stand-in keyring that never answers); zero restores it.
void setTimeoutForTesting(std::chrono::milliseconds timeout);

// Basic operations. A missing item is never an error.
std::optional<QString> value(const QString& service, const QString& account);
void set(const QString& value, const QString& service, const QString& account);
void removeValue(const QString& service, const QString& account);

// Account names: two parts joined by one "/", nothing trimmed or escaped.
QString githubAccount(const QString& host, const QString& username);
QString linearAccount(const QString& workspace, const QString& userEmail);

std::optional<QString> githubToken(const QString& host, const QString& username);
void setGithubToken(const QString& token, const QString& host, const QString& username);
void removeGithubToken(const QString& host, const QString& username);

std::optional<QString> linearAPIKey(const QString& workspace, const QString& userEmail);
void setLinearAPIKey(const QString& key, const QString& workspace, const QString& userEmail);
void removeLinearAPIKey(const QString& workspace, const QString& userEmail);

std::optional<QString> zorvanProviderAPIKey(const QString& account);
void setZorvanProviderAPIKey(const QString& key, const QString& account);
void removeZorvanProviderAPIKey(const QString& account);

std::optional<QString> agentUsageWebCookies(const QString& account);
void setAgentUsageWebCookies(const QString& cookies, const QString& account);
void removeAgentUsageWebCookies(const QString& account);

// Stores raw bytes; used by tests to plant an item whose data is not UTF-8.
void setRawBytesForTesting(const QByteArray& bytes, const QString& service, const QString& account);

} // namespace Keychain
