/*
 * Checks the stored records of agent usage: accounts, their lanes, and the widget that lists the
 * accounts. The plain tests build an account in memory, feed it a snapshot through apply or an
 * error through applyFailure, and read back the stored values and the texts derived from them. The
 * StoreTest cases insert records into a context and save; where persistence matters they read
 * through a second context, so the values come from the database and not from the objects just
 * written. Lanes are inserted into the context first and then handed to apply, which ties them to
 * the account.
 */
#include "../model/StoreFixture.h"

#include "model/AgentUsage.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// The account is enabled, has order 0 and has neither a name nor a keychain account. The caller
// owns it: a test can use it on its own, or hand it to a context's insert and go on with the plain
// pointer that insert returns.
std::unique_ptr<AgentUsageWidgetAccount> makeAccount(AgentType type = AgentType::codex,
                                                     AgentUsageSource source = AgentUsageSource::web,
                                                     const QString& key = QStringLiteral("u1")) {
    return std::make_unique<AgentUsageWidgetAccount>(type, source, key, true, 0, std::nullopt, std::nullopt,
                                                     QDateTime::currentDateTimeUtc());
}

// The name serves twice, as the id and in upper case as the title, so lane("a", 50) has id "a" and
// title "A". There is no reset date.
AgentUsageLane lane(const char* name, double used, AgentUsageLane::Kind kind = AgentUsageLane::Kind::quota,
                    bool isSession = false) {
    const QString id = QString::fromLatin1(name);
    return AgentUsageLane{id, id.toUpper(), used, std::nullopt, kind, isSession};
}

// A fixed instant in whole seconds, so that dates can be compared for equality and offsets such as
// addSecs(60) are exact.
const QDateTime fetched = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

// Carries no labels and no spend, for tests that care only about lanes.
AgentUsageSnapshot snapshotWith(const QList<AgentUsageLane>& lanes = {}) {
    return {std::nullopt, std::nullopt, std::nullopt, lanes, std::nullopt, fetched};
}

} // namespace

TEST(AgentUsageAccountRecord, IdentifierAndInitialValues) {
    // An empty key still keeps the slash after the type.
    EXPECT_EQ(AgentUsageWidgetAccount::makeIdentifier(AgentType::codex, QString()), QStringLiteral("codex/"));
    EXPECT_EQ(AgentUsageWidgetAccount::makeIdentifier(AgentType::claude, QStringLiteral("u1__w1")),
              QStringLiteral("claude/u1__w1"));

    AgentUsageWidgetAccount account(AgentType::claude, AgentUsageSource::web, QStringLiteral("u1__w1"), true,
                                    4, QStringLiteral("  Work "), QStringLiteral("claude/u1__w1"), fetched);
    EXPECT_EQ(account.identifier(), QStringLiteral("claude/u1__w1"));
    EXPECT_EQ(account.typeRaw(), QStringLiteral("claude"));
    EXPECT_EQ(account.sourceRaw(), QStringLiteral("web"));
    EXPECT_EQ(account.accountKey(), QStringLiteral("u1__w1"));
    EXPECT_EQ(account.order(), 4);
    EXPECT_EQ(account.name(), QStringLiteral("  Work ")); // as given: only setName trims
    EXPECT_EQ(account.keychainAccount(), QStringLiteral("claude/u1__w1"));
    EXPECT_EQ(account.createdAt(), fetched);
    // Joined with ||, a single value that is already set fails the check: a new account has
    // neither been fetched nor failed, and has no attempt planned.
    EXPECT_FALSE(account.fetchedAt() || account.lastErrorKindRaw() || account.nextAttemptAt());
}

