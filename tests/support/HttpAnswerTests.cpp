#include "BrokenAnswers.h"
#include "FloodHost.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using Response = LocalHttpServer::Response;

// The request as the app's clients make it: a GET, or a POST with a body.
QNetworkReply* send(QNetworkAccessManager& manager, const QNetworkRequest& request,
                    const QByteArray& method) {
    if (method == "POST")
        return manager.post(request, QByteArray(R"({"query":"{ viewer { id } }"})"));
    return manager.get(request);
}

std::unique_ptr<QNetworkReply> boundedRequest(const QByteArray& method, const QUrl& url, qint64 limit,
                                              const QSslConfiguration& tls = QSslConfiguration()) {
    QNetworkRequest request(url);
    if (!tls.isNull())
        request.setSslConfiguration(tls);
    Http::preferBoundedTransfer(request);
    QNetworkReply* reply = send(Http::manager(), request, method);
    Http::setTransferTimeout(reply, std::chrono::seconds(20));
    Http::setAnswerLimit(reply, limit);
    return std::unique_ptr<QNetworkReply>(reply);
}

QByteArray testFile(const char* relative) {
    QFile file(TestSupport::testData(QLatin1String(relative)));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("the test certificate is missing: is ZORVAN_TEST_DATA set?");
    return file.readAll();
}

// The test certificate for 127.0.0.1, for a host.
FloodHost::Tls testTls() {
    return {testFile("github/tls/server.pem"), testFile("github/tls/server.key")};
}

// A client's TLS configuration that trusts the test authority, and only
// for the requests that carry it.
QSslConfiguration trustingTestAuthority() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(LocalHttpServer::testAuthority());
    return configuration;
}

QUrl urlOf(const FloodHost& host, bool tls) {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/answer")
                    .arg(tls ? QLatin1String("https") : QLatin1String("http"))
                    .arg(host.port()));
}

} // namespace

TEST(HttpAnswer, BodiesUpToTheLimitArriveWholeAndLargerOnesFail) {
    constexpr qint64 limit = 100 * 1024; // above the read buffer: the body is taken in pieces
    const QByteArray fits = QByteArray(limit, 'a');
    const QByteArray over = fits + 'b';
    const auto chunkedOf = [](const QByteArray& body) {
        return Response::chunked(200, LocalHttpServer::split(body, {7000}), "application/json");
    };
    Response untilClose = Response::json(200, over);
    untilClose.framing = Response::Framing::UntilClose;
    const struct {
        const char* name;
        Response response;
        std::optional<QByteArray> body; // none: refused as too large
    } cases[] = {
        {"announced, at the limit", Response::json(200, fits), fits},
        {"chunked, at the limit", chunkedOf(fits), fits},
        {"announced, one byte over", Response::json(200, over), std::nullopt},
        {"chunked, one byte over", chunkedOf(over), std::nullopt},
        {"until close, one byte over", untilClose, std::nullopt},
        {"an error status keeps its body", Response::json(503, "{\"message\":\"down\"}"),
         QByteArray("{\"message\":\"down\"}")},
    };
    // Each case at a path of its own: Qt may send a request again on a new
    // connection when the one it used closes, and the copy gets the same answer.
    LocalHttpServer server;
    server.setHandler([&cases](const LocalHttpServer::Request& request) {
        const qsizetype at = request.target.mid(request.target.lastIndexOf('/') + 1).toLongLong();
        return cases[at].response;
    });
    for (const QByteArray method : {"GET", "POST"}) {
        for (qsizetype at = 0; at < qsizetype(std::size(cases)); ++at) {
            const auto& c = cases[at];
            const auto reply =
                boundedRequest(method, server.url(QStringLiteral("/answer/") + QString::number(at)), limit);
            const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
            if (c.body) {
                EXPECT_EQ(outcome.failure, std::nullopt) << method.constData() << ", " << c.name;
                EXPECT_EQ(Http::answer(reply.get()), *c.body) << method.constData() << ", " << c.name;
            } else {
                EXPECT_EQ(outcome.failure, Http::tooLargeText(limit)) << method.constData() << ", " << c.name;
                EXPECT_TRUE(Http::tooLarge(reply.get())) << method.constData() << ", " << c.name;
            }
            EXPECT_EQ(server.requests().last().method, method) << c.name;
        }
    }
}

