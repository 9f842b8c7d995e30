/*
 * Checks the ChatGPT web sign-in from a cookie header kept in the keychain up to a usage snapshot,
 * with a local server in place of the site. A fetch looks up the header by account, exchanges the
 * cookies for an access token at the session endpoint, and then asks for usage with that token.
 * The server gives out its answers in the order they were queued, so a session answer has to be
 * queued before its usage answer. Keychain entries outlive the process, so the fixture notes each
 * account it stores and removes it afterwards.
 */
#include "usage/CodexWebSession.h"
#include "usage/CodexWebUsageFetcher.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "model/AgentUsageError.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using Error = AgentUsageError;
using Identity = AgentUsageAccountIdentity;
using Response = LocalHttpServer::Response;

// Compared in full with what both requests send, so a change of the text in the session code has
// to be repeated here.
const QByteArray userAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/18.3 Safari/605.1.15";
// "abc.def" stands for the secret part; the checks of logs and error texts search for exactly this
// piece.
const QString cookies = QStringLiteral("__Secure-next-auth.session-token=abc.def; oai-did=42");

std::string token(const nlohmann::json& claims) {
    // Base64 in the URL-safe alphabet and without padding, the form in which token segments are
    // written.
    const auto segment = [](const std::string& text) {
        return QByteArray::fromStdString(text)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    return segment(R"({"alg":"HS256","typ":"JWT"})") + "." + segment(claims.dump()) + ".c2ln";
}

const std::string claimsToken = token({{"https://api.openai.com/auth",
                                        {{"chatgpt_user_id", "user-claim"},
                                         {"chatgpt_account_id", "acc-claim"},
                                         {"chatgpt_plan_type", "plus"}}},
                                       {"email", "claims@example.com"}});

QByteArray sessionAnswer(const nlohmann::json& user, const std::string& accessToken) {
    nlohmann::json body = {{"expires", "2026-01-01T00:00:00.000Z"}, {"authProvider", "openai"}};
    // A null user leaves the key out entirely, which is how tests ask for an answer without a
    // user.
    if (!user.is_null())
        body["user"] = user;
    body["accessToken"] = accessToken;
    return QByteArray::fromStdString(body.dump());
}

// Usage answer keys as the Codex CLI reads them.
const QByteArray usageAnswer = R"({"plan_type": "plus",
    "rate_limit": {"allowed": true, "limit_reached": false,
        "primary_window": {"used_percent": 25, "limit_window_seconds": 18000, "reset_after_seconds": 3600,
                           "reset_at": 1750000000},
        "secondary_window": {"used_percent": 5, "limit_window_seconds": 604800, "reset_after_seconds": 86400,
                             "reset_at": 1750500000}},
    "credits": {"has_credits": false, "unlimited": false, "balance": null}})";

class WebSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server is a member and exists before SetUp runs, so its address is known here.
        // Requests made by the tests then go to it and not to the site.
        AppSettings().setValue(QLatin1String(Endpoints::chatgptWeb), server.url().toString());
    }
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::chatgptWeb));
        // keep() notes the account on every call, so one stored twice is also listed twice and
        // removed twice.
        for (const QString& account : used)
            Keychain::removeAgentUsageWebCookies(account);
    }
    // Stores through the session's own code and returns the full account name, prefix included,
    // which is what the fetcher and stored() take. A header stored directly, without this helper,
    // would stay in the keychain after the test.
    QString keep(const QString& key, const QString& header) {
        const QString account = CodexWebSession::keychainAccount(key);
        CodexWebSession(header).store(account);
        used << account;
        return account;
    }
    // Goes straight from a header to the session request and leaves the keychain out, so the
    // identity tests store nothing.
    std::pair<QString, Identity> authenticate(const QString& header = cookies) {
        return TestSupport::await(CodexWebSession(header).authenticate());
    }
    template <typename F> Error failure(F&& body) {
        try {
            body();
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "no error";
        return Error::invalidResponse();
    }

    LocalHttpServer server;
    QStringList used;
};

// Reads the entry with a separate program, so a mistake shared by the storing and loading code
// cannot hide itself. Service and account together select the entry. The wait is limited to 30
// seconds, and an entry that is not found gives an empty text.
QString secretLookup(const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), Keychain::agentUsageWebService,
                QStringLiteral("account"), account});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

