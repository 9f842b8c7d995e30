#pragma once

// The one error of plan-usage fetching. An account stores it as its kind's
// raw text plus a detail (storedDetail) and rebuilds it for display; the
// agent name and the retry date come from the account then.

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <exception>
#include <optional>
#include <string>

class AgentUsageError : public std::exception {
public:
    // In declaration order; the order is part of the hash.
    enum class Kind {
        notSignedIn,
        credentialsExpired,
        unauthorized,
        rateLimited,
        http,
        invalidResponse,
        decoding,
        transport
    };

    static AgentUsageError notSignedIn(const QString& agent);
    static AgentUsageError credentialsExpired(const QString& agent);
    // The provider answered 401 or 403.
    static AgentUsageError unauthorized(const QString& agent);
    // The provider answered 429; the date comes from its Retry-After.
    static AgentUsageError rateLimited(const std::optional<QDateTime>& retryAfter);
    static AgentUsageError http(qint64 status);
    static AgentUsageError invalidResponse();
    static AgentUsageError decoding(const QString& description);
    static AgentUsageError transport(const QString& description);

    // Rebuilds a stored error: `detail` is the status of `http` (a base-10
    // integer, else 0) and the text of `decoding` and `transport`; `agent`
    // serves the first three kinds, `retryAfter` a rate limit.
    static AgentUsageError rebuild(Kind kind, const QString& agent, const std::optional<QString>& detail,
                                   const std::optional<QDateTime>& retryAfter);

    static QString rawValue(Kind kind);
    // Exactly one of the eight raw texts, letter case included.
    static std::optional<Kind> kindFromRaw(const QString& raw);

    Kind kind() const { return m_kind; }
    const QString& agent() const { return m_agent; }
    const std::optional<QDateTime>& retryAfter() const { return m_retryAfter; }
    qint64 status() const { return m_status; }
    // The text of `decoding` and `transport`.
    const QString& text() const { return m_text; }

    // What an account stores beside the kind: the status in decimal for
    // `http`, the text for `decoding` and `transport`, none otherwise.
    std::optional<QString> storedDetail() const;

    // The long message; a retry date reads relative to `now`.
    QString errorDescription(const QDateTime& now = QDateTime::currentDateTime(),
                             const QLocale& locale = QLocale()) const;
    QString shortLabel() const;
    // Worth retrying with a back-off; a missing or rejected sign-in is not.
    bool isTransient() const;

    // The long message as it read when the error was made.
    const char* what() const noexcept override { return m_what.c_str(); }

    bool operator==(const AgentUsageError& other) const;

private:
    explicit AgentUsageError(Kind kind);

    Kind m_kind;
    QString m_agent;
    std::optional<QDateTime> m_retryAfter;
    qint64 m_status = 0;
    QString m_text;
    std::string m_what;
};

size_t qHash(const AgentUsageError& error, size_t seed = 0);
