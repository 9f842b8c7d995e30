#include "../model/StoreFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "integrations/Updater.h"
#include "model/AgentUsageAccountModelActor.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "support/AppSettings.h"
#include "support/Awaiters.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageRefresher.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

using TestSupport::await;
using Response = LocalHttpServer::Response;

namespace {

QByteArray fixture(const QString& name) {
    QFile file(TestSupport::testData(QStringLiteral("usage/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Runs one pass of a background updater (the sleep after it holds its loop)
// until the pass and the usage refresh it started have both ended.
bool runOnePass(const std::shared_ptr<Persistence>& persistence) {
    int sleeps = 0;
    // The sleep after the pass ends once the updater is gone, and the loop with it.
    Awaiters::OneShot<> held;
    bool ended = false;
    {
        Updater updater({[] { return Updater::Duration(0); },
                         [&sleeps, held](Updater::Duration) -> QCoro::Task<> {
                             if (++sleeps > 1)
                                 co_await held;
                         }});
        UpdaterActivity activity;
        updater.start(persistence, &activity);
        ended = QTest::qWaitFor(
            [&] { return sleeps == 2 && !AgentUsageRefresher::shared().isRefreshingInBackground(); }, 30000);
    }
    held.resolve();
    QCoreApplication::sendPostedEvents();
    return ended;
}

// What the sqlite3 program prints for `sql` on the store file.
QString sqlite(const QString& path, const QString& sql) {
    QProcess tool;
    tool.start(QStringLiteral("sqlite3"), {path, sql});
    EXPECT_TRUE(tool.waitForFinished(30000));
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

} // namespace

// One pass of the background updater over a Claude and a Cursor account,
// their web APIs on loopback, as another program sees the store afterwards.
TEST_F(StoreTest, UpdaterPassRefreshesUsageAccounts) {
    LocalHttpServer server;
    QHash<QByteArray, Response> routes = {
        {"/api/organizations/org-chat/usage",
         Response::json(200, fixture(QStringLiteral("claude/usage.json")))},
        {"/api/account", Response::json(200, fixture(QStringLiteral("claude/account.json")))},
        {"/api/usage-summary", Response::json(200, fixture(QStringLiteral("cursor/usage-summary.json")))},
        {"/api/auth/me", Response::json(200, R"({"sub":"u-9","email":"c@example.com"})")},
    };
    server.setHandler([&](const LocalHttpServer::Request& request) {
        return routes.value(request.target, Response::json(404, "{}"));
    });
    AppSettings().setValue(QLatin1String(Endpoints::claudeWeb), server.url().toString());
    AppSettings().setValue(QLatin1String(Endpoints::cursorWeb), server.url().toString());
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    AgentUsageRefresher::setClockForTesting([now] { return now; });

    Keychain::setAgentUsageWebCookies(QStringLiteral("sessionKey=sk-1"),
                                      QStringLiteral("claude/user-1__org-chat"));
    Keychain::setAgentUsageWebCookies(QStringLiteral("WorkosCursorSessionToken=t"),
                                      QStringLiteral("cursor/u-9"));
    AgentUsageAccountModelActor accounts(persistence);
    ASSERT_TRUE(
        await(accounts.add(AgentType::claude, AgentUsageSource::web, QStringLiteral("user-1__org-chat"),
                           QStringLiteral("claude/user-1__org-chat"))));
    ASSERT_TRUE(await(accounts.add(AgentType::cursor, AgentUsageSource::web, QStringLiteral("u-9"),
                                   QStringLiteral("cursor/u-9"))));

    ASSERT_TRUE(runOnePass(persistence));

    const QString next = QString::number(now.addSecs(300).toMSecsSinceEpoch());
    EXPECT_EQ(sqlite(storePath(), QStringLiteral("SELECT identifier, account_label, plan_label, "
                                                 "coalesce(last_error_kind_raw, '-'), next_attempt_at "
                                                 "FROM agent_usage_widget_accounts ORDER BY \"order\"")),
              QStringLiteral("claude/user-1__org-chat|ada@example.com|Max 20x|-|") + next +
                  QStringLiteral("\ncursor/u-9|c@example.com|Pro|-|") + next);
    EXPECT_EQ(sqlite(storePath(),
                     QStringLiteral("SELECT a.identifier, count(l.id) FROM agent_usage_widget_accounts a "
                                    "JOIN agent_usage_account_lanes l ON l.account_id = a.id "
                                    "GROUP BY a.id ORDER BY a.\"order\"")),
              QStringLiteral("claude/user-1__org-chat|3\ncursor/u-9|3"));

    AgentUsageRefresher::setClockForTesting({});
    AppSettings().remove(QLatin1String(Endpoints::claudeWeb));
    AppSettings().remove(QLatin1String(Endpoints::cursorWeb));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("claude/user-1__org-chat"));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("cursor/u-9"));
}

// A usage account whose server trickles its answer holds nothing else of the
// pass: the GitHub sync runs while the fetch is under way, and the fetch ends
// at the request deadline with the time-out stored on the account.
TEST_F(StoreTest, SlowUsageAccountHoldsNothingElseOfThePass) {
    LocalHttpServer server;
    std::optional<bool> usageRunningDuringSync;
    server.setHandler([&](const LocalHttpServer::Request& request) {
        if (request.target == "/api/usage-summary") {
            Response trickle = Response::json(200, {});
            trickle.body = LocalHttpServer::split(QByteArray(400, ' '), {1}, 250);
            return trickle;
        }
        if (!usageRunningDuringSync)
            usageRunningDuringSync = AgentUsageRefresher::shared().isRefreshingInBackground();
        return Response::json(
            200, R"({"data":{"search":{"pageInfo":{"hasNextPage":false,"endCursor":null},"nodes":[]}}})");
    });
    AppSettings().setValue(QLatin1String(Endpoints::cursorWeb), server.url().toString());
    AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
    Keychain::setAgentUsageWebCookies(QStringLiteral("WorkosCursorSessionToken=t"),
                                      QStringLiteral("cursor/slow"));
    Keychain::setGithubToken(QStringLiteral("tok"), QStringLiteral("github.com"), QStringLiteral("octo"));
    AgentUsageAccountModelActor accounts(persistence);
    ASSERT_TRUE(await(accounts.add(AgentType::cursor, AgentUsageSource::web, QStringLiteral("slow"),
                                   QStringLiteral("cursor/slow"))));
    {
        auto context = persistence->makeContext();
        context->insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octo"),
                                                            GithubIntegrationSelectedContent::pulls));
        context->save();
    }
    AgentUsageHTTP::setDeadlineForTesting(std::chrono::milliseconds(4000));

    ASSERT_TRUE(runOnePass(persistence));
    EXPECT_EQ(usageRunningDuringSync, true);
    EXPECT_EQ(sqlite(storePath(), QStringLiteral("SELECT last_error_kind_raw, last_error_detail "
                                                 "FROM agent_usage_widget_accounts")),
              QStringLiteral("transport|The request timed out."));

    AgentUsageHTTP::setDeadlineForTesting(std::chrono::milliseconds(0));
    AppSettings().remove(QLatin1String(Endpoints::cursorWeb));
    AppSettings().remove(QLatin1String(Endpoints::githubAPI));
    Keychain::removeAgentUsageWebCookies(QStringLiteral("cursor/slow"));
    Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("octo"));
}
