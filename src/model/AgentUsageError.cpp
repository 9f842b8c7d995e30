/*
 * Builds each kind of usage error through a factory that fills in only the data its kind needs,
 * and words it as a long message, a short label and a stored form. To store one, rawValue gives
 * the kind and storedDetail the rest; kindFromRaw and rebuild reverse that, going back through the
 * same factories. The factories also fix the text for what(), while errorDescription words the
 * message anew on each call. Equality and hashing look at the kind and its own data, never at the
 * fixed text.
 */
#include "model/AgentUsageError.h"

#include "support/Log.h"
#include "support/RelativeDate.h"

#include <QHashFunctions>
#include <QRegularExpression>

namespace {
// kindFromRaw searches this list, so a kind left out could still be written by rawValue but would
// not be recognized when read back.
constexpr AgentUsageError::Kind allKinds[] = {
    AgentUsageError::Kind::notSignedIn,  AgentUsageError::Kind::credentialsExpired,
    AgentUsageError::Kind::unauthorized, AgentUsageError::Kind::rateLimited,
    AgentUsageError::Kind::http,         AgentUsageError::Kind::invalidResponse,
    AgentUsageError::Kind::decoding,     AgentUsageError::Kind::transport};

// An optional sign and decimal digits, nothing else, within 64 bits.
qint64 statusFromDetail(const std::optional<QString>& detail) {
    if (!detail)
        return 0;
    // The pattern is needed because toLongLong alone ignores surrounding spaces: " 429" would
    // parse, but here it gives 0, while "+429" gives 429. \z is used since $ would also accept a
    // trailing newline.
    static const QRegularExpression integer(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!integer.match(*detail).hasMatch())
        return 0;
    bool ok = false;
    const qint64 value = detail->toLongLong(&ok, 10);
    // Digits alone don't prove the number fits: "9223372036854775808" passes the pattern, is one
    // past the largest qint64, and so gives 0.
    return ok ? value : 0;
}
} // namespace

AgentUsageError::AgentUsageError(Kind kind) : m_kind(kind) {}

