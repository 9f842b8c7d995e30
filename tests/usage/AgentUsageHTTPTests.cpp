/*
 * Runs AgentUsageHTTP::get against a server on the loopback interface and checks what is sent, how
 * the answer is decoded and which AgentUsageError a failure turns into. The helper get() waits for
 * the result, and failure() turns the thrown error into a value to compare. The server answers
 * either from a queue, one response per request in order, or through a handler that gives its
 * answer to every request, which suits cases where the network layer may try again. The last test
 * needs no server and checks the key conversion by itself.
 */
#include "usage/AgentUsageHTTP.h"

#include "BrokenAnswers.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include <QNetworkAccessManager>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using Error = AgentUsageError;
using Response = LocalHttpServer::Response;

// A payload as the sources read them: camel-case names over snake-case keys.
struct WindowPayload {
    // The one required value: without it decoding fails, while the two optionals below may be
    // absent.
    double usedPercent = 0;
    std::optional<QString> resetAt;
    // Accepts a whole number written with a fraction, such as 12.0, but neither 12.5 nor a number
    // too large for the type.
    std::optional<qint64> resetAfterSeconds;
};

// Looks keys up in camel case because the keys of the answer are converted before this function
// sees them. A missing or mistyped value surfaces as a decoding error that names the key.
WindowPayload readWindow(const JsonReader& json) {
    return {json.number("usedPercent"), json.optionalString("resetAt"),
            json.optionalInteger("resetAfterSeconds")};
}

WindowPayload get(const QUrl& url, AgentUsageHTTP::Headers headers = {},
                  std::chrono::milliseconds timeout = AgentUsageHTTP::defaultTimeout) {
    // Blocks the test until the request has finished; a failed one comes out as a thrown
    // AgentUsageError, which failure() relies on.
    return TestSupport::await(AgentUsageHTTP::get<WindowPayload>(
        url, std::move(headers), QStringLiteral("Claude"), &readWindow, nullptr, timeout));
}

// The error a GET ends with.
Error failure(const QUrl& url, std::chrono::milliseconds timeout = AgentUsageHTTP::defaultTimeout) {
    // Only AgentUsageError is caught; another exception escapes and fails the test that called.
    try {
        get(url, {}, timeout);
    } catch (const Error& error) {
        return error;
    }
    // A success is recorded as a test failure, but a value must still be returned; invalidResponse
    // merely fills that place.
    ADD_FAILURE() << "the GET succeeded";
    return Error::invalidResponse();
}

} // namespace

TEST(AgentUsageHTTP, SendsHeadersAndDecodesSnakeCase) {
    LocalHttpServer server;
    server.enqueue(Response::json(
        200, R"({"used_percent": 42.5, "reset_at": "2025-01-31T08:15:30Z", "reset_after_seconds": 12.0})"));
    server.enqueue(Response::json(201, R"({"usedPercent": 1})"));
    const WindowPayload payload = get(server.url(QStringLiteral("/api/usage?x=1")),
                                      {{"Cookie", "a=1; b=2"}, {"User-Agent", "Browser/1.0"}});
    EXPECT_EQ(payload.usedPercent, 42.5);
    EXPECT_EQ(payload.resetAt, QStringLiteral("2025-01-31T08:15:30Z"));
    EXPECT_EQ(payload.resetAfterSeconds, 12);
    ASSERT_EQ(server.requests().size(), 1);
    // A copy, since the server's log grows with later requests.
    const LocalHttpServer::Request request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/usage?x=1");
    // The caller gave no Accept header, so this is the default one.
    EXPECT_EQ(request.header("accept"), "application/json");
    EXPECT_EQ(request.header("cookie"), "a=1; b=2");
    EXPECT_EQ(request.header("user-agent"), "Browser/1.0");

    // A caller's Accept replaces the default one, whatever the letter case;
    // camel-case keys pass unchanged.
    server.enqueue(Response::json(200, R"({"usedPercent": 2})"));
    EXPECT_EQ(get(server.url(), {{"Accept", "*/*"}}).usedPercent, 1);
    EXPECT_EQ(get(server.url(), {{"accept", "text/plain"}}).usedPercent, 2);
    const LocalHttpServer::RequestLog& requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[1].header("accept"), "*/*");
    EXPECT_EQ(requests[2].header("accept"), "text/plain");
    // Looking a header up by name would not reveal a second Accept next to the caller's, so the
    // headers actually sent are counted.
    for (const LocalHttpServer::Request& sent : requests) {
        int accepts = 0;
        for (const auto& header : sent.headers)
            accepts += header.first.compare("accept", Qt::CaseInsensitive) == 0;
        EXPECT_EQ(accepts, 1);
    }
}

