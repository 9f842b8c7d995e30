/*
 * Tests the actor that adds, removes, reorders and updates usage accounts, against a real store
 * file and, for web sessions, the desktop keychain. Changes go through the actor, whose results
 * are awaited, and are then read back through a new context, so that an object held in memory
 * can't hide a missing save. Where rows or links must be gone from the file itself, a separate
 * SQLite connection counts them. Two tests leave this pattern: one builds a store of an older
 * schema by hand and opens it, the other runs itself again in a child process that has no
 * keychain.
 */
#include "../model/StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentUsage.h"
#include "model/AgentUsageAccountModelActor.h"
#include "model/Schema.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <sqlite3.h>

#include <map>

using TestSupport::await;

namespace {

// One number read from the store file by a connection of its own, as
// another program would see it.
qint64 scalar(const QString& path, const char* sql) {
    // -1 means no result. None of the counts or row ids compared here can equal it, so a failed
    // open still fails the caller's check.
    sqlite3* db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        else
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        // Has to come before the close, which SQLite refuses while a statement is open. After a
        // failed prepare the statement is null, which finalize accepts.
        sqlite3_finalize(statement);
    }
    // Also needed after a failed open, since SQLite normally hands back a handle even then.
    sqlite3_close(db);
    return value;
}

// Runs a whole script of statements separated by semicolons, stopping at the first that fails. The
// file is created if it does not exist, which the older-schema test relies on. The ASSERT leaves
// only this function: the calling test goes on.
void exec(const QString& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << (message ? message : "?") << " in " << sql;
        // SQLite allocated the message, so it has to be released with SQLite's own function.
        sqlite3_free(message);
    }
    sqlite3_close(db);
}

// The second text is the id in upper case, so "primary" comes with "PRIMARY". Tests name a kind
// only where it is not a quota.
AgentUsageLane lane(const char* id, double used, AgentUsageLane::Kind kind = AgentUsageLane::Kind::quota) {
    return AgentUsageLane{
        QString::fromLatin1(id), QString::fromLatin1(id).toUpper(), used, std::nullopt, kind, false};
}

// Label, plan and spend are fixed, and tests vary only the lanes and the time. Some tests compare
// stored accounts with these fixed values, so a change here has to be made there too.
AgentUsageSnapshot snapshot(const QList<AgentUsageLane>& lanes, const QDateTime& fetchedAt) {
    return {QStringLiteral("me@x"),
            QStringLiteral("Plus"),
            std::nullopt,
            lanes,
            AgentUsageSpend{3, std::nullopt, QStringLiteral("USD")},
            fetchedAt};
}

