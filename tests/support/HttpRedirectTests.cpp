#include "BrokenAnswers.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/Http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using Response = LocalHttpServer::Response;

// A request through the shared manager, its answer bounded as the clients
// bound theirs. The body is the caller's for the call alone, as a client's
// is: the reply keeps what it needs.
std::unique_ptr<QNetworkReply>
send(const QUrl& url, std::optional<QByteArray> body = std::nullopt,
     QNetworkRequest::RedirectPolicy policy = QNetworkRequest::SameOriginRedirectPolicy) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, policy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* reply = body ? Http::manager().post(request, *body) : Http::manager().get(request);
    body.reset();
    Http::setTransferTimeout(reply, std::chrono::seconds(30));
    Http::setAnswerLimit(reply);
    return std::unique_ptr<QNetworkReply>(reply);
}

Http::Outcome outcomeOf(QNetworkReply* reply) {
    return TestSupport::await(Http::finished(reply));
}

Response redirectTo(const QByteArray& location, int status = 302) {
    Response redirect = Response::text(status, "");
    redirect.headers.append({QByteArray("Location"), location});
    return redirect;
}

} // namespace

// Every chain up to the limit, of each redirect status and of statuses mixed,
// GET and POST, from a server that closes each connection and from one that
// keeps them: the answer at its end, each hop asked once, a 307 or 308
// carrying the body on to the next hop, the others going on as a GET without
// it; no request sent twice.
TEST(HttpRedirects, EveryChainUpToTheLimitEndsInItsAnswerEachHopAskedOnce) {
    for (const bool keep : {false, true}) {
        LocalHttpServer server;
        if (keep)
            server.keepConnections();
        for (const int hops : {1, 3, 15, Http::maximumRedirects}) {
            for (const QList<int>& statuses : BrokenAnswers::redirectStatuses) {
                BrokenAnswers::redirectThrough(
                    server, hops,
                    [](const LocalHttpServer::Request& r) {
                        return Response::text(200, "answer to " + r.method + ' ' + r.target);
                    },
                    statuses);
                for (const bool post : {false, true}) {
                    const QByteArray method = post ? "POST" : "GET";
                    const qsizetype before = server.requests().size();
                    const auto reply = send(server.url(QStringLiteral("/api")),
                                            post ? std::optional<QByteArray>(R"({"q":1})") : std::nullopt);
                    const Http::Outcome outcome = outcomeOf(reply.get());
                    const std::string row = std::string(keep ? "kept, " : "closed, ") +
                                            BrokenAnswers::chainName(hops, statuses) + ", " +
                                            method.toStdString();
                    ASSERT_FALSE(outcome.failure) << row << ": " << outcome.failure->toStdString();
                    EXPECT_EQ(outcome.status, 200) << row;
                    const std::vector<std::string> chain =
                        BrokenAnswers::chainAsked(hops, statuses, method, "/api", post ? R"({"q":1})" : "");
                    EXPECT_EQ(BrokenAnswers::asked(server, before), chain) << row;
                    // The last request's method and address: its answer, and where the reply ends.
                    const QList<QByteArray> last = QByteArray::fromStdString(chain.back()).split(' ');
                    EXPECT_EQ(Http::answer(reply.get()), "answer to " + last[0] + " /api") << row;
                    EXPECT_EQ(reply->url(), server.url(QString::fromLatin1(last[1]))) << row;
                }
            }
        }
    }
}