TEST_F(WebSessionTest, StoresTheHeaderInTheKeychain) {
    EXPECT_EQ(CodexWebSession::keychainAccount(QStringLiteral("user-1__acc-1")),
              QStringLiteral("codex/user-1__acc-1"));
    const QString account = keep(QStringLiteral("user-1__acc-1"), cookies);
    EXPECT_EQ(secretLookup(account), cookies);
    EXPECT_EQ(TestSupport::await(CodexWebSession::stored(account))->cookieHeader(), cookies);
    // Storing under the same account replaces the old header; the next lookup must see only the
    // new one.
    keep(QStringLiteral("user-1__acc-1"), QStringLiteral("a=2"));
    EXPECT_EQ(TestSupport::await(CodexWebSession::stored(account))->cookieHeader(), QStringLiteral("a=2"));
    // An unknown account gives an empty optional, not an exception. The fetcher tests below show
    // it reported as not signed in.
    EXPECT_FALSE(TestSupport::await(CodexWebSession::stored(QStringLiteral("codex/nobody"))));
}

TEST_F(WebSessionTest, FetchSendsBothRequestsInTurn) {
    const QString account = keep(QStringLiteral("user-1"), cookies);
    // First the session answer, then the usage answer. In the other order the usage text would be
    // read as a session without a token.
    server.enqueue(
        Response::json(200, sessionAnswer({{"id", "user-1"}, {"email", "web@example.com"}}, claimsToken)));
    server.enqueue(Response::json(200, usageAnswer));

    TestSupport::LogCapture log;
    const AgentUsageSnapshot snapshot = TestSupport::await(CodexWebUsageFetcher(account).fetchUsage());
    // No e-mail in the usage answer: the session's labels the account.
    EXPECT_EQ(snapshot.accountLabel, QStringLiteral("web@example.com"));
    EXPECT_EQ(snapshot.planLabel, QStringLiteral("Plus"));
    ASSERT_EQ(snapshot.lanes.size(), 2);
    // The answer has both reset forms, and the absolute one is used, so the expected time does not
    // depend on the clock.
    EXPECT_EQ(snapshot.lanes[0].resetsAt, QDateTime::fromSecsSinceEpoch(1750000000, Qt::UTC));

    const LocalHttpServer::RequestLog& requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].target, "/api/auth/session");
    EXPECT_EQ(requests[0].header("cookie"), cookies.toUtf8());
    EXPECT_EQ(requests[0].header("user-agent"), userAgent);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    // Each secret goes to one endpoint only: the cookies to the session request, the bearer token
    // to the usage request. This check and the one for the cookie header below guard the two
    // directions.
    EXPECT_FALSE(requests[0].hasHeader("authorization"));
    EXPECT_EQ(requests[1].target, "/backend-api/wham/usage");
    EXPECT_EQ(requests[1].header("authorization"), "Bearer " + QByteArray::fromStdString(claimsToken));
    EXPECT_EQ(requests[1].header("user-agent"), userAgent);
    EXPECT_FALSE(requests[1].hasHeader("cookie"));
    // Neither the cookie nor the token obtained with it may reach the log during a complete,
    // successful fetch.
    for (const QString& text : log.texts()) {
        EXPECT_FALSE(text.contains(QStringLiteral("abc.def")));
        EXPECT_FALSE(text.contains(QString::fromStdString(claimsToken)));
    }

    // The usage answer's own e-mail comes first.
    server.enqueue(Response::json(200, sessionAnswer({{"email", "web@example.com"}}, "opaque")));
    server.enqueue(Response::json(200, R"({"email": "usage@example.com"})"));
    EXPECT_EQ(TestSupport::await(CodexWebUsageFetcher(account).fetchUsage()).accountLabel,
              QStringLiteral("usage@example.com"));
    // The log keeps all requests and each fetch makes two, so index 3 is the usage request of the
    // second fetch. The token cannot be decoded and is still sent unchanged: a fetch needs it only
    // as a bearer.
    EXPECT_EQ(server.requests()[3].header("authorization"), "Bearer opaque");
}

