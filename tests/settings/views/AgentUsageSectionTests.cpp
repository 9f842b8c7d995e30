/*
 * Checks the usage part of an agent's page: which kinds have it, which account it picks, how its
 * usage windows and errors are drawn, and when it asks the network. Accounts are put straight into
 * the context, with or without a reading, and the section finds its own by kind. It keeps
 * following the store, so tests change an account, save, and wait for the widgets to catch up. The
 * last test swaps the real endpoint for a local server and counts what reaches it.
 */
#include "LocalHttpServer.h"
#include "SettingsViewFixture.h"

#include "model/AgentUsage.h"
#include "settings/views/SettingsAgentDetailView.h"
#include "settings/views/SettingsAgentUsageSection.h"
#include "shell/views/ErrorCaption.h"
#include "sidebar/views/AgentUsageBar.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"

#include <QStandardPaths>
#include <QToolButton>

namespace {

class AgentUsageSectionTest : public SettingsViewFixture {
protected:
    AgentUsageWidgetAccount* addAccount(AgentType type, AgentUsageSource source, const QString& key,
                                        bool enabled, qint64 order, int created,
                                        const QList<AgentUsageLane>& lanes = {}, bool fetched = false) {
        // The created number goes through at() and decides between accounts of equal order, so
        // tests that care about the choice must vary it.
        auto* account = context().insert(std::make_unique<AgentUsageWidgetAccount>(
            type, source, key, enabled, order, std::nullopt, std::nullopt, at(created)));
        // Lanes imply a reading. Passing fetched with no lanes gives a reading without usage
        // windows, and leaving out both keeps the account as one that was never read.
        if (fetched || !lanes.isEmpty()) {
            // The lanes are needed twice: as stored objects numbered by position, and as plain
            // values inside the reading. Both lists are handed to apply() in the same order.
            std::vector<AgentUsageAccountLane*> stored;
            for (int i = 0; i < lanes.size(); ++i)
                stored.push_back(context().insert(std::make_unique<AgentUsageAccountLane>(lanes[i], i)));
            account->apply({QStringLiteral("me@x.org"), QStringLiteral("Pro"), std::nullopt, lanes,
                            std::nullopt, QDateTime::currentDateTimeUtc()},
                           stored);
        }
        context().save();
        return account;
    }
    // The title fills the first two fields alike. The used value is in percent, so 57.5 means
    // 57.5% and not a fraction.
    static AgentUsageLane lane(const char* title, double used) {
        return AgentUsageLane{QString::fromLatin1(title),
                              QString::fromLatin1(title),
                              used,
                              std::nullopt,
                              AgentUsageLane::Kind::quota,
                              false};
    }
    static QStringList percents(const QWidget& section) {
        QStringList out;
        // Each label is looked up inside its own row, because the name "percent" repeats from row
        // to row.
        for (QWidget* row : findAll(section, "agent.usage.lane"))
            out << find<QLabel>(*row, "percent")->text();
        return out;
    }
    static QString footer(const SettingsAgentUsageSection& section) { return section.footerText(); }
};

} // namespace

TEST_F(AgentUsageSectionTest, OnlyTheTrackedKindsHaveAUsageSectionBetweenModelsAndRemoval) {
    struct Case {
        AgentType type;
        bool usage;
    };
    for (const Case& test :
         {Case{AgentType::codex, true}, Case{AgentType::claude, true}, Case{AgentType::cursor, true},
          Case{AgentType::pi, false}, Case{AgentType::zorvan, false}}) {
        SCOPED_TRACE(AgentTypes::rawValue(test.type).toStdString());
        Agent* agent = addAgent(test.type, QStringLiteral("/opt/") + AgentTypes::rawValue(test.type));
        SettingsAgentDetailView page(persistence, agent->id());
        // Sized and shown so that the layout gives the sections real positions; the vertical
        // comparison below depends on them.
        page.resize(500, 1200);
        page.show();
        QWidget* usage = find(page, "agent.usage");
        // Asserts agreement with the table rather than presence, so a null pointer passes for Pi
        // and Zorvan, and the loop then moves on before using it.
        ASSERT_EQ(usage != nullptr, test.usage);
        if (!usage)
            continue;
        // Positions are mapped to the page, because a widget's own y counts from its parent and
        // sections may have different parents.
        const auto top = [&](const char* name) { return find(page, name)->mapTo(&page, QPoint()).y(); };
        EXPECT_LT(top("agent.models"), top("agent.usage"));
        EXPECT_LT(top("agent.usage"), top("agent.removal"));
    }
    // Written by SQL, as AgentType has no value for this kind.
    storeSql(
        "INSERT INTO agents (path, type_raw, enabled, created_at, \"order\") VALUES (NULL, 'foo', 1, 0, 0)");
    SettingsAgentDetailView foo(
        persistence,
        context().fetch<Agent>({QStringLiteral("type_raw = ?"), {QStringLiteral("foo")}})[0]->id());
    EXPECT_FALSE(find(foo, "agent.usage"));
}

