/*
 * Sends a usage request with the caller's credentials and turns its outcome into the answer's body
 * or an AgentUsageError; beside it stand the readers for keys and dates in such answers. getBody()
 * refuses a disallowed address before it makes a request, then judges the finished reply in a
 * fixed order: time-out, redirect, network fault, status. A 429 leads on to retryAfter(), which
 * reads a number of seconds or an HTTP date. The date readers return nothing for text they cannot
 * read instead of guessing.
 */
#include "usage/AgentUsageHTTP.h"

#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/Log.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace AgentUsageHTTP {

namespace {

// The user name and password are cut from the address, so that the error text does not show them.
QString refusalText(const QUrl& url) {
    return QStringLiteral("Refusing to send credentials to ") + url.toDisplayString(QUrl::RemoveUserInfo) +
           QStringLiteral(" (HTTPS, or plain HTTP to this computer only).");
}

// Reads the fixed form of HTTP dates, such as "Tue, 02 Jan 2024 03:04:05 GMT". Month names are
// matched by a list, not by QLocale, so the user's language has no influence.
std::optional<QDateTime> httpDate(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "\\A(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun), ([0-9]{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) (?:GMT|UTC)\\z"));
    static const QStringList months = {QStringLiteral("Jan"), QStringLiteral("Feb"), QStringLiteral("Mar"),
                                       QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                                       QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"),
                                       QStringLiteral("Oct"), QStringLiteral("Nov"), QStringLiteral("Dec")};
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern admits just the listed months, so indexOf() finds one: "Mar" is at 2 and becomes
    // 3. Digits that fit the pattern can still name no real day, such as 31 Feb, which the
    // validity test below turns away.
    const QDate day(match.captured(3).toInt(), int(months.indexOf(match.captured(2))) + 1,
                    match.captured(1).toInt());
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

// RFC 3339 internet date-time: full date, "T", full time with colons and an
// optional fraction, then "Z" or an offset with a colon. Nothing is assumed:
// no zone is no date.
std::optional<QDateTime> internetDateTime(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("\\A([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\\.([0-9]+))?"
                       "(?:(Z)|([+-])([0-9]{2}):([0-9]{2}))\\z"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const QString fraction = match.captured(7);
    // Padding with zeros and cutting to three digits gives milliseconds: "5" becomes "500", and
    // "1239" becomes "123", cut off and not rounded.
    const int milliseconds = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                     milliseconds);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // Group 8 is the "Z"; when it is empty, the pattern guarantees a sign, hours and minutes in
    // groups 9 to 11.
    if (match.captured(8).isEmpty()) {
        const int hours = match.captured(10).toInt();
        const int minutes = match.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // Seconds east of UTC: "+02:00" gives 7200, so 10:00 there is returned as 08:00 UTC.
        offset = (hours * 3600 + minutes * 60) * (match.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime result(day, time, Qt::OffsetFromUTC, offset);
    if (!result.isValid())
        return std::nullopt;
    return result.toUTC();
}

// Joins the words of a key and leaves underscores at either end in place: "_used_percent_" becomes
// "_usedPercent_". The first word keeps its letters; later ones get a capital and then small
// letters, so "page_URL" becomes "pageUrl".
QString camelCase(const QString& key) {
    qsizetype first = 0;
    while (first < key.size() && key[first] == QLatin1Char('_'))
        ++first;
    // Nothing but underscores, or an empty key: there is no word to convert, and the search from
    // the right below needs one.
    if (first == key.size())
        return key;
    qsizetype last = key.size() - 1;
    while (last > first && key[last] == QLatin1Char('_'))
        --last;
    const QStringList words = key.mid(first, last - first + 1).split(QLatin1Char('_'));
    // A single word is returned untouched, so a key already in camel case keeps its inner
    // capitals.
    if (words.size() == 1)
        return key;
    QString result = key.left(first) + words.first();
    for (qsizetype i = 1; i < words.size(); ++i) {
        const QString& word = words[i];
        // Two underscores in a row leave an empty word between them, which adds nothing.
        if (!word.isEmpty())
            result += word.left(1).toUpper() + word.mid(1).toLower();
    }
    return result + key.mid(last + 1);
}

} // namespace

// The address, headers and agent are taken by value because the coroutine outlives the caller's
// statement; references could dangle while it waits. The session is a plain pointer: the caller
// keeps it alive until the task is done, and null means the shared manager.
QCoro::Task<QByteArray> getBody(QUrl url, Headers headers, QString agent, QNetworkAccessManager* session,
                                std::chrono::milliseconds timeout) {
    Z_TRACE();
    // Must come before any request is built, as the headers carry the credentials.
    if (!Endpoints::isAllowed(url))
        throw AgentUsageError::transport(refusalText(url));

    QNetworkRequest request(url);
    // Cookies and tokens go to the host they were meant for, never on to a
    // redirect elsewhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // The session's cookies are the ones in `headers`, whatever jar the
    // manager has: a cookie a host set on an earlier answer (a CDN's, or
    // another account's) must neither replace them nor be kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setRawHeader("Accept", "application/json");
    // Set after the default Accept, so a caller's own Accept header replaces it.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    Http::preferBoundedTransfer(request);

    QNetworkAccessManager& manager = session ? *session : Http::manager();
    QNetworkReply* reply = manager.get(request);
    Http::setTransferTimeout(reply, timeout);
    Http::setDeadline(reply, deadline());
    // Runs on every way out: a return, a throw, or the coroutine being destroyed while it waits. A
    // transfer still running is aborted first. deleteLater() is used because a reply must not be
    // deleted directly while its own finished signal is being handled.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) {
        if (!r->isFinished())
            r->abort();
        r->deleteLater();
    });
    Http::setAnswerLimit(reply);

    auto done = Http::finished(reply);
    const Http::Outcome outcome = co_await std::move(done);

    // A transfer aborted when its time ran out reads as timed out, whatever
    // else the network layer said of it.
    if (Http::timedOut(reply))
        throw AgentUsageError::transport(QStringLiteral("The request timed out."));
    // Asked before the general faults, so a redirect failure is reported with its own text.
    if (const auto redirect = Http::redirectFailure(reply, QStringLiteral("The usage endpoint")))
        throw AgentUsageError::transport(*redirect);
    switch (outcome.fault) {
    case Http::Outcome::Fault::connection:
        throw AgentUsageError::transport(*outcome.failure);
    case Http::Outcome::Fault::undecodable:
        throw AgentUsageError::decoding(*outcome.failure);
    case Http::Outcome::Fault::noStatus:
        throw AgentUsageError::invalidResponse();
    case Http::Outcome::Fault::none:
        break;
    }
    const int status = outcome.status;
    const QByteArray body = Http::answer(reply);
    // Called before the status is judged, so the bodies of error answers pass through here too.
    logBody(body, url, status);
    if (status >= 200 && status <= 299)
        co_return body;
    // Both mean the sign-in is not accepted, so they become one error that carries the agent's
    // name.
    if (status == 401 || status == 403)
        throw AgentUsageError::unauthorized(agent);
    if (status == 429)
        throw AgentUsageError::rateLimited(retryAfter(reply));
    throw AgentUsageError::http(status);
}