// Runs this test program again, with `variable` set, under no D-Bus session
// at all: the keychain then fails.
void runWithoutKeychain(const char* test, const QString& variable) {
    // The environment is changed for a child process only, so the other tests in this process keep
    // their working session bus.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(variable, QStringLiteral("1"));
    // No socket exists at this path, so connecting to the bus fails instead of reaching the user's
    // real session.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=/nonexistent/zorvan-bus"));
    child.setProcessEnvironment(env);
    // The filter keeps the child to one test. The name must match that test exactly: by default
    // gtest also exits with 0 when a filter matches nothing.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromLatin1(test)});
    ASSERT_TRUE(child.waitForFinished(60000));
    // gtest exits with a nonzero code when a check fails, so a failure in the child becomes one
    // here, with the child's output as its message.
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

// Asks a separate program, so the answer does not depend on the Keychain class under test. A
// missing item gives an empty string, and so does a tool that could not run; a test should
// therefore see a value here before it takes empty to mean deleted.
QString secretLookup(const QString& account) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("service"), Keychain::agentUsageWebService,
                QStringLiteral("account"), account});
    tool.waitForFinished(30000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace

// Every helper works through a new actor or a new context on the shared persistence, so what it
// sees is what earlier steps have saved.
class UsageAccountActorTest : public StoreTest {
protected:
    // An empty result does not mean that nothing was stored: an account whose type and source are
    // not served together is saved but gives no reference.
    std::optional<AgentUsageAccountRef> add(AgentType type, AgentUsageSource source, const char* key,
                                            std::optional<QString> keychainAccount = std::nullopt) {
        AgentUsageAccountModelActor actor(persistence);
        return await(actor.add(type, source, QString::fromLatin1(key), std::move(keychainAccount)));
    }
    // The stored account with this identifier, in a fresh context.
    AgentUsageWidgetAccount* stored(const QString& identifier) {
        // Replaces the context behind the previous result. Don't use a pointer from an earlier
        // call after this; copy the values needed first.
        reader = persistence->makeContext();
        for (AgentUsageWidgetAccount* account : reader->fetch<AgentUsageWidgetAccount>())
            if (account->identifier() == identifier)
                return account;
        return nullptr;
    }
    // Changes the stored account with this identifier.
    template <typename F> void change(const QString& identifier, F&& body) {
        // The object belongs to the context that stored() has just put in reader, so saving reader
        // writes the change.
        AgentUsageWidgetAccount* account = stored(identifier);
        ASSERT_TRUE(account);
        body(*account);
        reader->save();
    }
    // With force, accounts whose next attempt still lies ahead are listed too; disabled or
    // unserved ones stay out.
    QStringList dueIdentifiers(bool force) {
        AgentUsageAccountModelActor actor(persistence);
        QStringList ids;
        for (const AgentUsageAccountRef& ref : await(actor.dueAccounts(force)))
            ids << ref.id;
        return ids;
    }

    // Keeps the account last returned by stored() alive. Null until stored() or change() has run
    // once.
    std::unique_ptr<ModelContext> reader;
};

// Of four accounts, three are kept out for different reasons: a pair that is not served, a
// disabled account and an unknown type. Only codex/a can be due, and its next attempt is then
// moved across the present moment.
TEST_F(UsageAccountActorTest, DueAccountsAtTheBoundary) {
    EXPECT_TRUE(dueIdentifiers(false).isEmpty());
    const auto codex = add(AgentType::codex, AgentUsageSource::cli, "a");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->id, QStringLiteral("codex/a"));
    EXPECT_EQ(codex->type, AgentType::codex);
    EXPECT_EQ(codex->source, AgentUsageSource::cli);
    EXPECT_EQ(codex->accountKey, QStringLiteral("a"));
    EXPECT_TRUE(codex->modelID.isValid());
    EXPECT_EQ(stored(QStringLiteral("codex/a"))->order(), 0);
    EXPECT_TRUE(stored(QStringLiteral("codex/a"))->enabled());

    EXPECT_EQ(add(AgentType::claude, AgentUsageSource::cli, "b"), std::nullopt); // stored, never served
    ASSERT_TRUE(add(AgentType::cursor, AgentUsageSource::web, "c"));
    ASSERT_TRUE(add(AgentType::codex, AgentUsageSource::web, "d"));
    EXPECT_EQ(stored(QStringLiteral("claude/b"))->order(), 1);
    change(QStringLiteral("cursor/c"), [](AgentUsageWidgetAccount& account) { account.setEnabled(false); });
    // Written straight into the file. With a capital letter the text no longer counts as the codex
    // type, so the account drops out even when forced.
    exec(storePath(),
         "UPDATE agent_usage_widget_accounts SET type_raw = 'Codex' WHERE identifier = 'codex/d'");
    EXPECT_EQ(dueIdentifiers(false), QStringList{QStringLiteral("codex/a")});
    EXPECT_EQ(dueIdentifiers(true), QStringList{QStringLiteral("codex/a")});

    // Taken before the actor is asked, so this time has been reached when the actor compares it
    // with the clock, and the account is due.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    change(QStringLiteral("codex/a"),
           [&](AgentUsageWidgetAccount& account) { account.setNextAttemptAt(now); });
    EXPECT_EQ(dueIdentifiers(false), QStringList{QStringLiteral("codex/a")});
    // One second ahead is enough to hold the account back, unless the caller forces it.
    change(QStringLiteral("codex/a"),
           [&](AgentUsageWidgetAccount& account) { account.setNextAttemptAt(now.addSecs(1)); });
    EXPECT_TRUE(dueIdentifiers(false).isEmpty());
    EXPECT_EQ(dueIdentifiers(true), QStringList{QStringLiteral("codex/a")});
    AgentUsageAccountModelActor actor(persistence);
    EXPECT_EQ(await(actor.dueAccount(QStringLiteral("codex/a"), false)), std::nullopt);
    EXPECT_EQ(await(actor.dueAccount(QStringLiteral("codex/a"), true)), codex);

    // Never due, yet listed and removable.
    for (const QString& identifier : {QStringLiteral("claude/b"), QStringLiteral("codex/d")})
        await(actor.remove(stored(identifier)->id()));
    // This context was made before the last removal, yet the count must already leave that account
    // out: four added, two removed.
    EXPECT_EQ(reader->count<AgentUsageWidgetAccount>(), 2);
    // The accounts were numbered 0 to 3 as they were added, with cursor/c at 2. Removing claude/b
    // at 1 moves it down to 1; removing codex/d behind it changes nothing.
    EXPECT_EQ(stored(QStringLiteral("cursor/c"))->order(), 1);
}