TEST_F(AgentUsageSectionTest, ShowsTheFirstEnabledAccountOfTheKind) {
    // "later" loses by its order of 1, and "off" is passed over as disabled although it would sort
    // first. "newer" and "older" tie at order 0, so creation decides: 10 comes before 20 and
    // "older" is shown.
    addAccount(AgentType::codex, AgentUsageSource::web, QStringLiteral("later"), true, 1, 0);
    addAccount(AgentType::codex, AgentUsageSource::web, QStringLiteral("newer"), true, 0, 20);
    addAccount(AgentType::codex, AgentUsageSource::web, QStringLiteral("off"), false, 0, 0);
    auto* older = addAccount(AgentType::codex, AgentUsageSource::cli, QStringLiteral("older"), true, 0, 10);
    SettingsAgentUsageSection codex(persistence, AgentType::codex);
    EXPECT_EQ(codex.shownAccount(), older);
    EXPECT_EQ(footer(codex), QStringLiteral("Read from the Codex CLI's own sign-in on this computer."));
    EXPECT_EQ(find<QLabel>(codex, "agent.usage.placeholder")->text(),
              QStringLiteral("No usage windows reported."));

    // A disabled account counts as none: the section shows no account and asks for one to be
    // added, although a row for this kind exists.
    addAccount(AgentType::claude, AgentUsageSource::web, QStringLiteral("only"), false, 0, 0);
    SettingsAgentUsageSection claude(persistence, AgentType::claude);
    EXPECT_FALSE(claude.shownAccount());
    EXPECT_EQ(footer(claude),
              QStringLiteral("No account added for Claude Code. Add one in Settings › Widgets, "
                             "under the usage card."));
    EXPECT_EQ(find<QLabel>(claude, "agent.usage.placeholder")->text(),
              QStringLiteral("No usage windows reported."));

    addAccount(AgentType::cursor, AgentUsageSource::web, QStringLiteral("c"), true, 0, 0);
    SettingsAgentUsageSection cursor(persistence, AgentType::cursor);
    EXPECT_EQ(footer(cursor), QStringLiteral("Read from the sign-in you made inside Zorvan."));

    // The shown account is switched off elsewhere: the section follows.
    older->setEnabled(false);
    // The section is not told directly; it learns of the change from the saved store, which is why
    // the footer is polled.
    context().save();
    ASSERT_TRUE(waitFor([&] {
        return codex.footerText() == QStringLiteral("Read from the sign-in you made inside Zorvan.");
    }));
    // With "older" off, "newer" at order 0 comes before "later" at order 1. Both are web accounts,
    // so the footer alone could not tell them apart.
    EXPECT_EQ(codex.shownAccount()->accountKey(), QStringLiteral("newer"));
}