// A loop ends as one, in its own sentence: a redirect to a request the chain
// already made (the same method and address), or one redirect past the
// limit. The same address asked again by another method is no loop.
TEST(HttpRedirects, ALoopEndsAsSuch) {
    LocalHttpServer server;
    server.setHandler([](const LocalHttpServer::Request& request) {
        const QByteArray path = request.target;
        if (path == "/form")
            return request.method == "POST" ? redirectTo("/form", 303) : Response::text(200, "form read");
        // /ring/<hop>: 1 → 2 → 3 → 1, a loop that never asks twice in a row.
        if (path.startsWith("/ring/"))
            return redirectTo("/ring/" + QByteArray::number(path.mid(6).toInt() % 3 + 1));
        return redirectTo(path, path == "/self/307" ? 307 : 302);
    });
    const QString loop = QStringLiteral("The server kept redirecting the request, in a loop.");
    // How many requests each makes before its loop shows: round the ring
    // once (a POST's first request is one more), or its own address again.
    const struct {
        const char* path;
        bool post;
        qsizetype asked;
    } cases[] = {
        {"/ring/1", false, 3},  {"/ring/1", true, 4},    {"/self/302", false, 1},
        {"/self/302", true, 2}, {"/self/307", false, 1}, {"/self/307", true, 1},
    };
    for (const auto& c : cases) {
        const qsizetype before = server.requests().size();
        const auto reply =
            send(server.url(QLatin1String(c.path)), c.post ? std::optional<QByteArray>("{}") : std::nullopt);
        const Http::Outcome outcome = outcomeOf(reply.get());
        EXPECT_EQ(outcome.failure, loop) << c.path << c.post;
        EXPECT_EQ(outcome.fault, Http::Outcome::Fault::connection) << c.path << c.post;
        EXPECT_EQ(Http::transportError(reply.get()), loop) << c.path << c.post;
        EXPECT_EQ(server.requests().size() - before, c.asked) << c.path << c.post;
    }
    const auto form = send(server.url(QStringLiteral("/form")), "a=1");
    EXPECT_FALSE(outcomeOf(form.get()).failure);
    EXPECT_EQ(Http::answer(form.get()), "form read");

    // One past the limit: the 21st redirect is not followed.
    BrokenAnswers::redirectThrough(server, Http::maximumRedirects + 1,
                                   [](const LocalHttpServer::Request&) { return Response::text(200, "x"); });
    const qsizetype before = server.requests().size();
    const auto tooLong = send(server.url(QStringLiteral("/far")));
    EXPECT_EQ(outcomeOf(tooLong.get()).failure, loop);
    EXPECT_EQ(server.requests().size() - before, Http::maximumRedirects + 1);
}

// A redirect that names no address, or one longer than any address, ends
// the chain at once with a sentence that says so; an address at the bound
// is followed.
TEST(HttpRedirects, ALocationMissingEmptyOrPastTheBoundEndsTheChainAtOnce) {
    LocalHttpServer server;
    server.keepConnections();
    // The network layer drops a Location far too long to read: no address,
    // or one too long, is one sentence.
    const QString unusable = QStringLiteral("The server redirected the request without an address Zorvan can "
                                            "follow (none, or one longer than 8 KiB).");
    const QByteArray atTheBound = '/' + QByteArray(Http::maximumRedirectTarget - 1, 'a');
    const struct {
        const char* name;
        std::optional<QByteArray> location;
        std::optional<QString> failure;
    } cases[] = {
        {"missing", std::nullopt, unusable},
        {"empty", QByteArray(), unusable},
        {"blank", QByteArray("  "), unusable},
        {"one byte past the bound", atTheBound + 'a', unusable},
        {"a megabyte", '/' + QByteArray(1024 * 1024, 'a'), unusable},
        {"at the bound", atTheBound, std::nullopt},
    };
    for (const auto& c : cases) {
        Response redirect = Response::text(302, "");
        if (c.location)
            redirect.headers.append({QByteArray("Location"), *c.location});
        server.enqueue(redirect);
        if (!c.failure)
            server.enqueue(Response::text(200, "landed"));
        const qsizetype before = server.requests().size();
        for (const bool post : {false, true}) {
            if (post) {
                server.enqueue(redirect);
                if (!c.failure)
                    server.enqueue(Response::text(200, "landed"));
            }
            const auto reply = send(server.url(QStringLiteral("/api")),
                                    post ? std::optional<QByteArray>("{}") : std::nullopt);
            const Http::Outcome outcome = outcomeOf(reply.get());
            EXPECT_EQ(outcome.failure, c.failure)
                << c.name << post << ": " << outcome.failure.value_or(QString()).toStdString();
            EXPECT_FALSE(Http::timedOut(reply.get())) << c.name << post;
            if (!c.failure) {
                EXPECT_EQ(Http::answer(reply.get()), "landed") << c.name << post;
            }
        }
        EXPECT_EQ(server.requests().size() - before, c.failure ? 2 : 4) << c.name;
    }
}