TEST_F(UsageAccountActorTest, AddJoinsEveryWidgetAndAddingAgainSwitchesTheSignIn) {
    // Added while there are no widgets, so it joins none. That is why the widgets made next list
    // only the claude account.
    ASSERT_TRUE(add(AgentType::codex, AgentUsageSource::web, "k", QStringLiteral("codex/k")));
    auto context = persistence->makeContext();
    auto* first = context->insert(std::make_unique<AgentUsageWidget>(0));
    auto* second = context->insert(std::make_unique<AgentUsageWidget>(1));
    // The widgets have to be in the store before the next add, because the actor works in a
    // context of its own.
    context->save();
    ASSERT_TRUE(add(AgentType::claude, AgentUsageSource::web, "u1__w1", QStringLiteral("claude/u1__w1")));
    for (auto* widget : {first, second}) {
        auto* mine = context->object<AgentUsageWidget>(widget->id());
        EXPECT_EQ(mine->enabledAccountIdentifiers(), QStringList{QStringLiteral("claude/u1__w1")});
    }

    // Sets up state of both sorts. Switching the sign-in must keep the name, the disabled flag and
    // the last error, but clear the keychain item and the waiting time, which belonged to the old
    // sign-in.
    change(QStringLiteral("codex/k"), [](AgentUsageWidgetAccount& account) {
        account.setEnabled(false);
        account.setName(QStringLiteral("Work"));
        account.setNextAttemptAt(QDateTime::currentDateTimeUtc().addSecs(900));
        account.applyFailure(AgentUsageError::unauthorized(QStringLiteral("ChatGPT")));
    });
    TestSupport::LogCapture log;
    const auto switched = add(AgentType::codex, AgentUsageSource::cli, "k");
    ASSERT_TRUE(switched);
    EXPECT_EQ(switched->source, AgentUsageSource::cli);
    EXPECT_EQ(switched->name, QStringLiteral("Work"));
    EXPECT_TRUE(log.contains(QStringLiteral("usage account codex/k now reads its cli sign-in")));
    const AgentUsageWidgetAccount* account = stored(QStringLiteral("codex/k"));
    EXPECT_EQ(switched->modelID, account->id());
    EXPECT_EQ(account->sourceRaw(), QStringLiteral("cli"));
    EXPECT_EQ(account->keychainAccount(), std::nullopt);
    EXPECT_EQ(account->nextAttemptAt(), std::nullopt);
    EXPECT_EQ(account->order(), 0);
    EXPECT_FALSE(account->enabled());
    EXPECT_EQ(account->lastErrorKindRaw(), QStringLiteral("unauthorized"));
    // Still two accounts: adding a known type and key again changes the stored row and makes no
    // second one.
    EXPECT_EQ(reader->count<AgentUsageWidgetAccount>(), 2);

    // Switched to a pair nothing serves: stored, but no reference.
    EXPECT_EQ(add(AgentType::claude, AgentUsageSource::cli, "u1__w1"), std::nullopt);
    EXPECT_EQ(stored(QStringLiteral("claude/u1__w1"))->sourceRaw(), QStringLiteral("cli"));
}

