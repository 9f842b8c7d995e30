#include "../model/StoreFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "integrations/Updater.h"
#include "model/AgentUsageAccountModelActor.h"
#include "support/AppSettings.h"
#include "support/Awaiters.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "usage/AgentUsageRefresher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

using TestSupport::await;
using Response = LocalHttpServer::Response;

namespace {

QByteArray fixture(const QString& name) {
    QFile file(TestSupport::testData(QStringLiteral("usage/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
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

    // The first sleep passes at once; the one after the pass holds the loop.
    int sleeps = 0;
    Awaiters::OneShot<> held;
    Updater updater({[] { return Updater::Duration(0); },
                     [&](Updater::Duration) -> QCoro::Task<> {
                         if (++sleeps > 1)
                             co_await held;
                     }});
    UpdaterActivity activity;
    updater.start(persistence, &activity);
    QElapsedTimer timer;
    timer.start();
    while (sleeps < 2 && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(sleeps, 2);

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