AgentUsageError AgentUsageError::notSignedIn(const QString& agent) {
    AgentUsageError error(Kind::notSignedIn);
    error.m_agent = agent;
    // The message is built after the agent is set, since errorDescription reads the members; made
    // earlier, it would lack the name. The other factories keep the same order. The text has to be
    // stored as what() returns a pointer into it, which must outlive the call.
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::credentialsExpired(const QString& agent) {
    AgentUsageError error(Kind::credentialsExpired);
    error.m_agent = agent;
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::unauthorized(const QString& agent) {
    AgentUsageError error(Kind::unauthorized);
    error.m_agent = agent;
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::rateLimited(const std::optional<QDateTime>& retryAfter) {
    AgentUsageError error(Kind::rateLimited);
    error.m_retryAfter = retryAfter;
    // Worded against the clock and default locale of this moment, so what() keeps its relative
    // time while a later errorDescription call counts from its own `now`.
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::http(qint64 status) {
    AgentUsageError error(Kind::http);
    error.m_status = status;
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::invalidResponse() {
    AgentUsageError error(Kind::invalidResponse);
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::decoding(const QString& description) {
    AgentUsageError error(Kind::decoding);
    error.m_text = description;
    error.m_what = error.errorDescription().toStdString();
    return error;
}

AgentUsageError AgentUsageError::transport(const QString& description) {
    AgentUsageError error(Kind::transport);
    error.m_text = description;
    error.m_what = error.errorDescription().toStdString();
    return error;
}

// Takes the data for all kinds and passes on just what the given kind uses, so a stale retry date
// beside an http error is ignored. An http error stored with detail "503" comes back as http(503);
// with no detail it becomes http(0).
AgentUsageError AgentUsageError::rebuild(Kind kind, const QString& agent,
                                         const std::optional<QString>& detail,
                                         const std::optional<QDateTime>& retryAfter) {
    Z_TRACE();
    switch (kind) {
    case Kind::notSignedIn:
        return notSignedIn(agent);
    case Kind::credentialsExpired:
        return credentialsExpired(agent);
    case Kind::unauthorized:
        return unauthorized(agent);
    case Kind::rateLimited:
        return rateLimited(retryAfter);
    case Kind::http:
        return http(statusFromDetail(detail));
    case Kind::invalidResponse:
        return invalidResponse();
    case Kind::decoding:
        return decoding(detail.value_or(QString()));
    case Kind::transport:
        return transport(detail.value_or(QString()));
    }
    // Reached only when the value is none of the enumerators, as one cast from an integer could
    // be.
    return invalidResponse();
}

// These texts are what accounts store, so changing one makes errors already saved under the old
// text unreadable to kindFromRaw.
QString AgentUsageError::rawValue(Kind kind) {
    switch (kind) {
    case Kind::notSignedIn:
        return QStringLiteral("notSignedIn");
    case Kind::credentialsExpired:
        return QStringLiteral("credentialsExpired");
    case Kind::unauthorized:
        return QStringLiteral("unauthorized");
    case Kind::rateLimited:
        return QStringLiteral("rateLimited");
    case Kind::http:
        return QStringLiteral("http");
    case Kind::invalidResponse:
        return QStringLiteral("invalidResponse");
    case Kind::decoding:
        return QStringLiteral("decoding");
    case Kind::transport:
        return QStringLiteral("transport");
    }
    return {};
}

std::optional<AgentUsageError::Kind> AgentUsageError::kindFromRaw(const QString& raw) {
    for (Kind kind : allKinds)
        if (rawValue(kind) == raw)
            return kind;
    return std::nullopt;
}

// Must stay in step with rebuild, which reads this text back: http(503) is stored as "503". A rate
// limit gives none although it may have a date; rebuild takes that date as a separate argument.
std::optional<QString> AgentUsageError::storedDetail() const {
    switch (m_kind) {
    case Kind::http:
        return QString::number(m_status);
    case Kind::decoding:
    case Kind::transport:
        return m_text;
    default:
        return std::nullopt;
    }
}

QString AgentUsageError::errorDescription(const QDateTime& now, const QLocale& locale) const {
    switch (m_kind) {
    case Kind::notSignedIn:
        return QStringLiteral("No ") + m_agent +
               QStringLiteral(" sign-in found on this computer. Sign in with the ") + m_agent +
               QStringLiteral(" CLI.");
    case Kind::credentialsExpired:
        return m_agent + QStringLiteral(" credentials expired. Run ") + m_agent +
               QStringLiteral(" once to refresh them.");
    case Kind::unauthorized:
        return m_agent + QStringLiteral(" rejected the stored credentials.");
    case Kind::rateLimited:
        // Without a date there is no time to count towards, so the message stays general.
        if (!m_retryAfter)
            return QStringLiteral("Rate limited. Try again shortly.");
        return QStringLiteral("Rate limited. Retrying ") +
               RelativeDate::text(*m_retryAfter, now, locale,
                                  {RelativeDate::Presentation::numeric, RelativeDate::Units::wide}) +
               QLatin1Char('.');
    case Kind::http:
        return QStringLiteral("Usage endpoint returned HTTP ") + QString::number(m_status) + QLatin1Char('.');
    case Kind::invalidResponse:
        return QStringLiteral("Usage endpoint returned an unexpected response.");
    case Kind::decoding:
        return QStringLiteral("Couldn't read the usage response: ") + m_text;
    case Kind::transport:
        return QStringLiteral("Network error: ") + m_text;
    }
    return {};
}

QString AgentUsageError::shortLabel() const {
    switch (m_kind) {
    case Kind::notSignedIn:
        return QStringLiteral("Not signed in");
    case Kind::credentialsExpired:
        return QStringLiteral("Sign-in expired");
    case Kind::unauthorized:
        return QStringLiteral("Sign-in rejected");
    case Kind::rateLimited:
        return QStringLiteral("Rate limited");
    case Kind::http:
        return QStringLiteral("HTTP ") + QString::number(m_status);
    case Kind::invalidResponse:
    case Kind::decoding:
        return QStringLiteral("Unexpected response");
    case Kind::transport:
        return QStringLiteral("Unreachable");
    }
    return {};
}

// Every http status counts as transient, 404 as much as 503, and so do unreadable responses. A
// newly added kind would also be transient unless listed here.
bool AgentUsageError::isTransient() const {
    switch (m_kind) {
    case Kind::notSignedIn:
    case Kind::credentialsExpired:
    case Kind::unauthorized:
        return false;
    default:
        return true;
    }
}

bool AgentUsageError::operator==(const AgentUsageError& other) const {
    if (m_kind != other.m_kind)
        return false;
    // Compares only the data that belongs to the kind. The what() text is left out because two
    // equal rate limits made at different moments can word the same date differently.
    switch (m_kind) {
    case Kind::notSignedIn:
    case Kind::credentialsExpired:
    case Kind::unauthorized:
        return m_agent == other.m_agent;
    case Kind::rateLimited:
        return m_retryAfter == other.m_retryAfter;
    case Kind::http:
        return m_status == other.m_status;
    case Kind::invalidResponse:
        return true;
    case Kind::decoding:
    case Kind::transport:
        return m_text == other.m_text;
    }
    return false;
}

size_t qHash(const AgentUsageError& error, size_t seed) {
    seed = qHash(int(error.kind()), seed);
    switch (error.kind()) {
    case AgentUsageError::Kind::notSignedIn:
    case AgentUsageError::Kind::credentialsExpired:
    case AgentUsageError::Kind::unauthorized:
        return qHash(error.agent(), seed);
    case AgentUsageError::Kind::rateLimited:
        // The presence flag goes in first, so that a missing date and a date at the epoch, 0 ms,
        // feed different input to the hash.
        seed = qHash(error.retryAfter() ? 1 : 0, seed);
        return error.retryAfter() ? qHash(error.retryAfter()->toMSecsSinceEpoch(), seed) : seed;
    case AgentUsageError::Kind::http:
        return qHash(error.status(), seed);
    case AgentUsageError::Kind::invalidResponse:
        return seed;
    case AgentUsageError::Kind::decoding:
    case AgentUsageError::Kind::transport:
        return qHash(error.text(), seed);
    }
    return seed;
}