TEST_F(UsageAccountActorTest, RemoveRenumbersAndReorderPlacesByPosition) {
    for (const char* key : {"a", "b", "c", "d"})
        add(AgentType::cursor, AgentUsageSource::web, key);
    AgentUsageAccountModelActor actor(persistence);
    TestSupport::LogCapture log;
    // a, b, c and d start as 0, 1, 2 and 3. Without b, the later two close the gap and become 1
    // and 2.
    await(actor.remove(stored(QStringLiteral("cursor/b"))->id()));
    EXPECT_TRUE(log.contains(QStringLiteral("stopped tracking usage account cursor/b")));
    // These accounts were added without a keychain item, so there is no session to clear.
    EXPECT_FALSE(log.contains(QStringLiteral("clearing the usage session")));
    // Gives the stored orders of a, c and d, in that sequence, as one string. Each is read through
    // a new context.
    const auto orders = [&] {
        QStringList list;
        for (const char* key : {"a", "c", "d"})
            list << QString::number(stored(QStringLiteral("cursor/") + QString::fromLatin1(key))->order());
        return list.join(QLatin1Char(' '));
    };
    EXPECT_EQ(orders(), QStringLiteral("0 1 2"));

    await(actor.remove(PersistentIdentifier{QStringLiteral("AgentUsageWidgetAccount"), 42}));
    EXPECT_TRUE(
        log.contains(QStringLiteral("removeUsageAccount called with unknown id AgentUsageWidgetAccount/42")));
    EXPECT_EQ(orders(), QStringLiteral("0 1 2"));

    // An identifier no account has keeps its place; accounts not named keep theirs.
    await(actor.reorder(
        {QStringLiteral("codex/none"), QStringLiteral("cursor/c"), QStringLiteral("cursor/a")}));
    // The unknown identifier uses up position 0, so c gets 1 and a gets 2. The unnamed d keeps its
    // 2, so two accounts now share a number.
    EXPECT_EQ(orders(), QStringLiteral("2 1 2"));
}