TEST_F(WebSessionTest, FetchFailures) {
    // Nothing kept, or an empty header: no request at all.
    const QString empty = keep(QStringLiteral("empty"), QString());
    // An entry that exists with an empty header is treated like one that does not exist. The agent
    // is ChatGPT here, not Codex, so messages tell the two sign-ins apart.
    for (const QString& account : {empty, QStringLiteral("codex/missing")}) {
        const Error error = failure([&] { TestSupport::await(CodexWebUsageFetcher(account).fetchUsage()); });
        EXPECT_EQ(error.kind(), Error::Kind::notSignedIn);
        EXPECT_EQ(error.agent(), QStringLiteral("ChatGPT"));
    }
    EXPECT_TRUE(server.requests().isEmpty());

    const QString account = keep(QStringLiteral("user-1"), cookies);
    // Rows without a usage answer have to stop at the session request. There, a missing or empty
    // token means that the sign-in has run out, a token of the wrong type is a decoding error, and
    // 401 and 403 are rejections. Rows with both answers get past the session with the token "t"
    // and fail on the usage request instead.
    const struct {
        Response session;
        std::optional<Response> usage;
        Error::Kind kind;
        const char* message;
    } cases[] = {
        {Response::json(200, "{}"), std::nullopt, Error::Kind::credentialsExpired, nullptr},
        {Response::json(200, R"({"accessToken": ""})"), std::nullopt, Error::Kind::credentialsExpired,
         nullptr},
        {Response::json(401, "{}"), std::nullopt, Error::Kind::unauthorized,
         "ChatGPT rejected the stored credentials."},
        {Response::json(403, "{}"), std::nullopt, Error::Kind::unauthorized, nullptr},
        {Response::json(200, R"({"accessToken": 5})"), std::nullopt, Error::Kind::decoding, nullptr},
        {Response::json(200, sessionAnswer(nullptr, "t")), Response::json(401, "{}"),
         Error::Kind::unauthorized, nullptr},
        {Response::json(200, sessionAnswer(nullptr, "t")), Response::json(500, "{}"), Error::Kind::http,
         nullptr},
        {Response::json(200, sessionAnswer(nullptr, "t")),
         Response::json(200, R"({"rate_limit": {"primary_window": {"used_percent": "12"}}})"),
         Error::Kind::decoding, nullptr},
    };
    for (const auto& c : cases) {
        server.enqueue(c.session);
        if (c.usage)
            server.enqueue(*c.usage);
        // The request log grows over all rows, so only the difference belongs to this one.
        const qsizetype before = server.requests().size();
        const Error error = failure([&] { TestSupport::await(CodexWebUsageFetcher(account).fetchUsage()); });
        EXPECT_EQ(error.kind(), c.kind);
        if (c.message) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QString::fromLatin1(c.message));
        }
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains(QStringLiteral("abc.def")));
        // Also proves that the row used up what it queued; a leftover answer would be served to
        // the next row and shift all that follow.
        EXPECT_EQ(server.requests().size() - before, c.usage ? 2 : 1);
    }
    // The header stays kept whatever the outcome.
    EXPECT_EQ(TestSupport::await(CodexWebSession::stored(account))->cookieHeader(), cookies);
}

TEST_F(WebSessionTest, Identities) {
    // The user id comes from the session if it has one, else from the claims, while account and
    // plan come from the claims alone. The e-mail comes from the session alone. The last row marks
    // the contrast to auth.json: neither user_id nor the profile e-mail is used here. When nothing
    // is known, the result is an identity with all parts empty, not a missing one.
    const struct {
        const char* name;
        QByteArray answer;
        Identity identity;
    } cases[] = {
        {"claims only", sessionAnswer(nullptr, claimsToken),
         Identity(QStringLiteral("user-claim"), QStringLiteral("acc-claim"), QStringLiteral("Plus"),
                  std::nullopt)},
        {"the session's id wins",
         sessionAnswer({{"id", "user-web"}, {"email", "web@example.com"}}, claimsToken),
         Identity(QStringLiteral("user-web"), QStringLiteral("acc-claim"), QStringLiteral("Plus"),
                  QStringLiteral("web@example.com"))},
        {"unreadable token", sessionAnswer({{"id", "user-web"}}, "not-a-token"),
         Identity(QStringLiteral("user-web"), std::nullopt, std::nullopt, std::nullopt)},
        {"nothing known", sessionAnswer(nullptr, "not-a-token"),
         Identity(std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
        {"no user_id fall-back, no profile",
         sessionAnswer(nullptr,
                       token({{"https://api.openai.com/auth", {{"user_id", "u"}, {"chatgpt_user_id", 3}}},
                              {"https://api.openai.com/profile", {{"email", "p@example.com"}}}})),
         Identity(std::nullopt, std::nullopt, std::nullopt, std::nullopt)},
    };
    for (const auto& c : cases) {
        server.enqueue(Response::json(200, c.answer));
        const auto [accessToken, identity] = authenticate();
        // An undecodable token only costs the identity its claims; it is still returned for use.
        EXPECT_FALSE(accessToken.isEmpty()) << c.name;
        EXPECT_EQ(identity, c.identity) << c.name;
    }
}
