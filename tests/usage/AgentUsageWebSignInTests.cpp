#include "usage/AgentUsageAccountOption.h"
#include "usage/AgentUsageWeb.h"

#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "model/AgentUsageError.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QProcess>

#include <gtest/gtest.h>

using Option = AgentUsageAccountOption;
using Response = LocalHttpServer::Response;
namespace Options = AgentUsageAccountOptions;

namespace {

QString secretLookup(const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), Keychain::agentUsageWebService,
                QStringLiteral("account"), account});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

const char* const hostKeys[] = {Endpoints::chatgptWeb, Endpoints::claudeWeb, Endpoints::cursorWeb};

} // namespace

TEST(AgentUsageAccountOption, Table) {
    struct Row {
        const char* raw;
        const char* title;
        AgentType type;
        AgentUsageSource source;
        const char* icon;
        const char* detail;
        const char* button;
    };
    const QList<Row> rows = {
        {"codexCLI", "Codex CLI", AgentType::codex, AgentUsageSource::cli, "AgentCodex",
         "The sign-in the Codex CLI stores in its auth.json on this computer.", "Add"},
        {"codexWeb", "ChatGPT account", AgentType::codex, AgentUsageSource::web, "AgentCodex",
         "Sign in to ChatGPT in a window Zorvan opens. The session is kept in Zorvan's keychain and used "
         "only to "
         "read your usage.",
         "Sign In…"},
        {"claudeWeb", "Claude account", AgentType::claude, AgentUsageSource::web, "AgentClaude",
         "Sign in to Claude in a window Zorvan opens. The session is kept in Zorvan's keychain and used only "
         "to "
         "read your usage.",
         "Sign In…"},
        {"cursorWeb", "Cursor account", AgentType::cursor, AgentUsageSource::web, "AgentCursor",
         "Sign in to Cursor in a window Zorvan opens. The session is kept in Zorvan's keychain and used only "
         "to "
         "read your usage.",
         "Sign In…"},
    };
    ASSERT_EQ(Options::all.size(), size_t(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const Option option = Options::all[size_t(i)];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(Options::rawValue(option), QLatin1String(row.raw));
        EXPECT_EQ(Options::fromRaw(QLatin1String(row.raw)), option);
        EXPECT_EQ(Options::fromRaw(QString::fromLatin1(row.raw).toLower()), std::nullopt);
        EXPECT_EQ(Options::title(option), QLatin1String(row.title));
        EXPECT_EQ(Options::agentType(option), row.type);
        EXPECT_EQ(Options::source(option), row.source);
        EXPECT_EQ(Options::iconName(option), QLatin1String(row.icon));
        EXPECT_EQ(Options::detail(option), QString::fromUtf8(row.detail));
        EXPECT_EQ(Options::buttonTitle(option), QString::fromUtf8(row.button));
        EXPECT_EQ(Options::webSignIn(option).has_value(), row.source == AgentUsageSource::web);
    }
    EXPECT_EQ(Options::fromRaw(QString()), std::nullopt);
}

TEST(AgentUsageWebSignIn, PagesDomainsAndUserAgent) {
    for (const char* key : hostKeys)
        AppSettings().remove(QLatin1String(key));
    struct Row {
        Option option;
        const char* title;
        const char* url;
        const char* domain;
    };
    for (const Row& row :
         {Row{Option::codexWeb, "Sign in to ChatGPT", "https://chatgpt.com/", "chatgpt.com"},
          Row{Option::claudeWeb, "Sign in to Claude", "https://claude.ai/", "claude.ai"},
          Row{Option::cursorWeb, "Sign in to Cursor", "https://cursor.com/dashboard", "cursor.com"}}) {
        const auto signIn = Options::webSignIn(row.option);
        ASSERT_TRUE(signIn);
        EXPECT_EQ(signIn->title, QLatin1String(row.title));
        EXPECT_EQ(signIn->url, QUrl(QLatin1String(row.url)));
        EXPECT_EQ(signIn->cookieDomain, QLatin1String(row.domain));
        EXPECT_EQ(signIn->userAgent,
                  QStringLiteral("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/"
                                 "605.1.15 (KHTML, like Gecko) Version/18.3 Safari/605.1.15"));
        EXPECT_EQ(signIn->userAgent.size(), 117);
        EXPECT_TRUE(signIn->authenticate && signIn->store);
    }

    // The hosts are settings; the start page follows them.
    AppSettings().setValue(QLatin1String(Endpoints::cursorWeb), QStringLiteral("http://127.0.0.1:8123/"));
    const auto cursor = Options::webSignIn(Option::cursorWeb);
    EXPECT_EQ(cursor->url, QUrl(QStringLiteral("http://127.0.0.1:8123/dashboard")));
    EXPECT_EQ(cursor->cookieDomain, QStringLiteral("127.0.0.1"));
    AppSettings().remove(QLatin1String(Endpoints::cursorWeb));
}

class WebSignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* key : hostKeys)
            AppSettings().setValue(QLatin1String(key), server.url().toString());
        server.setHandler([this](const LocalHttpServer::Request& request) {
            const auto found = routes.constFind(request.target);
            return found == routes.constEnd() ? Response::json(404, "{}") : *found;
        });
    }
    void TearDown() override {
        for (const char* key : hostKeys)
            AppSettings().remove(QLatin1String(key));
        for (const char* account : {"claude/", "claude/u1__w1", "codex/k", "cursor/k"})
            Keychain::removeAgentUsageWebCookies(QLatin1String(account));
    }
    QList<AgentUsageAccountIdentity> authenticate(Option option, const QString& header) {
        return TestSupport::await(Options::webSignIn(option)->authenticate(header));
    }

    LocalHttpServer server;
    QHash<QByteArray, Response> routes;
};

