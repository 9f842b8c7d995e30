#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "settings/views/AgentUsageWebSignInSheet.h"
#include "settings/views/AgentUsageWebView.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using Response = LocalHttpServer::Response;

namespace {

// A sign-in site on loopback: its page posts a form at once, and the answer
// to the post sets the session cookie.
void serveSignIn(LocalHttpServer& server) {
    server.setHandler([](const LocalHttpServer::Request& request) {
        if (request.method == "POST" && request.target == "/login") {
            Response answer = Response::text(200, "<html><body>signed in</body></html>", "text/html");
            answer.headers = {{"Set-Cookie", "session=abc123; Path=/; HttpOnly"}};
            return answer;
        }
        Response page =
            Response::text(200,
                           "<html><body><form method=post action=/login><input name=user value=ada>"
                           "</form><script>document.forms[0].submit()</script></body></html>",
                           "text/html");
        page.headers = {{"Set-Cookie", "visitor=1; Path=/"}};
        return page;
    });
}

} // namespace

// The real web view, in a child process of its own: Chromium there is told to
// run without its sandbox (as root) and to resolve the sign-in host to
// loopback, so the cookie domain is a host name as it is for real providers.
TEST(AgentUsageWebView, SessionCookieReachesAuthenticate) {
    if (qEnvironmentVariableIsSet("ZORVAN_TEST_WEB_VIEW")) {
        LocalHttpServer server;
        serveSignIn(server);
        QStringList checked;
        AgentUsageWebSignIn signIn;
        signIn.title = QStringLiteral("Sign in to Test");
        signIn.url = QUrl(QStringLiteral("http://signin.test:%1/").arg(server.port()));
        signIn.cookieDomain = QStringLiteral("signin.test");
        signIn.userAgent = QStringLiteral("ZorvanTestBrowser/1.0");
        signIn.authenticate = [&checked](QString header) -> QCoro::Task<QList<AgentUsageAccountIdentity>> {
            checked << header;
            if (!header.contains(QStringLiteral("session=abc123")))
                throw std::runtime_error("not yet");
            co_return QList<AgentUsageAccountIdentity>{
                AgentUsageAccountIdentity(QStringLiteral("u1"), std::nullopt, std::nullopt, std::nullopt)};
        };
        std::optional<QString> signedIn;
        AgentUsageWebSignInSheet sheet(
            signIn, [&](QList<AgentUsageAccountIdentity>, QString header) { signedIn = header; });
        sheet.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn.has_value(); }, 60000))
            << "checked: " << checked.join(" | ").toStdString() << "; requests: " << server.requests().size();
        EXPECT_EQ(*signedIn, QStringLiteral("session=abc123; visitor=1"));
        EXPECT_FALSE(sheet.isVisible());
        bool sawUserAgent = false;
        for (const auto& request : server.requests())
            sawUserAgent = sawUserAgent || request.header("user-agent") == "ZorvanTestBrowser/1.0";
        EXPECT_TRUE(sawUserAgent);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_TEST_WEB_VIEW"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
               QStringLiteral("--no-sandbox \"--host-resolver-rules=MAP signin.test 127.0.0.1\""));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AgentUsageWebView.SessionCookieReachesAuthenticate")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
