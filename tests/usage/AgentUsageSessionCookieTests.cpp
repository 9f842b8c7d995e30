#include "LoopbackWebApi.h"
#include "TestSupport.h"

#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "usage/ClaudeWebSession.h"
#include "usage/CodexWebSession.h"
#include "usage/CodexWebUsageFetcher.h"
#include "usage/CursorWebSession.h"
#include "usage/CursorWebUsageFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

#include <gtest/gtest.h>

// A host behind a CDN sets cookies of its own on every answer (and may even
// rotate the session's): the requests of a stored session still carry
// exactly the stored header, and two accounts of one provider never send
// each other's.

namespace {

using Response = LocalHttpServer::Response;

// Every answer of `api` sets cookies, as a CDN in front of the host does.
void settingCookies(LoopbackWebApi& api) {
    for (Response& answer : api.routes)
        answer.headers = {{"Set-Cookie", "__cf_bm=cdn-1; Path=/"},
                          {"Set-Cookie", "WorkosCursorSessionToken=rotated; Path=/"}};
}

QStringList cookieHeaders(const LocalHttpServer& server) {
    QStringList result;
    for (const auto& request : server.requests())
        result.append(request.hasHeader("cookie") ? QString::fromUtf8(request.header("cookie"))
                                                  : QStringLiteral("<none>"));
    return result;
}

} // namespace

TEST(SessionCookie, UsageFetchAndAuthenticateSendTheStoredHeader) {
    LoopbackWebApi cursor(Endpoints::cursorWeb, QStringLiteral("WorkosCursorSessionToken=u1%3A%3Aa; x=1"),
                          QStringLiteral("cursor/cookie-tests"));
    cursor.route("usage-summary", 200, "{}");
    cursor.route("auth/me", 200, R"({"sub":"u1","email":"a@example.com"})");
    settingCookies(cursor);
    CursorWebUsageFetcher fetcher(cursor.keychainAccount);
    TestSupport::await(fetcher.fetchUsage());
    TestSupport::await(fetcher.fetchUsage());
    TestSupport::await(CursorWebSession(cursor.cookies).authenticate());
    EXPECT_EQ(cookieHeaders(cursor.server), QStringList(5, cursor.cookies));

    LoopbackWebApi claude(Endpoints::claudeWeb, QStringLiteral("sessionKey=sk-1"),
                          QStringLiteral("claude/cookie-tests"));
    claude.route("account", 200, R"({"uuid":"u1"})");
    claude.route("organizations", 200, R"([{"uuid":"org-1"}])");
    settingCookies(claude);
    TestSupport::await(ClaudeWebSession(claude.cookies).authenticate());
    TestSupport::await(ClaudeWebSession(claude.cookies).authenticate());
    EXPECT_EQ(cookieHeaders(claude.server), QStringList(4, claude.cookies));
}

TEST(SessionCookie, TwoAccountsOfOneProviderEachSendTheirOwn) {
    LoopbackWebApi cursor(Endpoints::cursorWeb, QStringLiteral("WorkosCursorSessionToken=first"),
                          QStringLiteral("cursor/cookie-first"));
    cursor.route("usage-summary", 200, "{}");
    cursor.route("auth/me", 200, "{}");
    settingCookies(cursor);
    const QString second = QStringLiteral("cursor/cookie-second");
    Keychain::setAgentUsageWebCookies(QStringLiteral("WorkosCursorSessionToken=second"), second);
    CursorWebUsageFetcher first(cursor.keychainAccount);
    CursorWebUsageFetcher other(second);
    TestSupport::await(first.fetchUsage());
    TestSupport::await(other.fetchUsage());
    TestSupport::await(first.fetchUsage());
    Keychain::removeAgentUsageWebCookies(second);
    const QString a = QStringLiteral("WorkosCursorSessionToken=first");
    const QString b = QStringLiteral("WorkosCursorSessionToken=second");
    EXPECT_EQ(cookieHeaders(cursor.server), (QStringList{a, a, b, b, a, a}));
}

// A caller's own manager, whose jar already holds cookies for the host, makes
// no difference either; and the bearer request of the ChatGPT fetch carries
// no cookie at all.
TEST(SessionCookie, AManagerWithAFullJarChangesNothing) {
    LoopbackWebApi chatgpt(Endpoints::chatgptWeb, QStringLiteral("__Secure-next-auth.session-token=abc"),
                           QStringLiteral("codex/cookie-tests"));
    chatgpt.route("auth/session", 200, R"({"user":{"id":"u1"},"accessToken":"tok"})");
    chatgpt.routes.insert("/backend-api/wham/usage", Response::json(200, "{}"));
    settingCookies(chatgpt);
    QNetworkAccessManager session;
    session.cookieJar()->setCookiesFromUrl(
        {QNetworkCookie("__Secure-next-auth.session-token", "stale"), QNetworkCookie("__cf_bm", "old")},
        chatgpt.server.url());
    const auto tokenAndIdentity = TestSupport::await(CodexWebSession(chatgpt.cookies).authenticate(&session));
    EXPECT_EQ(tokenAndIdentity.first, QStringLiteral("tok"));
    CodexWebUsageFetcher fetcher(chatgpt.keychainAccount, &session);
    TestSupport::await(fetcher.fetchUsage());
    EXPECT_EQ(cookieHeaders(chatgpt.server),
              (QStringList{chatgpt.cookies, chatgpt.cookies, QStringLiteral("<none>")}));
    // Nothing the host set was kept either.
    EXPECT_EQ(session.cookieJar()->cookiesForUrl(chatgpt.server.url()).size(), 2);
}