TEST(HttpRedirects, AreFollowedOnlyWhereEndpointsAllow) {
    LocalHttpServer server;
    LocalHttpServer elsewhere; // reached only if a refused hop were followed
    elsewhere.setHandler([](const LocalHttpServer::Request&) { return Response::text(200, "x"); });
    const QByteArray elsewherePort = QByteArray::number(elsewhere.port());
    const struct {
        const char* name;
        QByteArray location;
        QNetworkRequest::RedirectPolicy policy;
        bool followed;
    } cases[] = {
        {"loopback to loopback", server.url(QStringLiteral("/next")).toEncoded(),
         QNetworkRequest::NoLessSafeRedirectPolicy, true},
        // 0.0.0.0 is no loopback name, yet a connection to it would land on `elsewhere`.
        {"loopback to a plain-http host", "http://0.0.0.0:" + elsewherePort + "/feed",
         QNetworkRequest::NoLessSafeRedirectPolicy, false},
        {"to a scheme Zorvan does not speak", "file:///etc/passwd", QNetworkRequest::NoLessSafeRedirectPolicy,
         false},
        {"same-origin request to another port", "http://127.0.0.1:" + elsewherePort + "/x",
         QNetworkRequest::SameOriginRedirectPolicy, false},
        {"same-origin request within its origin", server.url(QStringLiteral("/next")).toEncoded(),
         QNetworkRequest::SameOriginRedirectPolicy, true},
    };
    for (const auto& c : cases) {
        const qsizetype before = server.requests().size();
        server.enqueue(redirectTo(c.location));
        if (c.followed)
            server.enqueue(Response::text(200, "landed"));
        const auto reply = send(server.url(QStringLiteral("/feed")), std::nullopt, c.policy);
        const Http::Outcome outcome = outcomeOf(reply.get());
        if (c.followed) {
            EXPECT_FALSE(outcome.failure) << c.name;
            EXPECT_EQ(Http::answer(reply.get()), "landed") << c.name;
            EXPECT_EQ(server.requests().size(), before + 2) << c.name;
        } else {
            EXPECT_EQ(server.requests().size(), before + 1) << c.name;
            EXPECT_EQ(outcome.failure, QStringLiteral("The server redirected to %1, which Zorvan does not "
                                                      "connect to.")
                                           .arg(QString::fromUtf8(c.location)))
                << c.name;
            EXPECT_EQ(Http::redirectFailure(reply.get(), QStringLiteral("Linear")),
                      QStringLiteral("Linear redirected to %1, which Zorvan does not connect to.")
                          .arg(QString::fromUtf8(c.location)))
                << c.name;
        }
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(elsewhere.openConnectionCount(), 0);

    // A request that handles redirects itself sees the redirect.
    server.enqueue(redirectTo("http://0.0.0.0/"));
    const auto manual =
        send(server.url(QStringLiteral("/manual")), std::nullopt, QNetworkRequest::ManualRedirectPolicy);
    const Http::Outcome outcome = outcomeOf(manual.get());
    EXPECT_EQ(outcome.status, 302);
    EXPECT_FALSE(outcome.failure);
}

// The deadline is the whole chain's: hops that each answer in time, and
// would go on past the limit, end at it.
TEST(HttpRedirects, TheDeadlineIsTheWholeChains) {
    LocalHttpServer server;
    server.setHandler([](const LocalHttpServer::Request& request) {
        // Each redirect takes a while to say all it has to say.
        Response slow = redirectTo("/next" + request.target, 307);
        slow.body = LocalHttpServer::split("moved", {1}, 40);
        return slow;
    });
    QNetworkRequest request(server.url(QStringLiteral("/a")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    QNetworkReply* pending = Http::manager().post(request, "{}");
    Http::setTransferTimeout(pending, std::chrono::seconds(30));
    Http::setDeadline(pending, std::chrono::milliseconds(600));
    const std::unique_ptr<QNetworkReply> reply(pending);
    const Http::Outcome outcome = outcomeOf(reply.get());
    EXPECT_TRUE(Http::timedOut(reply.get()));
    EXPECT_EQ(outcome.failure, QStringLiteral("The request timed out."));
    EXPECT_GE(server.requests().size(), 2); // it went on past the first hop
}

// A manager that goes while a chain is under way (its thread ends) takes the
// chain and its hop with it, each once.
TEST(HttpRedirects, AManagerGoneMidChainTakesItsRepliesAlong) {
    LocalHttpServer server;
    Response silent = Response::raw({});
    silent.holdOpen = true;
    server.setHandler([silent](const LocalHttpServer::Request& request) {
        return request.target == "/first" ? redirectTo("/second", 307) : silent;
    });
    const QUrl url = server.url(QStringLiteral("/first"));
    std::atomic<bool> redirected = false;
    QThread* thread = QThread::create([url, &redirected] {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = Http::manager().post(request, "{}");
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&redirected] { redirected = true; });
        // The thread's loop runs until the chain has moved on; the replies are
        // left to the manager.
        while (!redirected)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    });
    thread->start();
    ASSERT_TRUE(QTest::qWaitFor([thread] { return thread->isFinished(); }, 20000));
    delete thread;
    server.closeConnections();
}