TEST(AgentUsageHTTP, MapsStatusesAndBodies) {
    LocalHttpServer server;
    // 401 and 403 both mean rejected credentials and carry the agent's name; other failing
    // statuses keep their number. The status is judged before the body: "oops" is not JSON, yet
    // the result is HTTP 500 and no decoding error. 304 lies in the 3xx range but is not treated
    // as a redirect.
    const struct {
        Response response;
        Error expected;
    } cases[] = {
        {Response::json(401, "{}"), Error::unauthorized(QStringLiteral("Claude"))},
        {Response::json(403, "{}"), Error::unauthorized(QStringLiteral("Claude"))},
        {Response::json(404, "{}"), Error::http(404)},
        {Response::json(500, "oops"), Error::http(500)},
        // A redirect that says nowhere is no answer.
        {Response::json(302, "{}"),
         Error::transport(QStringLiteral("The usage endpoint redirected the request without an address "
                                         "Zorvan can follow (none, or one longer than 8 KiB)."))},
        {Response::json(304, "{}"), Error::http(304)},
    };
    for (const auto& c : cases) {
        server.enqueue(c.response);
        EXPECT_EQ(failure(server.url()), c.expected) << c.response.status;
    }
    // A 2xx that does not decode says what and where, never the body.
    const QString malformed =
        QStringLiteral("malformed value at the response root: The given data was not valid JSON.");
    // The reasons name keys in camel case although the bodies use snake case, because reading
    // happens after conversion. 12.5 has a fraction and 1e30 does not fit a 64-bit integer, so
    // both fail as Int. An empty body and one cut off in the middle give the same sentence.
    const struct {
        QByteArray body;
        QString reason;
    } bodies[] = {
        {QByteArray(), malformed},
        {QByteArray("{\"used_percent\":"), malformed},
        {QByteArray("[1,2]"), QStringLiteral("expected Object at the response root")},
        {QByteArray("{}"), QStringLiteral("missing key 'usedPercent' at the response root")},
        {QByteArray("{\"used_percent\": \"high\"}"), QStringLiteral("expected Double at usedPercent")},
        {QByteArray("{\"used_percent\": 1, \"reset_after_seconds\": 12.5}"),
         QStringLiteral("expected Int at resetAfterSeconds")},
        {QByteArray("{\"used_percent\": 1, \"reset_after_seconds\": 1e30}"),
         QStringLiteral("expected Int at resetAfterSeconds")},
    };
    for (const auto& c : bodies) {
        server.enqueue(Response::json(200, c.body));
        EXPECT_EQ(failure(server.url()), Error::decoding(c.reason)) << c.body.toStdString();
    }
}

