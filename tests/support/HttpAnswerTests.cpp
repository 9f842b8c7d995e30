#include "ChunkedFlood.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/Http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using Response = LocalHttpServer::Response;

std::unique_ptr<QNetworkReply> boundedGet(const QUrl& url, qint64 limit) {
    QNetworkRequest request(url);
    Http::preferBoundedTransfer(request);
    QNetworkReply* reply = Http::manager().get(request);
    Http::setTransferTimeout(reply, std::chrono::seconds(20));
    Http::setAnswerLimit(reply, limit);
    return std::unique_ptr<QNetworkReply>(reply);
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
    LocalHttpServer server;
    for (const auto& c : cases) {
        server.enqueue(c.response);
        const auto reply = boundedGet(server.url(QStringLiteral("/answer")), limit);
        const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
        if (c.body) {
            EXPECT_EQ(outcome.failure, std::nullopt) << c.name;
            EXPECT_EQ(Http::answer(reply.get()), *c.body) << c.name;
        } else {
            EXPECT_EQ(outcome.failure, Http::tooLargeText(limit)) << c.name;
            EXPECT_TRUE(Http::tooLarge(reply.get())) << c.name;
        }
    }
}

// A host sends without a length, faster than anything reads, while the
// thread that owns the reply is busy: the network layer may hold no more
// than the read buffer, so the host is held back by its full connection,
// and the answer fails at the limit with the host far from done.
TEST(HttpAnswer, AnAnswerWithoutLengthIsHeldBackWhileTheThreadIsBusy) {
    ChunkedFlood host(qint64(1024) * 1024 * 1024);
    const auto reply = boundedGet(QUrl(QStringLiteral("http://127.0.0.1:%1/usage").arg(host.port())),
                                  Http::maximumAnswerBytes);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.sent() > 0; }, 20000));

    // The thread runs no events now: only Qt's network thread could read.
    constexpr qint64 far = qint64(256) * 1024 * 1024;
    QElapsedTimer busy;
    busy.start();
    while (!host.stalledFor(std::chrono::milliseconds(500)) && host.sent() < far && busy.elapsed() < 20000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Past the read buffer only the kernel's socket buffers hold bytes.
    EXPECT_TRUE(host.stalledFor(std::chrono::milliseconds(500))) << host.sent() << " bytes sent";
    EXPECT_LT(host.sent(), Http::maximumAnswerBytes);

    const Http::Outcome outcome = TestSupport::await(Http::finished(reply.get()));
    EXPECT_EQ(outcome.failure, Http::tooLargeText());
    EXPECT_TRUE(Http::answer(reply.get()).isEmpty());
    EXPECT_LT(host.sent(), Http::maximumAnswerBytes + qint64(32) * 1024 * 1024);
}