// Row ids show whether a lane was updated in place or replaced: a lane whose key comes back must
// keep its row, while its order follows the new snapshot.
TEST_F(UsageAccountActorTest, ApplyFetchedMatchesLanesByKey) {
    const auto ref = add(AgentType::codex, AgentUsageSource::cli, "a");
    ASSERT_TRUE(ref);
    AgentUsageAccountModelActor actor(persistence);
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    using Kind = AgentUsageLane::Kind;
    // Leaves an error on the account, so that the fetch after it has one to clear.
    await(actor.applyFailure(ref->modelID, AgentUsageError::http(500), t0));
    await(actor.applyFetched(
        ref->modelID,
        snapshot({lane("primary", 10), lane("secondary", 20), lane("spend", 5, Kind::budget)}, t0),
        t0.addSecs(300)));
    // Copies plain numbers out of the lanes, so the result stays usable after the next stored()
    // call replaces the context.
    const auto laneIDs = [&](const QString& identifier) {
        std::map<QString, std::pair<qint64, qint64>> byKey; // key -> row id, order
        for (const AgentUsageAccountLane* lane : stored(identifier)->lanes())
            byKey[lane->laneID()] = {lane->rowId(), lane->order()};
        return byKey;
    };
    AgentUsageWidgetAccount* account = stored(QStringLiteral("codex/a"));
    EXPECT_EQ(account->fetchedAt(), t0);
    EXPECT_EQ(account->nextAttemptAt(), t0.addSecs(300));
    EXPECT_EQ(account->planLabel(), QStringLiteral("Plus"));
    EXPECT_EQ(account->lastErrorKindRaw(), std::nullopt);
    const auto before = laneIDs(QStringLiteral("codex/a"));
    ASSERT_EQ(before.size(), 3u);
    // The order is the position in the snapshot, so the third lane gets 2.
    EXPECT_EQ(before.at(QStringLiteral("spend")).second, 2);

    // The spend lane is missing and the other two have changed places. The checks expect spend to
    // be deleted, secondary to keep its row with order 0, and primary to keep its row with order
    // 1.
    await(actor.applyFetched(ref->modelID,
                             snapshot({lane("secondary", 30), lane("primary", 40)}, t0.addSecs(60)),
                             t0.addSecs(360)));
    const auto after = laneIDs(QStringLiteral("codex/a"));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at(QStringLiteral("secondary")),
              std::make_pair(before.at(QStringLiteral("secondary")).first, qint64(0)));
    EXPECT_EQ(after.at(QStringLiteral("primary")),
              std::make_pair(before.at(QStringLiteral("primary")).first, qint64(1)));
    // The headline comes from primary at 40, although secondary at 30 is now first in order.
    EXPECT_EQ(stored(QStringLiteral("codex/a"))->headlineLane()->usedPercent(), 40);

    // A key reported twice: the stored lane takes the first, a new one the
    // second. Next time the later of the two is kept, the other deleted.
    await(actor.applyFetched(ref->modelID, snapshot({lane("primary", 1), lane("primary", 2)}, t0), t0));
    // Row ids in lane order: first the row primary has had from the start, then the one made for
    // the repeated key. The secondary lane was not reported and is gone.
    std::vector<qint64> twins;
    for (const AgentUsageAccountLane* lane : stored(QStringLiteral("codex/a"))->sortedLanes())
        twins.push_back(lane->rowId());
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins[0], before.at(QStringLiteral("primary")).first);
    await(actor.applyFetched(ref->modelID, snapshot({lane("primary", 3)}, t0), t0));
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_account_lanes"), 1);
    // A lane that was only detached from its account would still be in the table with no account
    // id, and would show up here.
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_account_lanes WHERE account_id IS NULL"),
              0);
    // Just one row is left, so this query returns the id of the surviving lane, the later twin.
    EXPECT_EQ(scalar(storePath(), "SELECT id FROM agent_usage_account_lanes"), twins[1]);

    // A snapshot without lanes is a valid result and clears the stored ones; it is not taken as
    // "no change".
    await(actor.applyFetched(ref->modelID, snapshot({}, t0), t0));
    EXPECT_TRUE(stored(QStringLiteral("codex/a"))->lanes().empty());
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_account_lanes"), 0);

    // An account that is gone: nothing happens.
    await(actor.applyFetched(PersistentIdentifier{QStringLiteral("AgentUsageWidgetAccount"), 99},
                             snapshot({}, t0), t0));
    await(actor.applyFailure(PersistentIdentifier{QStringLiteral("AgentUsageWidgetAccount"), 99},
                             AgentUsageError::invalidResponse(), t0));
}

TEST_F(UsageAccountActorTest, ApplyFailureChangesOnlyTheErrorAndTheNextAttempt) {
    const auto ref = add(AgentType::claude, AgentUsageSource::web, "u");
    AgentUsageAccountModelActor actor(persistence);
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    await(actor.applyFetched(ref->modelID, snapshot({lane("five_hour", 12)}, t0), t0));
    // Kept as a number, so it can be compared after stored() has replaced the context this lane
    // came from.
    const qint64 laneRow = stored(QStringLiteral("claude/u"))->lanes().at(0)->rowId();

    await(actor.applyFailure(ref->modelID, AgentUsageError::decoding(QStringLiteral("no key")),
                             t0.addSecs(300)));
    const AgentUsageWidgetAccount* account = stored(QStringLiteral("claude/u"));
    EXPECT_EQ(account->lastErrorKindRaw(), QStringLiteral("decoding"));
    EXPECT_EQ(account->lastErrorDetail(), QStringLiteral("no key"));
    EXPECT_EQ(account->nextAttemptAt(), t0.addSecs(300));
    // Still the time of the last successful fetch, so the figures kept from it don't look newer
    // than they are.
    EXPECT_EQ(account->fetchedAt(), t0);
    EXPECT_EQ(account->accountLabel(), QStringLiteral("me@x"));
    EXPECT_EQ(account->spend(), (AgentUsageSpend{3, std::nullopt, QStringLiteral("USD")}));
    ASSERT_EQ(account->lanes().size(), 1u);
    EXPECT_EQ(account->lanes()[0]->rowId(), laneRow);
    EXPECT_EQ(account->lanes()[0]->usedPercent(), 12);
}