TEST(AgentUsageAccountRecord, SetNameTrimsAndBlankIsNone) {
    // Pairs of the name given and the name expected. Whitespace of any sort is cut at both ends,
    // and blank, empty and missing names all end as no name.
    const std::vector<std::pair<std::optional<QString>, std::optional<QString>>> cases = {
        {QStringLiteral(" \n Work\t\n "), QStringLiteral("Work")},
        {QStringLiteral("  \n "), std::nullopt},
        {QString(), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [given, stored] : cases) {
        auto account = makeAccount();
        // The old name matters for the last three cases: without it, an account whose setter
        // ignored blank input would also read as having no name.
        account->setName(QStringLiteral("old"));
        account->setName(given);
        EXPECT_EQ(account->name(), stored) << given.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST(AgentUsageAccountRecord, ApplyKeepsLabelsOnEmptyOnesAndClearsSpendAndError) {
    auto account = makeAccount();
    // The first snapshot fills every label and the spend, so that the second has something to keep
    // or to clear.
    account->apply({QStringLiteral("me@x"),
                    QStringLiteral("Pro"),
                    QStringLiteral("Acme"),
                    {},
                    AgentUsageSpend{12.5, 50, QStringLiteral("USD")},
                    fetched},
                   {});
    ASSERT_EQ(account->spend(), (AgentUsageSpend{12.5, 50, QStringLiteral("USD")}));
    // The failure must leave something for the next successful apply to clear, and the planned
    // attempt something for it to leave alone.
    account->applyFailure(AgentUsageError::http(503));
    account->setNextAttemptAt(fetched.addSecs(300));

    // The two ways of saying "no label" are both tried: an empty account label and a missing plan
    // leave "me@x" and "Pro" in place, while "Beta" replaces "Acme". The missing spend is treated
    // differently and wipes the old one.
    account->apply({QString(), std::nullopt, QStringLiteral("Beta"), {}, std::nullopt, fetched.addSecs(60)},
                   {});
    EXPECT_EQ(account->accountLabel(), QStringLiteral("me@x"));
    EXPECT_EQ(account->planLabel(), QStringLiteral("Pro"));
    EXPECT_EQ(account->workspaceLabel(), QStringLiteral("Beta"));
    EXPECT_EQ(account->fetchedAt(), fetched.addSecs(60));
    // The parts of the spend are checked one by one, since a limit or currency must not outlive
    // the amount it belonged to.
    EXPECT_FALSE(account->spendUsed() || account->spendLimit() || account->spendCurrencyCode());
    EXPECT_FALSE(account->lastErrorKindRaw() || account->lastErrorDetail());
    EXPECT_EQ(account->nextAttemptAt(), fetched.addSecs(300)); // the store actor's to set
}

TEST(AgentUsageAccountRecord, ApplyFailureStoresKindAndDetailOnly) {
    // Each row has an error, the kind text and the detail expected. Only the HTTP status, the
    // decoding text and the transport text are kept as detail; the provider name "X" and the retry
    // date are not.
    const std::vector<std::tuple<AgentUsageError, QString, std::optional<QString>>> cases = {
        {AgentUsageError::notSignedIn(QStringLiteral("X")), QStringLiteral("notSignedIn"), std::nullopt},
        {AgentUsageError::credentialsExpired(QStringLiteral("X")), QStringLiteral("credentialsExpired"),
         std::nullopt},
        {AgentUsageError::unauthorized(QStringLiteral("X")), QStringLiteral("unauthorized"), std::nullopt},
        {AgentUsageError::rateLimited(fetched), QStringLiteral("rateLimited"), std::nullopt},
        {AgentUsageError::http(503), QStringLiteral("http"), QStringLiteral("503")},
        {AgentUsageError::invalidResponse(), QStringLiteral("invalidResponse"), std::nullopt},
        {AgentUsageError::decoding(QStringLiteral("bad key")), QStringLiteral("decoding"),
         QStringLiteral("bad key")},
        {AgentUsageError::transport(QStringLiteral("offline")), QStringLiteral("transport"),
         QStringLiteral("offline")},
    };
    for (const auto& [error, kind, detail] : cases) {
        auto account = makeAccount();
        account->apply({QStringLiteral("me"),
                        std::nullopt,
                        std::nullopt,
                        {},
                        AgentUsageSpend{1, std::nullopt, QStringLiteral("EUR")},
                        fetched},
                       {});
        // Leaves the detail "earlier" behind, so that kinds without a detail prove that they clear
        // the previous one: after rateLimited it must be none, not "earlier".
        account->applyFailure(AgentUsageError::transport(QStringLiteral("earlier")));
        account->applyFailure(error);
        EXPECT_EQ(account->lastErrorKindRaw(), kind);
        EXPECT_EQ(account->lastErrorDetail(), detail) << kind.toStdString();
        // What the last successful fetch brought survives a failure, so old figures can still be
        // shown beside the error.
        EXPECT_EQ(account->accountLabel(), QStringLiteral("me"));
        EXPECT_EQ(account->fetchedAt(), fetched);
        EXPECT_EQ(account->spend(), (AgentUsageSpend{1, std::nullopt, QStringLiteral("EUR")}));
    }
}

TEST(AgentUsageAccountRecord, LastErrorIsRebuiltWithTheProvider) {
    // The name passed in, "whatever", is lost on storing. lastError supplies one from type and
    // source instead: "ChatGPT" for Codex on the web, "Codex" for its CLI.
    auto web = makeAccount(AgentType::codex, AgentUsageSource::web);
    web->applyFailure(AgentUsageError::notSignedIn(QStringLiteral("whatever")));
    EXPECT_EQ(web->lastError(), AgentUsageError::notSignedIn(QStringLiteral("ChatGPT")));
    auto cli = makeAccount(AgentType::codex, AgentUsageSource::cli);
    cli->applyFailure(AgentUsageError::notSignedIn(QStringLiteral("whatever")));
    EXPECT_EQ(cli->lastError(), AgentUsageError::notSignedIn(QStringLiteral("Codex")));

    // A rate limit reads its retry date from the next attempt.
    cli->applyFailure(AgentUsageError::rateLimited(std::nullopt));
    // applyFailure stored no date for the rate limit, so the date in the rebuilt error can only
    // come from here.
    cli->setNextAttemptAt(fetched);
    EXPECT_EQ(cli->lastError(), AgentUsageError::rateLimited(fetched));
    // The sum is 503, which is stored as the text "503" and must come back as a number. The next
    // attempt is still set from the step before and has no part in an HTTP error.
    cli->applyFailure(AgentUsageError::http(429 + 74));
    EXPECT_EQ(cli->lastError(), AgentUsageError::http(503));
    EXPECT_EQ(makeAccount()->lastError(), std::nullopt);
}

TEST(AgentUsageAccountRecord, SpendSubtitleAndTitles) {
    auto account = makeAccount(AgentType::codex, AgentUsageSource::cli);
    // With no name and no label, the summary title falls back on the way of signing in, and the
    // display name on the agent.
    EXPECT_EQ(account->spend(), std::nullopt);
    EXPECT_EQ(account->accountSubtitle(), QString());
    EXPECT_EQ(account->summaryTitle(), QStringLiteral("CLI sign-in"));
    EXPECT_EQ(makeAccount(AgentType::claude, AgentUsageSource::web)->summaryTitle(),
              QStringLiteral("Web sign-in"));
    EXPECT_EQ(makeAccount(AgentType::codex, AgentUsageSource::manual)->summaryTitle(),
              QStringLiteral("Added token"));
    EXPECT_EQ(account->displayName(), QStringLiteral("Codex"));

    // A snapshot of empty labels must not produce a lone separator.
    account->apply({QString(), std::nullopt, std::nullopt, {}, std::nullopt, fetched}, {});
    EXPECT_EQ(account->accountSubtitle(), QString());
    account->apply({QStringLiteral("me@x"), std::nullopt, QStringLiteral("Acme"), {}, std::nullopt, fetched},
                   {});
    // The subtitle joins label and workspace with a middle dot, while the summary title takes the
    // label alone.
    EXPECT_EQ(account->accountSubtitle(), QStringLiteral("me@x \u00B7 Acme"));
    EXPECT_EQ(account->summaryTitle(), QStringLiteral("me@x"));
    // A name given by the user wins over the label in both titles.
    account->setName(QStringLiteral("Mine"));
    EXPECT_EQ(account->summaryTitle(), QStringLiteral("Mine"));
    EXPECT_EQ(account->displayName(), QStringLiteral("Mine"));
}

TEST(AgentUsageAccountRecord, NamesByKindAndSource) {
    // `agent` is the agent's own name and `web` the provider's name for a web sign-in; they differ
    // for Codex and Claude Code.
    struct Case {
        AgentType type;
        QString agent, icon, web;
    };
    const std::vector<Case> cases = {
        {AgentType::zorvan, QStringLiteral("Zorvan"), QStringLiteral("zorvan"), QStringLiteral("Zorvan")},
        {AgentType::codex, QStringLiteral("Codex"), QStringLiteral("AgentCodex"), QStringLiteral("ChatGPT")},
        {AgentType::claude, QStringLiteral("Claude Code"), QStringLiteral("AgentClaude"),
         QStringLiteral("Claude")},
        {AgentType::pi, QStringLiteral("Pi"), QStringLiteral("AgentPi"), QStringLiteral("Pi")},
        {AgentType::cursor, QStringLiteral("Cursor"), QStringLiteral("AgentCursor"),
         QStringLiteral("Cursor")},
    };
    for (const Case& c : cases) {
        auto web = makeAccount(c.type, AgentUsageSource::web);
        EXPECT_EQ(web->agentDisplayName(), c.agent);
        EXPECT_EQ(web->agentIconName(), c.icon);
        EXPECT_EQ(web->providerDisplayName(), c.web);
        // Without a web sign-in the provider goes by the agent's name: Claude Code is "Claude" on
        // the web but "Claude Code" for the CLI.
        EXPECT_EQ(makeAccount(c.type, AgentUsageSource::cli)->providerDisplayName(), c.agent);
    }
}

TEST_F(StoreTest, UnknownKindAndSourceTextsShowAsThemselves) {
    auto context = persistence->makeContext();
    context->insert(makeAccount());
    context->save();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath()).constData(), &db), SQLITE_OK);
    // Written with plain SQL because the record's constructor takes enums and so cannot produce an
    // unknown text. 'Web' and 'Http' differ from the known values only in their capital, which
    // shows that the match is case-sensitive.
    sqlite3_exec(db,
                 "UPDATE agent_usage_widget_accounts SET type_raw = 'gemini', source_raw = 'Web', "
                 "last_error_kind_raw = 'Http', last_error_detail = '503'",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);

    // A new context reads the changed row; the first one still holds the account as it was
    // inserted.
    auto fresh = persistence->makeContext();
    auto accounts = fresh->fetch<AgentUsageWidgetAccount>();
    ASSERT_EQ(accounts.size(), 1u);
    const AgentUsageWidgetAccount* account = accounts[0];
    // 'Web' is not recognised as a source, so the title is not "Web sign-in" but the raw type
    // text.
    EXPECT_EQ(account->summaryTitle(), QStringLiteral("gemini"));
    EXPECT_EQ(account->agentDisplayName(), QStringLiteral("gemini"));
    EXPECT_EQ(account->displayName(), QStringLiteral("gemini"));
    EXPECT_EQ(account->agentIconName(), QStringLiteral("terminal"));
    EXPECT_EQ(account->providerDisplayName(), QStringLiteral("gemini"));
    // The detail "503" alone is not enough: with a kind that is not recognised, no error is
    // rebuilt.
    EXPECT_EQ(account->lastError(), std::nullopt);
}