std::chrono::milliseconds deadline() {
    return Http::requestDeadline();
}

void setDeadlineForTesting(std::chrono::milliseconds total) {
    Http::setRequestDeadlineForTesting(total);
}

void logBody(const QByteArray&, const QUrl&, int) {
    Z_TRACE();
}

// Works through objects and arrays at any depth and returns a new value; strings, numbers and
// other plain values are copied as they are.
nlohmann::json convertingFromSnakeCase(const nlohmann::json& value) {
    if (value.is_object()) {
        nlohmann::json result = nlohmann::json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string key = camelCase(QString::fromStdString(it.key())).toStdString();
            // Two keys can become the same one, and the first visited wins. nlohmann::json visits
            // keys in sorted order, where a capital comes before an underscore, so "planType" is
            // kept over "plan_type".
            if (!result.contains(key))
                result[key] = convertingFromSnakeCase(it.value());
        }
        return result;
    }
    if (value.is_array()) {
        nlohmann::json result = nlohmann::json::array();
        for (const auto& element : value)
            result.push_back(convertingFromSnakeCase(element));
        return result;
    }
    return value;
}

std::optional<QDateTime> retryAfter(const QNetworkReply* reply) {
    Z_TRACE();
    if (!reply->hasRawHeader("Retry-After"))
        return std::nullopt;
    return retryAfter(QString::fromLatin1(reply->rawHeader("Retry-After")), QDateTime::currentDateTimeUtc());
}

// With "120" the result is two minutes after now. Text that is not a number is tried as an HTTP
// date, for which now plays no part.
std::optional<QDateTime> retryAfter(const QString& value, const QDateTime& now) {
    qsizetype begin = 0, end = value.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(value[begin]))
        ++begin;
    while (end > begin && blank(value[end - 1]))
        --end;
    const QString text = value.mid(begin, end - begin);
    // The pattern is checked first because strtod() alone would also take "inf", "nan",
    // hexadecimal or a number followed by other text.
    static const QRegularExpression number(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    if (number.match(text).hasMatch())
        return dateFromSeconds(now, std::strtod(text.toLatin1().constData(), nullptr));
    return httpDate(text);
}

std::optional<QDateTime> date(const std::optional<QString>& iso8601) {
    Z_TRACE();
    if (!iso8601)
        return std::nullopt;
    if (auto parsed = internetDateTime(*iso8601))
        return parsed;
    // A second try for a fraction the strict form rejects: "2024-01-02T03:04:05.Z" has no digit
    // after the dot, but reads well once the dot is gone.
    return internetDateTime(droppingFractionalSeconds(*iso8601));
}

QString droppingFractionalSeconds(const QString& text) {
    Z_TRACE();
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return text;
    // Everything from the dot up to the zone is dropped and the zone is kept. Text with no zone
    // after the dot is returned unchanged.
    for (qsizetype i = dot; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('Z'))
            return text.left(dot) + text.mid(i);
    }
    return text;
}

// Adds in floating point, where a sum too large becomes infinite instead of overflowing an
// integer. A base of 1000 ms and 1.5 seconds give 2500 ms; negative seconds give an earlier date.
std::optional<QDateTime> dateFromSeconds(const QDateTime& base, double seconds) {
    const double milliseconds = double(base.toMSecsSinceEpoch()) + seconds * 1000.0;
    // Well inside qint64 and the calendar QDateTime counts in.
    constexpr double limit = 8.64e18;
    // Must precede llround(), whose result is unspecified for a value that does not fit. A text
    // such as "1e400" arrives here as infinity and gives no date.
    if (!std::isfinite(milliseconds) || std::abs(milliseconds) > limit)
        return std::nullopt;
    const QDateTime result = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(milliseconds)), Qt::UTC);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

} // namespace AgentUsageHTTP