// Delete rules as the store file holds them.
TEST_F(UsageAccountActorTest, DeletingAccountsAndWidgetsOnTheStoreFile) {
    // The widgets are saved before the accounts are added, so each add links its account to both.
    // Two accounts in two widgets make the four links counted below.
    auto context = persistence->makeContext();
    auto* first = context->insert(std::make_unique<AgentUsageWidget>(0));
    auto* second = context->insert(std::make_unique<AgentUsageWidget>(1));
    context->save();
    const auto gone = add(AgentType::codex, AgentUsageSource::cli, "gone");
    const auto kept = add(AgentType::cursor, AgentUsageSource::web, "kept");
    AgentUsageAccountModelActor actor(persistence);
    const QDateTime t0 = QDateTime::currentDateTimeUtc();
    await(actor.applyFetched(gone->modelID, snapshot({lane("a", 1), lane("b", 2)}, t0), t0));
    await(actor.applyFetched(kept->modelID, snapshot({lane("a", 1), lane("b", 2)}, t0), t0));
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_widget_account_links"), 4);

    await(actor.remove(gone->modelID));
    // Removing an account takes its two lanes and two links along: lanes drop from four to two and
    // links from four to two, while both widgets stay.
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_account_lanes"), 2);
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM sidebar_widgets"), 2);
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_widget_account_links"), 2);

    // Deleting a widget goes the other way: only its link disappears. The account and its lanes
    // stay, since the other widget still shows them.
    context->remove(context->object<AgentUsageWidget>(first->id()));
    context->save();
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_widget_accounts"), 1);
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_account_lanes"), 2);
    EXPECT_EQ(scalar(storePath(), "SELECT count(*) FROM agent_usage_widget_account_links"), 1);
    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->object<AgentUsageWidget>(second->id())->enabledAccountIdentifiers(),
              QStringList{QStringLiteral("cursor/kept")});
}

// A store written before accounts had their attributes, with an account in
// each of two widgets and one in none.
TEST_F(StoreTest, UsageAccountsOfThePreviousSchemaKeepTheirLanesAndWidgets) {
    // Lets go of the fixture's own store, as this test opens a different file through the same
    // member.
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("old/default.store"));
    QDir().mkpath(dir.filePath(QStringLiteral("old")));
    // Builds the older schema from the real migrations, stopping before version 6. Each is
    // followed by its version number, so the file ends up marked with the last one that ran, and
    // setup has the rest still to do.
    std::string sql;
    for (const Schema::Migration& migration : Schema::migrations())
        if (migration.version < 6)
            sql += std::string(migration.sql) +
                   ";PRAGMA user_version = " + std::to_string(migration.version) + ";";
    // Account 7 has two lanes and sits in widget 1, account 8 has one lane and sits in widget 2,
    // and account 9 has neither.
    exec(path, sql + R"sql(
INSERT INTO sidebar_widgets (id, kind, enabled, sidebar_order, created_at, kind_string) VALUES
  (1, 'AgentUsageWidget', 1, 0, 0, 'agentUsage'), (2, 'AgentUsageWidget', 1, 1, 0, 'agentUsage');
INSERT INTO agent_usage_widget_accounts (id, identifier, widget_id) VALUES
  (7, 'codex/u1__w1', 1), (8, 'claude/me', 2), (9, 'odd', NULL);
INSERT INTO agent_usage_account_lanes (id, account_id) VALUES (20, 7), (21, 7), (22, 8);
)sql");

    persistence = Persistence::setup(path);
    auto context = persistence->makeContext();
    // Sorted by id, so positions 0, 1 and 2 are accounts 7, 8 and 9.
    auto accounts = context->fetch<AgentUsageWidgetAccount>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0]->identifier(), QStringLiteral("codex/u1__w1"));
    EXPECT_EQ(accounts[0]->typeRaw(), QStringLiteral("codex"));
    // Type and key come from splitting the old identifier at the slash. "odd" has none, so all of
    // it becomes the type and the key stays empty.
    EXPECT_EQ(accounts[0]->accountKey(), QStringLiteral("u1__w1"));
    EXPECT_TRUE(accounts[0]->enabled());
    EXPECT_EQ(accounts[2]->typeRaw(), QStringLiteral("odd"));
    EXPECT_EQ(accounts[2]->accountKey(), QString());
    EXPECT_EQ(accounts[0]->lanes().size(), 2u);
    EXPECT_EQ(accounts[1]->lanes().at(0)->rowId(), 22);
    auto widgets = context->fetch<AgentUsageWidget>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(widgets.size(), 2u);
    // Comparing pointers works because both lists come from one context, which hands out the same
    // object for the same row.
    EXPECT_EQ(widgets[0]->accounts(), std::vector<AgentUsageWidgetAccount*>{accounts[0]});
    EXPECT_EQ(widgets[1]->accounts(), std::vector<AgentUsageWidgetAccount*>{accounts[1]});
    EXPECT_TRUE(accounts[2]->widgets().empty());
    // Lists the table's columns as rows. Zero means the migration has dropped the old widget
    // column, its content now being held as links.
    EXPECT_EQ(scalar(path, "SELECT count(*) FROM pragma_table_info('agent_usage_widget_accounts') "
                           "WHERE name = 'widget_id'"),
              0);
    // Never due until added again: how it signs in is not known.
    AgentUsageAccountModelActor actor(persistence);
    EXPECT_TRUE(await(actor.dueAccounts(true)).isEmpty());
}

