#include "SettingsViewFixture.h"

#include "LocalHttpServer.h"
#include "ScopedEnv.h"
#include "model/AgentUsageWidgetAccount.h"
#include "settings/views/AgentUsageWebSignInSheet.h"
#include "settings/views/AgentUsageWebViewLoader.h"
#include "settings/views/SettingsAddAgentUsageAccountSection.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QFile>
#include <QOpenGLContext>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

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

// A page that sets a new cookie every few milliseconds for as long as it is
// open, so cookies are on their way whenever the view is destroyed.
const QByteArray cookieStorm =
    "<html><body><script>let n = 0; setInterval(() => { document.cookie = "
    "'WorkosCursorSessionToken=t' + (n++) + '; path=/'; }, 3);</script></body></html>";

// Runs the test of that name again in a child process whose browser engine
// runs without its sandbox (tests run as root) and resolves `signin.test` to
// loopback.
void runInChild(const char* test) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORVAN_TEST_WEB_VIEW"), QStringLiteral("1"));
    env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
               QStringLiteral("--no-sandbox \"--host-resolver-rules=MAP signin.test 127.0.0.1\""));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QLatin1String(test)});
    ASSERT_TRUE(child.waitForFinished(300000));
    EXPECT_TRUE(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << (child.exitStatus() == QProcess::CrashExit ? "crashed with signal " : "exit code ")
        << child.exitCode() << "\n"
        << child.readAll().toStdString();
}

bool inChild() {
    return qEnvironmentVariableIsSet("ZORVAN_TEST_WEB_VIEW");
}

} // namespace

// The real web view from the module, in a child process of its own that,
// as the application, asked Qt for no shared OpenGL context at its start: the
// module makes it when the page opens. The cookie domain is a host name as it
// is for real providers.
TEST(AgentUsageWebView, SessionCookieReachesAuthenticate) {
    if (!inChild())
        return runInChild("AgentUsageWebView.SessionCookieReachesAuthenticate");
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
    EXPECT_FALSE(QOpenGLContext::globalShareContext());
    AgentUsageWebSignInSheet sheet(
        signIn, [&](QList<AgentUsageAccountIdentity>, QString header) { signedIn = header; });
    EXPECT_TRUE(QOpenGLContext::globalShareContext());
    sheet.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return signedIn.has_value(); }, 60000))
        << "checked: " << checked.join(" | ").toStdString() << "; requests: " << server.requests().size();
    EXPECT_EQ(*signedIn, QStringLiteral("session=abc123; visitor=1"));
    EXPECT_FALSE(sheet.isVisible());
    bool sawUserAgent = false;
    for (const auto& request : server.requests())
        sawUserAgent = sawUserAgent || request.header("user-agent") == "ZorvanTestBrowser/1.0";
    EXPECT_TRUE(sawUserAgent);
}

// Destroyed right after a cookie arrived, with more on their way, again and
// again: the view ends its page and profile before anything of it goes.
TEST(AgentUsageWebView, DestroyedWhileCookiesArrive) {
    if (!inChild())
        return runInChild("AgentUsageWebView.DestroyedWhileCookiesArrive");
    LocalHttpServer server;
    server.setHandler(
        [](const LocalHttpServer::Request&) { return Response::text(200, cookieStorm, "text/html"); });
    const AgentUsageWebViewLoader::Loaded loaded = AgentUsageWebViewLoader::plugin();
    ASSERT_TRUE(std::holds_alternative<AgentUsageWebViewPlugin*>(loaded))
        << std::get<QString>(loaded).toStdString();
    AgentUsageWebViewPlugin* module = std::get<AgentUsageWebViewPlugin*>(loaded);
    for (int round = 0; round < 30; ++round) {
        QPointer<QWidget> view;
        int reads = 0;
        view = module->createWebView(
            server.url(QStringLiteral("/")), QStringLiteral("ZorvanTestBrowser/1.0"),
            [&](const QList<QNetworkCookie>& cookies) {
                if (cookies.isEmpty() || ++reads > 1)
                    return;
                view->deleteLater();
            },
            nullptr);
        view->resize(400, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.isNull(); }, 60000)) << "round " << round;
    }
}

// The whole sign-in, as a user makes it, again and again: the Cursor row's
// sheet with the real page, whose cookies keep changing while the sheet
// closes on the first session that proves. Every session kept in the keychain
// belongs to an account.
class WebSignInModule : public SettingsViewFixture {};

TEST_F(WebSignInModule, EverySessionKeptHasItsAccount) {
    if (!inChild())
        return runInChild("WebSignInModule.EverySessionKeptHasItsAccount");
    LocalHttpServer server;
    int round = 0;
    server.setHandler([&round](const LocalHttpServer::Request& request) {
        if (request.target == "/api/auth/me")
            return Response::json(200, QStringLiteral(R"({"sub":"storm-%1"})").arg(round).toUtf8());
        return Response::text(200, cookieStorm, "text/html");
    });
    AppSettings().setValue(QLatin1String(Endpoints::cursorWeb), server.url().toString());
    SettingsAddAgentUsageAccountSection section(persistence);
    const int rounds = 20;
    for (; round < rounds; ++round) {
        section.start(AgentUsageAccountOption::cursorWeb);
        ASSERT_TRUE(section.sheet());
        ASSERT_TRUE(waitFor([&] { return !section.sheet(); }, 60000)) << "round " << round;
    }
    ASSERT_TRUE(
        waitFor([&] { return AgentUsageWidgetAccount::inListOrder(*fresh()).size() == size_t(rounds); }));
    for (int n = 0; n < rounds; ++n) {
        const QString account = QStringLiteral("cursor/storm-%1").arg(n);
        EXPECT_TRUE(Keychain::agentUsageWebCookies(account)) << account.toStdString();
        Keychain::removeAgentUsageWebCookies(account);
    }
    AppSettings().remove(QLatin1String(Endpoints::cursorWeb));
}

// Without its module the sheet says so in a sentence and shows no status.
TEST_F(WebSignInModule, MissingOrBrokenModuleIsSaid) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    AgentUsageWebViewLoader::setFoldersForTesting({folder.path()});
    const ScopedEnv noSandbox("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray("--no-sandbox"));
    AgentUsageWebSignIn signIn;
    signIn.title = QStringLiteral("Sign in to Test");
    {
        AgentUsageWebSignInSheet sheet(signIn, {});
        sheet.show();
        auto* notice = find<QLabel>(sheet, "usage.signIn.refused");
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->text(),
                  QStringLiteral("The sign-in page can't open: Zorvan's web sign-in module (") +
                      AgentUsageWebViewLoader::fileName() +
                      QStringLiteral(") is missing from this installation."));
        EXPECT_FALSE(find<QLabel>(sheet, "webSignInStatus")->isVisible());
        EXPECT_TRUE(log.contains(notice->text()));
    }
    QFile junk(QDir(folder.path()).filePath(AgentUsageWebViewLoader::fileName()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a module");
    junk.close();
    {
        AgentUsageWebSignInSheet sheet(signIn, {});
        auto* notice = find<QLabel>(sheet, "usage.signIn.refused");
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->text().startsWith(
            QStringLiteral("The sign-in page can't open: Zorvan's web sign-in module failed to load (")))
            << notice->text().toStdString();
    }
    AgentUsageWebViewLoader::setFoldersForTesting({});
}