TEST_F(WebSignInTest, AuthenticateReadsTheSessionsIdentities) {
    routes.insert(
        "/api/auth/session",
        Response::json(200, R"({"user":{"id":"user-1","email":"a@example.com"},"accessToken":"tok"})"));
    const auto chatgpt = authenticate(Option::codexWeb, QStringLiteral("s=1"));
    ASSERT_EQ(chatgpt.size(), 1);
    EXPECT_EQ(chatgpt[0].userID(), QStringLiteral("user-1"));
    EXPECT_EQ(chatgpt[0].email(), QStringLiteral("a@example.com"));
    EXPECT_EQ(server.requests().last().header("cookie"), "s=1");
    EXPECT_EQ(server.requests().last().header("user-agent"), AgentUsageWeb::browserUserAgent);

    routes.insert("/api/auth/me", Response::json(200, R"({"sub":"u-9","email":"c@example.com"})"));
    const auto cursor = authenticate(Option::cursorWeb, QStringLiteral("c=1"));
    ASSERT_EQ(cursor.size(), 1);
    EXPECT_EQ(cursor[0].email(), QStringLiteral("c@example.com"));

    // The sessions' errors come through unchanged.
    routes.insert("/api/account", Response::json(401, "{}"));
    try {
        authenticate(Option::claudeWeb, QStringLiteral("k=1"));
        ADD_FAILURE() << "a rejected session was accepted";
    } catch (const AgentUsageError& error) {
        EXPECT_EQ(error, AgentUsageError::unauthorized(QStringLiteral("Claude")));
    }
    routes.insert("/api/auth/session", Response::json(200, R"({"user":{"id":"user-1"}})"));
    try {
        authenticate(Option::codexWeb, QStringLiteral("s=1"));
        ADD_FAILURE() << "a session without a token was accepted";
    } catch (const AgentUsageError& error) {
        EXPECT_EQ(error.kind(), AgentUsageError::Kind::credentialsExpired);
    }
}

TEST_F(WebSignInTest, StoreKeepsTheHeaderUnderKindAndKey) {
    const auto claude = Options::webSignIn(Option::claudeWeb);
    claude->store(QStringLiteral("a=1; b=2"), QString());
    EXPECT_EQ(secretLookup(QStringLiteral("claude/")), QStringLiteral("a=1; b=2"));
    claude->store(QStringLiteral("a=3"), QString());
    EXPECT_EQ(secretLookup(QStringLiteral("claude/")), QStringLiteral("a=3"));
    claude->store(QStringLiteral("w=1"), QStringLiteral("u1__w1"));
    EXPECT_EQ(secretLookup(QStringLiteral("claude/u1__w1")), QStringLiteral("w=1"));

    Options::webSignIn(Option::codexWeb)->store(QStringLiteral("x=1"), QStringLiteral("k"));
    Options::webSignIn(Option::cursorWeb)->store(QStringLiteral("y=1"), QStringLiteral("k"));
    EXPECT_EQ(secretLookup(QStringLiteral("codex/k")), QStringLiteral("x=1"));
    EXPECT_EQ(secretLookup(QStringLiteral("cursor/k")), QStringLiteral("y=1"));
}