// The captured web session goes with the account, and with its web sign-in
// when the same account is added again through the CLI.
TEST_F(UsageAccountActorTest, WebSessionIsDeletedFromTheKeychain) {
    const QString item = QStringLiteral("codex/k");
    // add() is given only the name of the keychain item, so the cookies themselves have to be
    // stored separately.
    Keychain::setAgentUsageWebCookies(QStringLiteral("a=1"), item);
    const auto web = add(AgentType::codex, AgentUsageSource::web, "k", item);
    // Shows that the item can be read at all; without this, the empty answer after the removal
    // would prove nothing.
    ASSERT_EQ(secretLookup(item), QStringLiteral("a=1"));
    AgentUsageAccountModelActor actor(persistence);
    await(actor.remove(web->modelID));
    EXPECT_EQ(secretLookup(item), QString());

    Keychain::setAgentUsageWebCookies(QStringLiteral("b=2"), item);
    add(AgentType::codex, AgentUsageSource::web, "k", item);
    add(AgentType::codex, AgentUsageSource::web, "k", item); // signed in again: the new session stays
    EXPECT_EQ(secretLookup(item), QStringLiteral("b=2"));
    add(AgentType::codex, AgentUsageSource::cli, "k");
    EXPECT_EQ(secretLookup(item), QString());
}

TEST_F(UsageAccountActorTest, KeychainFailureIsLoggedAndTheAccountStaysRemoved) {
    // The test runs twice. With the variable unset it only starts the child and returns; in the
    // child it is set, so the real checks run there. Without this switch each child would start
    // another.
    const QString variable = QStringLiteral("ZORVAN_USAGE_NO_KEYCHAIN_CHILD");
    if (!qEnvironmentVariableIsSet(qPrintable(variable))) {
        runWithoutKeychain("UsageAccountActorTest.KeychainFailureIsLoggedAndTheAccountStaysRemoved",
                           variable);
        return;
    }
    // No cookies are stored first: naming an item is enough to make the removal try to clear it.
    const auto web = add(AgentType::claude, AgentUsageSource::web, "me", QStringLiteral("claude/me"));
    TestSupport::LogCapture log;
    AgentUsageAccountModelActor actor(persistence);
    await(actor.remove(web->modelID));
    // Ends at the colon because the reason that follows depends on the system.
    EXPECT_TRUE(log.contains(QStringLiteral("clearing the usage session for claude/me failed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("stopped tracking usage account claude/me")));
    // The failed clearing must not undo or block the removal, so a new context finds no account.
    EXPECT_EQ(persistence->makeContext()->count<AgentUsageWidgetAccount>(), 0);
}