TEST(AgentUsageHTTP, RateLimitReadsRetryAfter) {
    LocalHttpServer server;
    // The client reads the clock itself, at a moment the test cannot see, so the request is
    // bracketed by two readings. A delay of 120 seconds must then give a date between before + 120
    // s and after + 120 s. A null value sends no Retry-After header at all.
    const auto limited = [&](const QByteArray& value) {
        Response response = Response::json(429, "{}");
        if (!value.isNull())
            response.headers.append({"Retry-After", value});
        server.enqueue(response);
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Error error = failure(server.url());
        const QDateTime after = QDateTime::currentDateTimeUtc();
        // Checked for every value, readable or not: a bad Retry-After costs the date, never the
        // kind.
        EXPECT_EQ(error.kind(), Error::Kind::rateLimited);
        return std::tuple{error.retryAfter(), before, after};
    };
    for (const auto& [value, seconds] :
         {std::pair{QByteArray("120"), 120.0}, std::pair{QByteArray(" 1.5 "), 1.5}}) {
        const auto [date, before, after] = limited(value);
        ASSERT_TRUE(date) << value.toStdString();
        // Scaled to milliseconds to keep the fraction: 1.5 becomes 1500. The blanks around that
        // value must not prevent it from being read.
        EXPECT_GE(*date, before.addMSecs(qint64(seconds * 1000)));
        EXPECT_LE(*date, after.addMSecs(qint64(seconds * 1000)));
    }
    // Header names match in any letter case.
    Response lower = Response::json(429, "{}");
    // An HTTP date is absolute, so the result can be compared exactly, without the bracket.
    lower.headers.append({QByteArray("retry-after"), QByteArray("Wed, 21 Oct 2025 07:28:00 GMT")});
    server.enqueue(lower);
    EXPECT_EQ(failure(server.url()).retryAfter(), QDateTime(QDate(2025, 10, 21), QTime(7, 28), Qt::UTC));
    EXPECT_EQ(std::get<0>(limited("Wed, 21 Oct 2025 07:28:00 GMT")),
              QDateTime(QDate(2025, 10, 21), QTime(7, 28), Qt::UTC));
    // A word, a number beyond the range of a double, and no header.
    for (const QByteArray& value : {QByteArray("soon"), QByteArray("1e400"), QByteArray()})
        EXPECT_FALSE(std::get<0>(limited(value))) << value.toStdString();
}