// The main gauge and the session gauge, over stored lanes.
TEST_F(StoreTest, HeadlineAndSessionLanes) {
    using Kind = AgentUsageLane::Kind;
    // `what` names the case in failure messages and is also the key of its account.
    struct Case {
        const char* what;
        std::vector<AgentUsageLane> lanes;
        std::optional<qsizetype> headline; // index into lanes
    };
    // Ordinary quotas come before sessions and budgets, however full those are: weekly at 40 beats
    // a session at 90 and a budget at 95. Where only budgets or only sessions exist, the fullest
    // wins, 70 over 30. Of two equal quotas the first is taken.
    const std::vector<Case> cases = {
        {"session beside weekly", {lane("session", 90, Kind::quota, true), lane("weekly", 40)}, 1},
        {"budget beside weekly", {lane("weekly", 40), lane("spend", 95, Kind::budget)}, 0},
        {"budgets only", {lane("a", 30, Kind::budget), lane("b", 70, Kind::budget)}, 1},
        {"sessions only", {lane("a", 30, Kind::quota, true), lane("b", 70, Kind::quota, true)}, 1},
        {"equal quotas", {lane("a", 50), lane("b", 50)}, 0},
        {"none", {}, std::nullopt},
    };
    auto context = persistence->makeContext();
    for (const Case& c : cases) {
        // The accounts of all cases share one store, so each gets a key of its own.
        auto* account =
            context->insert(makeAccount(AgentType::codex, AgentUsageSource::web, QString::fromUtf8(c.what)));
        std::vector<AgentUsageAccountLane*> lanes;
        // The size is read before the push, so the lanes get the orders 0, 1 and so on, matching
        // their index in the case.
        for (const AgentUsageLane& value : c.lanes)
            lanes.push_back(
                context->insert(std::make_unique<AgentUsageAccountLane>(value, qint64(lanes.size()))));
        account->apply(snapshotWith(QList<AgentUsageLane>(c.lanes.begin(), c.lanes.end())), lanes);
        context->save();
        // Compared as a pointer: the headline must be the very record inserted above, or null when
        // there are no lanes.
        AgentUsageAccountLane* expected = c.headline ? lanes[size_t(*c.headline)] : nullptr;
        EXPECT_EQ(account->headlineLane(), expected) << c.what;
    }

    // The session lane is the first by order, not by storage.
    auto* account = context->insert(makeAccount(AgentType::claude));
    // The lane with the higher order is inserted first and also handed over first, so neither
    // sequence can give the right answer by chance.
    auto* later =
        context->insert(std::make_unique<AgentUsageAccountLane>(lane("a", 10, Kind::quota, true), 2));
    auto* earlier =
        context->insert(std::make_unique<AgentUsageAccountLane>(lane("b", 10, Kind::quota, true), 1));
    auto* plain = context->insert(std::make_unique<AgentUsageAccountLane>(lane("c", 10), 0));
    // The snapshot lists no lanes, yet three are linked: the records in the second argument decide
    // what the account holds.
    account->apply(snapshotWith(), {later, earlier, plain});
    context->save();
    // `plain` has the lowest order, 0, but is no session, so order 1 is the answer.
    EXPECT_EQ(account->sessionLane(), earlier);
    EXPECT_EQ(account->sortedLanes(), (std::vector<AgentUsageAccountLane*>{plain, earlier, later}));
    EXPECT_EQ(makeAccount()->sessionLane(), nullptr);
}

