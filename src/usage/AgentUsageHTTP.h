#pragma once

// The one JSON GET of every usage source, and the parsing of what its
// answers carry: Retry-After, RFC 3339 timestamps.
//
//     auto task = AgentUsageHTTP::get<ClaudeWebUsagePayload>(url, {{"Cookie", cookies}}, "Claude",
//                                                             &ClaudeWebPayloads::usage);
//     ClaudeWebUsagePayload usage = co_await std::move(task);
//
// Every failure is an AgentUsageError: a failed connection (refused, timed
// out, TLS, cut short) is `transport`, 401 and 403 `unauthorized`, 429
// `rateLimited`, any other status outside 2xx `http`, an answer without a
// status `invalidResponse`, and a 2xx body that does not decode, or an
// answer the network layer cannot decode (a Content-Encoding that does not
// inflate), `decoding`.
// Nothing is retried. Keys of the answer arrive in snake case and are read as
// camel case ("used_percent" fills the field read as "usedPercent").

#include "model/AgentUsageError.h"
#include "support/DecodeError.h"
#include "support/Http.h"
#include "support/IntegrationDecodingFailure.h"
#include "support/JsonReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace AgentUsageHTTP {

// Header fields set after "Accept: application/json"; one named "Accept"
// replaces it.
using Headers = QList<QPair<QByteArray, QByteArray>>;

inline constexpr std::chrono::milliseconds defaultTimeout{20000};
inline constexpr std::chrono::milliseconds defaultDeadline = Http::defaultRequestDeadline;

// The body of a 2xx answer, or the error the answer stands for. `session`
// none: the thread's shared manager. The time-out ends a transfer that stops
// moving for that long; the deadline (deadline()) ends one that still moves
// but has taken that long in all, so a server that trickles cannot hold a
// refresh. The request neither sends nor keeps the manager's cookies: the
// "Cookie" header in `headers` goes out exactly as given, and what the
// server sets is dropped.
QCoro::Task<QByteArray> getBody(QUrl url, Headers headers, QString agent,
                                QNetworkAccessManager* session = nullptr,
                                std::chrono::milliseconds timeout = defaultTimeout);

// The total time a request may take: Http::requestDeadline(), which the
// GitHub and Linear clients share (setDeadlineForTesting pins it).
std::chrono::milliseconds deadline();
void setDeadlineForTesting(std::chrono::milliseconds total);

// Writes the entry trace only: bodies, URLs and statuses may carry what the
// account owns, so they stay out of the log.
void logBody(const QByteArray& body, const QUrl& url, int status);

// Reads a payload out of an answer whose keys are already camel case;
// throws DecodeError (JsonReader does) where the answer does not fit.
template <typename T> using PayloadReader = std::function<T(const JsonReader&)>;

// Every object key turned from snake case to camel case, at every depth:
// "used_percent" becomes "usedPercent", "_a_b_" becomes "_aB_".
nlohmann::json convertingFromSnakeCase(const nlohmann::json& value);

// A 2xx body read as T; `decoding` with the reason of the failure (where
// and what, without the body) when it does not fit.
template <typename T> T decode(const QByteArray& body, const PayloadReader<T>& read) {
    try {
        const nlohmann::json converted = convertingFromSnakeCase(JsonReader::parse(body));
        return read(JsonReader(converted));
    } catch (const DecodeError& error) {
        throw AgentUsageError::decoding(IntegrationDecodingFailure::reason(error));
    } catch (const nlohmann::json::exception& error) {
        throw AgentUsageError::decoding(IntegrationDecodingFailure::reason(error));
    }
}

// The GET: getBody, then the body read with `read`.
template <typename T>
QCoro::Task<T> get(QUrl url, Headers headers, QString agent, PayloadReader<T> read,
                   QNetworkAccessManager* session = nullptr,
                   std::chrono::milliseconds timeout = defaultTimeout) {
    auto fetch = getBody(std::move(url), std::move(headers), std::move(agent), session, timeout);
    const QByteArray body = co_await std::move(fetch);
    co_return decode<T>(body, read);
}

// The Retry-After header of a reply, read when the answer came.
std::optional<QDateTime> retryAfter(const QNetworkReply* reply);
// A Retry-After value: a plain decimal count of seconds after `now` (sign,
// fraction and exponent allowed), else an HTTP date (IMF-fixdate, GMT).
std::optional<QDateTime> retryAfter(const QString& value, const QDateTime& now);

// An RFC 3339 date-time, with or without fractional seconds of any length;
// a fraction between the seconds and a zone is dropped as a last resort.
std::optional<QDateTime> date(const std::optional<QString>& iso8601);

// "…:30.123456789Z" becomes "…:30Z"; the zone after the fraction stays.
QString droppingFractionalSeconds(const QString& text);

// `base` plus `seconds` (fraction included, to the millisecond); none when
// not finite or beyond the dates a QDateTime holds.
std::optional<QDateTime> dateFromSeconds(const QDateTime& base, double seconds);

} // namespace AgentUsageHTTP