TEST_F(AgentUsageSectionTest, LanesThenTheFailureInRed) {
    auto* account = addAccount(AgentType::codex, AgentUsageSource::cli, QStringLiteral("me"), true, 0, 0,
                               {lane("Session", 0.4), lane("Weekly", 130), lane("Review", 57.5)});
    SettingsAgentUsageSection section(persistence, AgentType::codex);
    // The text is rounded and bounded: 0.4 is above zero but under one and reads "<1%", 130 is
    // capped at "100%", and 57.5 rounds up to "58%".
    EXPECT_EQ(percents(section),
              (QStringList{QStringLiteral("<1%"), QStringLiteral("100%"), QStringLiteral("58%")}));
    const QList<AgentUsageBar*> bars = section.findChildren<AgentUsageBar*>();
    ASSERT_EQ(bars.size(), 3);
    // The bar uses the exact share and not the rounded text: 0.4 / 100 = 0.004, while 130 / 100 is
    // held at 1.0.
    EXPECT_DOUBLE_EQ(bars[0]->headlineFraction(), 0.004);
    EXPECT_DOUBLE_EQ(bars[1]->headlineFraction(), 1.0);
    EXPECT_EQ(find<QLabel>(*find(section, "agent.usage.plan"), "value")->text(), QStringLiteral("Pro"));
    EXPECT_EQ(find<QLabel>(*find(section, "agent.usage.account"), "value")->text(),
              QStringLiteral("me@x.org"));
    // Now that the account has a reading, the footer gives its time instead of naming where the
    // figures come from.
    EXPECT_TRUE(footer(section).startsWith(QStringLiteral("Updated ")));
    EXPECT_FALSE(find(section, "agent.usage.error"));

    // The failure is laid over an existing reading. The lanes from that reading stay, and the
    // position check at the end needs at least one of them.
    account->applyFailure(AgentUsageError::rateLimited(std::nullopt));
    context().save();
    ASSERT_TRUE(waitFor([&] { return find(section, "agent.usage.error") != nullptr; }));
    auto* error = find<ErrorCaption>(section, "agent.usage.error");
    EXPECT_EQ(error->error(), QStringLiteral("Rate limited. Try again shortly."));
    EXPECT_FALSE(find(section, "agent.usage.placeholder"));
    // Below the lanes.
    EXPECT_GT(error->mapTo(&section, QPoint()).y() + 1,
              findAll(section, "agent.usage.lane").last()->mapTo(&section, QPoint()).y());
}

// The Codex CLI's sign-in in the fixture's CODEX_HOME; its usage endpoint a
// stand-in that counts requests.
TEST_F(AgentUsageSectionTest, TheButtonForcesARefreshThatOpeningDoesNot) {
    // Makes QStandardPaths hand out test locations in place of the user's own.
    QStandardPaths::setTestModeEnabled(true);
    QFile auth(dir.filePath(QStringLiteral("codex/auth.json")));
    // QFile creates the file but not its directory, so the codex folder must already be there; the
    // assertion stops the test if it is not.
    ASSERT_TRUE(auth.open(QIODevice::WriteOnly));
    auth.write(R"({"tokens": {"access_token": "opaque"}})");
    auth.close();
    LocalHttpServer server;
    int requests = 0;
    // The reply carries a plan and no usage windows, which is enough here, as the test looks at
    // the number of requests and not at figures.
    server.setHandler([&](const LocalHttpServer::Request&) {
        ++requests;
        return LocalHttpServer::Response::json(200, R"({"plan_type": "plus"})");
    });
    // Set before the section is built, so that no request can go to the real service.
    AppSettings().setValue(QLatin1String(Endpoints::chatgptWeb), server.url().toString());

    auto* account =
        addAccount(AgentType::codex, AgentUsageSource::cli, QStringLiteral("me"), true, 0, 0, {}, true);
    // The next attempt is put 3600 seconds, one hour, ahead, so a refresh that respects the
    // schedule has nothing to do during this test.
    account->setNextAttemptAt(QDateTime::currentDateTimeUtc().addSecs(3600));
    context().save();
    SettingsAgentUsageSection section(persistence, AgentType::codex);
    section.show();
    // That nothing happens cannot be polled for, so the section gets a fixed 300 ms in which a
    // wrongly started request would arrive.
    QTest::qWait(300);
    EXPECT_EQ(requests, 0); // not due

    find<QToolButton>(section, "agent.usage.refresh")->click();
    // The flag is up as soon as click() returns, so the wait below cannot end before the refresh
    // has begun.
    EXPECT_TRUE(section.isRefreshing());
    ASSERT_TRUE(waitFor([&] { return !section.isRefreshing(); }));
    // Exactly one: the click ignored the hour still to run and did not set off a second request.
    EXPECT_EQ(requests, 1);
    // Removes the override, so later tests are not pointed at a server that ends with this one.
    AppSettings().remove(QLatin1String(Endpoints::chatgptWeb));
}