TEST_F(StoreTest, LaneRecordInitAndUpdate) {
    auto context = persistence->makeContext();
    const QDateTime resets = fetched.addDays(1);
    auto* budget = context->insert(std::make_unique<AgentUsageAccountLane>(
        AgentUsageLane{QStringLiteral("spend"), QStringLiteral("Spend limit"), 12, resets,
                       AgentUsageLane::Kind::budget, false},
        3));
    EXPECT_EQ(budget->kindRaw(), QStringLiteral("budget"));
    EXPECT_EQ(budget->order(), 3);
    EXPECT_EQ(budget->resetsAt(), resets);
    EXPECT_EQ(budget->account(), nullptr); // until an account takes it

    auto* account = context->insert(makeAccount());
    // The lane is given its account only here, by apply, and not by being inserted into the same
    // context.
    account->apply(snapshotWith(), {budget});
    context->save();
    ASSERT_EQ(budget->account(), account);

    // Every value differs from the first ones, and the reset date is missing so that the old one
    // has to be cleared. The id "other" must be ignored: a lane keeps the id it was created with.
    budget->update(AgentUsageLane{QStringLiteral("other"), QStringLiteral("Weekly"), 55.5, std::nullopt,
                                  AgentUsageLane::Kind::quota, true},
                   0);
    context->save();
    auto fresh = persistence->makeContext();
    auto* stored = fresh->object<AgentUsageAccountLane>(budget->id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->laneID(), QStringLiteral("spend"));
    EXPECT_EQ(stored->title(), QStringLiteral("Weekly"));
    EXPECT_EQ(stored->usedPercent(), 55.5);
    EXPECT_EQ(stored->resetsAt(), std::nullopt);
    EXPECT_EQ(stored->kindRaw(), QStringLiteral("quota"));
    EXPECT_TRUE(stored->isSession());
    EXPECT_EQ(stored->order(), 0);
    ASSERT_TRUE(stored->account());
    // Ids are compared and not pointers, because the two accounts are objects of different
    // contexts.
    EXPECT_EQ(stored->account()->id(), account->id());
}