TEST(AgentUsageHTTP, ConnectionFailuresAreTransport) {
    // Nothing listens on a port just freed.
    QTcpServer closed;
    // Without a port argument the system picks a free one, which avoids clashes with whatever else
    // is running.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Read before close(), as a server that no longer listens reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    QUrl refused(QStringLiteral("http://127.0.0.1/"));
    refused.setPort(port);
    const Error refusedError = failure(refused);
    EXPECT_EQ(refusedError.kind(), Error::Kind::transport);
    EXPECT_FALSE(refusedError.text().isEmpty());

    LocalHttpServer server;
    // Every answer below is given to every attempt: the network layer may
    // retry a GET whose connection closed early.
    const auto always = [&server](const Response& response) {
        // The response is captured by value: the handler runs after this lambda has returned, and
        // the reference it was given may be gone by then.
        server.setHandler([response](const LocalHttpServer::Request&) { return response; });
    };
    // The status line, then the connection is gone.
    always(Response::raw("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(failure(server.url()).kind(), Error::Kind::transport);
    // A body cut short after a status came: still the connection's fault.
    Response cut = Response::json(200, R"({"used_percent": 1})");
    cut.dropAfterBody = true;
    always(cut);
    EXPECT_EQ(failure(server.url()).kind(), Error::Kind::transport);
    // The same cut with a failing status: the broken connection outweighs the status, so the
    // result is not HTTP 500.
    cut.status = 500;
    always(cut);
    EXPECT_EQ(failure(server.url()).kind(), Error::Kind::transport);
    // Not HTTP at all: the network layer gives up on the connection.
    always(Response::raw("hello\r\n\r\n"));
    EXPECT_EQ(failure(server.url()).kind(), Error::Kind::transport);

    // A server that never answers.
    Response stalled = Response::raw({});
    stalled.holdOpen = true;
    always(stalled);
    // A short time-out of its own keeps the test from waiting for the default one.
    EXPECT_EQ(failure(server.url(), std::chrono::milliseconds(300)),
              Error::transport(QStringLiteral("The request timed out.")));
}

// An answer the network layer cannot decode is the answer's fault, said so;
// a server that speaks only HTTP/2 is named as such.
TEST(AgentUsageHTTP, AnswersThatCannotBeReadSayWhy) {
    LocalHttpServer server;
    server.enqueue(BrokenAnswers::undecodableGzip());
    // Classed as decoding and not as transport, because the connection itself worked and an answer
    // arrived.
    EXPECT_EQ(failure(server.url()),
              Error::decoding(QStringLiteral("The server's answer could not be decoded: it says it is "
                                             "gzip-encoded, but it does not decode as such.")));

    // A handler and not the queue, so that a repeated attempt would meet the same answer.
    server.setHandler([](const LocalHttpServer::Request&) { return BrokenAnswers::http2Only(); });
    EXPECT_EQ(failure(server.url()), Error::transport(Http::http2OnlyText()));

    BrokenAnswers::redirectInALoop(server);
    EXPECT_EQ(failure(server.url()), Error::transport(QStringLiteral(
                                         "The usage endpoint kept redirecting the request, in a loop.")));
}

// Every chain of same-origin redirects up to the limit, of each status and of
// statuses mixed, from a server that keeps its connections: the answer at its
// end, each hop asked once. A redirect that names no address, or too long a
// one, says so in the usage endpoint's name.
TEST(AgentUsageHTTP, RedirectChainsEndInTheirAnswersEachHopAskedOnce) {
    LocalHttpServer server;
    // Lets several hops travel over one connection, the case in which a hop might be repeated or
    // lost unnoticed.
    server.keepConnections();
    // The last count is the limit itself, which must still be followed to its answer.
    for (const int hops : {1, 3, 15, Http::maximumRedirects}) {
        for (const QList<int>& statuses : BrokenAnswers::redirectStatuses) {
            BrokenAnswers::redirectThrough(
                server, hops,
                [](const LocalHttpServer::Request&) { return Response::json(200, R"({"usedPercent": 7})"); },
                statuses);
            // The log runs on across all the chains, so this marks where the requests of the
            // current one begin.
            const qsizetype before = server.requests().size();
            EXPECT_EQ(get(server.url(QStringLiteral("/api"))).usedPercent, 7)
                << BrokenAnswers::chainName(hops, statuses);
            // Compares the requests that arrived, not just the final payload: a hop asked twice
            // would still end in the right answer.
            EXPECT_EQ(BrokenAnswers::asked(server, before),
                      BrokenAnswers::chainAsked(hops, statuses, "GET", "/api"))
                << BrokenAnswers::chainName(hops, statuses);
        }
    }

    // No address, a blank one, one past the bound: the same sentence.
    const QString unusable =
        QStringLiteral("The usage endpoint redirected the request without an address Zorvan can follow "
                       "(none, or one longer than 8 KiB).");
    for (const LocalHttpServer::Response& redirect :
         BrokenAnswers::unusableRedirects(302, Http::maximumRedirectTarget)) {
        server.setHandler([redirect](const LocalHttpServer::Request&) { return redirect; });
        EXPECT_EQ(failure(server.url()), Error::transport(unusable));
    }
}

// A server that trickles its answer, a byte now and then, never lets the
// idle time-out fire: the request's total deadline ends it.
TEST(AgentUsageHTTP, TricklingAnswerEndsAtTheDeadline) {
    LocalHttpServer server;
    // Sent a byte at a time, 250 ms apart, this takes about ten seconds, far beyond the deadline
    // set below. Blanks alone are not valid JSON, so an answer read to its end would give a
    // decoding error and not the time-out.
    const QByteArray body(40, ' ');
    server.setHandler([&body](const LocalHttpServer::Request&) {
        Response trickle = Response::text(200, {}, "application/json");
        trickle.body = LocalHttpServer::split(body, {1}, 250);
        return trickle;
    });
    // The deadline is a setting outside this request, so it has to be put back before other tests
    // run.
    AgentUsageHTTP::setDeadlineForTesting(std::chrono::milliseconds(500));
    const Error error = failure(server.url(QStringLiteral("/slow")));
    // Zero restores the default, as the last check confirms. It is reset before the expectations,
    // so a failing one cannot leave the short deadline in place.
    AgentUsageHTTP::setDeadlineForTesting(std::chrono::milliseconds(0));
    EXPECT_EQ(error, Error::transport(QStringLiteral("The request timed out.")));
    EXPECT_EQ(AgentUsageHTTP::deadline(), AgentUsageHTTP::defaultDeadline);
}

TEST(AgentUsageHTTP, RedirectsStayOnTheOrigin) {
    LocalHttpServer server;
    LocalHttpServer elsewhere; // another port: another origin
    Response same = Response::json(302, "{}");
    same.headers.append({QByteArray("Location"), server.url(QStringLiteral("/moved")).toEncoded()});
    server.enqueue(same);
    server.enqueue(Response::json(200, R"({"used_percent": 3})"));
    EXPECT_EQ(get(server.url(), {{"Cookie", "session=1"}}).usedPercent, 3);
    ASSERT_EQ(server.requests().size(), 2);
    // Shows that the second request really went to the address in Location.
    EXPECT_EQ(server.requests()[1].target, "/moved");

    // The session's cookie never goes to another origin.
    Response away = Response::json(302, "{}");
    away.headers.append({QByteArray("Location"), elsewhere.url(QStringLiteral("/steal")).toEncoded()});
    server.enqueue(away);
    // An answer is ready there, so following the redirect would succeed at once and reach the
    // ADD_FAILURE below.
    elsewhere.enqueue(Response::json(200, R"({"used_percent": 4})"));
    // Written out because failure() cannot pass headers, and the cookie is the point of this case.
    try {
        get(server.url(), {{"Cookie", "session=1"}});
        ADD_FAILURE() << "the redirect was followed";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Kind::transport);
    }
    // The error alone would not prove it: a client could contact the other origin and fail
    // afterwards. The empty log shows that no request arrived there.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(AgentUsageHTTP, OversizedAnswerIsRefused) {
    LocalHttpServer server;
    // Nine MiB of blanks between brackets is well-formed JSON, so size is the only reason to
    // refuse it this way. Read in full, it would fail as "expected Object at the response root"
    // instead.
    server.enqueue(Response::json(200, "[" + QByteArray(9 * 1024 * 1024, ' ') + "]"));
    EXPECT_EQ(failure(server.url()), Error::transport(QStringLiteral("The response was larger than 8 MB.")));
}

TEST(AgentUsageHTTP, RefusesPlainHttpBeyondLoopback) {
    // failure() sends no headers, so the refusal depends on the scheme and host and not on
    // credentials being present. The other tests use plain HTTP too and pass because their server
    // is on loopback.
    const Error error = failure(QUrl(QStringLiteral("http://example.com/api/usage")));
    EXPECT_EQ(error.kind(), Error::Kind::transport);
    EXPECT_TRUE(error.text().startsWith(QStringLiteral("Refusing to send credentials"))) << error.what();
}

TEST(AgentUsageHTTP, SnakeCaseKeys) {
    // Underscores at either end are kept, while those between words vanish, even doubled ones:
    // "a__b" becomes "aB". The first word keeps its case, as in "URLValue". Objects nested inside
    // objects and arrays are converted too, and values stay as they are.
    const nlohmann::json converted = AgentUsageHTTP::convertingFromSnakeCase(nlohmann::json::parse(
        R"({"used_percent": 1, "a__b": 2, "_private_key": 3, "trailing_": 4, "plain": 5, "URL_value": 6,
            "rate_limit": {"primary_window": [{"reset_after_seconds": 7}]}, "x_Y_z": 8})"));
    EXPECT_EQ(converted, nlohmann::json::parse(
                             R"({"usedPercent": 1, "aB": 2, "_privateKey": 3, "trailing_": 4, "plain": 5,
                                 "URLValue": 6, "rateLimit": {"primaryWindow": [{"resetAfterSeconds": 7}]},
                                 "xYZ": 8})"));
}