// A host sends 1 GiB faster than anything reads, while the thread that owns
// the reply is busy: the network layer may hold no more than the read
// buffer, so the host is held back by its full connection, and the answer
// fails at the limit with the host far from done. So for GET and POST, for
// every framing, and over TLS from a host that offers HTTP/2 first.
TEST(HttpAnswer, AnAnswerIsHeldBackWhileTheThreadIsBusy) {
    using Framing = FloodHost::Framing;
    const struct {
        const char* name;
        QByteArray method;
        Framing framing;
        bool tls;
        bool redirected = false;
    } cases[] = {
        {"GET, chunked", "GET", Framing::Chunked, false},
        {"GET, length", "GET", Framing::Length, false},
        {"POST, chunked", "POST", Framing::Chunked, false},
        {"POST, until close", "POST", Framing::UntilClose, false},
        {"POST, a length over the limit", "POST", Framing::Length, false},
        {"GET over TLS offering h2, chunked", "GET", Framing::Chunked, true},
        {"POST over TLS offering h2, until close", "POST", Framing::UntilClose, true},
        {"GET after a redirect, chunked", "GET", Framing::Chunked, false, true},
        {"POST after a redirect, until close", "POST", Framing::UntilClose, false, true},
    };
    const QSslConfiguration tls = trustingTestAuthority();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodHost host(qint64(1024) * 1024 * 1024, c.framing,
                       c.tls ? std::optional(testTls()) : std::nullopt);
        host.hold();
        if (c.redirected)
            host.redirectNext();
        const auto reply = boundedRequest(c.method, urlOf(host, c.tls), Http::maximumAnswerBytes,
                                          c.tls ? tls : QSslConfiguration());
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.asked(); }, 20000));
        // What the hand over of this request posted (the read buffer's size,
        // after a redirect) is run, as the app's thread would before any
        // answer came: the wait above may end before it.
        QCoreApplication::processEvents();
        EXPECT_EQ(host.method(), c.method);
        EXPECT_NE(host.protocol(), "h2");

        // The thread runs no events from the answer's head on: only Qt's
        // network thread could read, and the head's length is not seen yet.
        host.release();
        constexpr qint64 far = qint64(256) * 1024 * 1024;
        QElapsedTimer busy;
        busy.start();
        while (!host.stalledFor(std::chrono::milliseconds(500)) && host.sent() < far &&
               busy.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Past the read buffer only the kernel's socket buffers hold bytes.
        EXPECT_TRUE(host.stalledFor(std::chrono::milliseconds(500))) << host.sent() << " bytes sent";
        EXPECT_LT(host.sent(), Http::maximumAnswerBytes);

        const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
        EXPECT_EQ(outcome.failure, Http::tooLargeText());
        EXPECT_TRUE(Http::answer(reply.get()).isEmpty());
        EXPECT_LT(host.sent(), Http::maximumAnswerBytes + qint64(32) * 1024 * 1024);
    }
}

// Qt's HTTP/2 takes in a stream's data whatever the reply's read buffer, so
// the shared manager asks for HTTP/1.1 even where a request allows HTTP/2
// and the host offers it first; a client that allows it is given it.
TEST(HttpAnswer, TheSharedManagerDeclinesHttp2AHostOffers) {
    FloodHost host(64 * 1024, FloodHost::Framing::Chunked, testTls());
    QNetworkRequest request(urlOf(host, true));
    request.setSslConfiguration(trustingTestAuthority());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);

    QNetworkAccessManager allowing;
    const std::unique_ptr<QNetworkReply> offered(allowing.get(request));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.protocol() == "h2"; }, 20000));
    offered->abort();

    const std::unique_ptr<QNetworkReply> ours(Http::manager().get(request));
    const Http::Outcome outcome = TestSupport::await(Http::finished(ours.get()));
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(ours->readAll().size(), 64 * 1024);
    EXPECT_NE(host.protocol(), "h2");
    EXPECT_FALSE(ours->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
}

// An answer marked gzip whose body does not inflate: the network layer
// reports it while the host is still sending, then, with the rest held back
// by the read buffer, would wait for the deadline; the reply ends at once
// instead and says why, never as a success with an empty body.
TEST(HttpAnswer, AnAnswerThatCannotBeDecodedFailsAtOnceWithItsReason) {
    LocalHttpServer server;
    for (const QByteArray method : {"GET", "POST"}) {
        for (const bool chunked : {false, true}) {
            SCOPED_TRACE(method.toStdString() + (chunked ? ", chunked" : ", with a length"));
            server.enqueue(BrokenAnswers::undecodableGzip(chunked));
            const auto reply =
                boundedRequest(method, server.url(QStringLiteral("/answer")), Http::maximumAnswerBytes);
            // Well before the transfer's time-out, which would say something else.
            ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 15000));
            const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
            EXPECT_EQ(outcome.fault, Http::Outcome::Fault::undecodable);
            EXPECT_EQ(outcome.failure,
                      QStringLiteral("The server's answer could not be decoded: it says it is "
                                     "gzip-encoded, but it does not decode as such."));
            EXPECT_FALSE(Http::timedOut(reply.get()));
            EXPECT_TRUE(Http::answer(reply.get()).isEmpty());
        }
    }
}

// A server that speaks only HTTP/2 answers an HTTP/1.1 request with its
// SETTINGS and goes away: the network layer only sees the connection closed,
// so the answer's first bytes are looked at apart, and the reason says it.
// A server that closes without a word is not taken for one.
TEST(HttpAnswer, AServerThatSpeaksOnlyHttp2IsToldApart) {
    const struct {
        const char* name;
        LocalHttpServer::Response response;
        bool http2;
        bool tls = false;
    } cases[] = {
        {"HTTP/2 only", BrokenAnswers::http2Only(), true},
        {"HTTP/2 only, over TLS", BrokenAnswers::http2Only(), true, true},
        {"closed without a word", LocalHttpServer::Response::raw(QByteArray()), false},
        {"a line that is no status", LocalHttpServer::Response::raw("hello there, this is no HTTP"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHttpServer server;
        if (c.tls)
            server.useTestTls();
        server.setHandler([&c](const LocalHttpServer::Request&) { return c.response; });
        const auto reply =
            boundedRequest("GET", server.url(QStringLiteral("/answer")), Http::maximumAnswerBytes,
                           c.tls ? trustingTestAuthority() : QSslConfiguration());
        const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
        EXPECT_EQ(outcome.fault, Http::Outcome::Fault::connection);
        ASSERT_TRUE(outcome.failure);
        EXPECT_EQ(*outcome.failure == Http::http2OnlyText(), c.http2) << outcome.failure->toStdString();
    }
}