TEST_F(StoreTest, PlanUsageWidgetAndItsAccounts) {
    // The widget sets its creation time itself, so the test can only bracket it between two clock
    // readings.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto context = persistence->makeContext();
    auto* widget = context->insert(std::make_unique<AgentUsageWidget>(3));
    EXPECT_EQ(widget->kindString(), QStringLiteral("agentUsage"));
    EXPECT_EQ(widget->sidebarOrder(), 3);
    EXPECT_TRUE(widget->enabled());
    EXPECT_GE(widget->createdAt(), before);
    EXPECT_LE(widget->createdAt(), QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(widget->accounts().empty());

    // Inserted and linked ahead of the account with order 0, so that a sorted result cannot come
    // from insertion order.
    auto* second = context->insert(std::make_unique<AgentUsageWidgetAccount>(
        AgentType::claude, AgentUsageSource::web, QStringLiteral("b"), true, 1, std::nullopt, std::nullopt,
        fetched));
    auto* first = context->insert(std::make_unique<AgentUsageWidgetAccount>(
        AgentType::codex, AgentUsageSource::cli, QStringLiteral("a"), true, 0, std::nullopt, std::nullopt,
        fetched));
    auto* off = context->insert(std::make_unique<AgentUsageWidgetAccount>(
        AgentType::cursor, AgentUsageSource::web, QStringLiteral("c"), false, 2, std::nullopt, std::nullopt,
        fetched));
    widget->setAccounts({second, first, off});
    context->save();

    auto fresh = persistence->makeContext();
    // Fetched through the base type; the cast below shows that the stored kind brings back the
    // right subclass.
    auto widgets = fresh->fetch<SidebarWidget>();
    ASSERT_EQ(widgets.size(), 1u);
    auto* stored = dynamic_cast<AgentUsageWidget*>(widgets[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accounts().size(), 3u);
    // Sorted by order, 0 before 1, and without the disabled account, which accounts() still
    // counts.
    EXPECT_EQ(stored->enabledAccountIdentifiers(),
              (QStringList{QStringLiteral("codex/a"), QStringLiteral("claude/b")}));
    ASSERT_EQ(stored->enabledAccounts().size(), 2u);
    // The link can be followed from the account's side as well.
    EXPECT_EQ(stored->enabledAccounts()[0]->widgets(), std::vector<AgentUsageWidget*>{stored});

    for (AgentUsageWidgetAccount* account : stored->accounts())
        account->setEnabled(false);
    EXPECT_TRUE(stored->enabledAccounts().empty());
    EXPECT_TRUE(stored->enabledAccountIdentifiers().isEmpty());

    // Taking one out removes only the link.
    stored->setAccounts({stored->accounts()[0]});
    fresh->save();
    EXPECT_EQ(stored->accounts().size(), 1u);
    // The two accounts taken off the widget are still in the store.
    EXPECT_EQ(fresh->count<AgentUsageWidgetAccount>(), 3);
}
