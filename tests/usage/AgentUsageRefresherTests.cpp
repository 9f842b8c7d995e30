/*
 * Runs AgentUsageRefresher from the request to the stored result. A refresh chooses a fetcher by
 * the account's type and source, asks the loopback server, and writes the snapshot or the error
 * back together with the time of the next attempt; the tests then read the account through a new
 * context. Two things are observed throughout: how often the server was asked for each account,
 * and what the store holds afterwards. The first test stands apart and checks only the choice of
 * fetcher, without store or server.
 */
#include "../model/StoreFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"

#include "model/AgentUsage.h"
#include "model/AgentUsageAccountModelActor.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "usage/AgentUsageAccountIdentity.h"
#include "usage/AgentUsageProviders.h"
#include "usage/AgentUsageRefresher.h"
#include "usage/ClaudeWebUsageFetcher.h"
#include "usage/CodexUsageFetcher.h"
#include "usage/CodexWebUsageFetcher.h"
#include "usage/CursorWebUsageFetcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <sqlite3.h>

using TestSupport::await;
using Response = LocalHttpServer::Response;

namespace {

const QByteArray summary = R"({"individualUsage":{"plan":{"totalPercentUsed":40}}})";

// Changes the store behind the model's back, over a connection of its own. The ASSERT needs a void
// function and ends only this helper, not the test that called it. A failing statement is reported
// and its message, which SQLite allocated, is freed here.
void exec(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        ADD_FAILURE() << (message ? message : "?") << " in " << sql;
        sqlite3_free(message);
    }
    sqlite3_close(db);
}

// Builds a reference to an account that need not be in the store; its id is made from type and key
// as for a stored one, and the other fields stay empty.
AgentUsageAccountRef reference(AgentType type, AgentUsageSource source, const QString& key) {
    return {AgentUsageAccountIdentity::makeIdentifier(type, key), {}, type, source, key, {}, {}, {}};
}

} // namespace

TEST(AgentUsageProviders, FetcherForEveryKindAndSource) {
    for (AgentType type :
         {AgentType::zorvan, AgentType::codex, AgentType::claude, AgentType::pi, AgentType::cursor})
        for (AgentUsageSource source : AgentUsageSources::all) {
            // Tries every pairing of type and source, so supports() and fetcher() cannot drift
            // apart: a fetcher comes back exactly where the pairing is said to be supported.
            const auto fetcher =
                AgentUsageProviders::fetcher(reference(type, source, QStringLiteral("u1__w1")));
            EXPECT_EQ(bool(fetcher), AgentUsageProviders::supports(type, source))
                << AgentTypes::rawValue(type).toStdString() << " "
                << AgentUsageSources::rawValue(source).toStdString();
        }

    EXPECT_TRUE(dynamic_cast<CodexUsageFetcher*>(
        AgentUsageProviders::fetcher(reference(AgentType::codex, AgentUsageSource::cli, QStringLiteral("k")))
            .get()));
    const auto codexWeb =
        AgentUsageProviders::fetcher(reference(AgentType::codex, AgentUsageSource::web, QStringLiteral("k")));
    // Has to stop the test on failure, because the static_cast below is valid only for this type.
    ASSERT_TRUE(dynamic_cast<CodexWebUsageFetcher*>(codexWeb.get()));
    EXPECT_EQ(static_cast<CodexWebUsageFetcher*>(codexWeb.get())->keychainAccount(),
              QStringLiteral("codex/k"));

    struct ClaudeCase {
        const char* key;
        const char* keychainAccount;
        std::optional<QString> organization;
    };
    // The organization is what follows "__" in the key, or the whole key if there is no "__":
    // "u1__w1" gives "w1" and "u1" gives "u1". If nothing is left, as with "u1__" or an empty key,
    // there is none. The keychain account uses the full key in each case.
    for (const ClaudeCase& c :
         {ClaudeCase{"u1__w1", "claude/u1__w1", QStringLiteral("w1")},
          ClaudeCase{"u1", "claude/u1", QStringLiteral("u1")},
          ClaudeCase{"u1__", "claude/u1__", std::nullopt}, ClaudeCase{"", "claude/", std::nullopt}}) {
        const auto fetcher = AgentUsageProviders::fetcher(
            reference(AgentType::claude, AgentUsageSource::web, QString::fromLatin1(c.key)));
        const auto* claude = dynamic_cast<ClaudeWebUsageFetcher*>(fetcher.get());
        ASSERT_TRUE(claude) << c.key;
        EXPECT_EQ(claude->keychainAccount(), QLatin1String(c.keychainAccount));
        EXPECT_EQ(claude->organizationID(), c.organization) << c.key;
    }
    const auto cursor = AgentUsageProviders::fetcher(
        reference(AgentType::cursor, AgentUsageSource::web, QStringLiteral("c")));
    ASSERT_TRUE(dynamic_cast<CursorWebUsageFetcher*>(cursor.get()));
    EXPECT_EQ(static_cast<CursorWebUsageFetcher*>(cursor.get())->keychainAccount(),
              QStringLiteral("cursor/c"));
}

// Cursor accounts on a real store file, their web API on loopback. The
// server tells the accounts apart by their cookie headers; the clock of the
// next attempts is pinned.
class RefresherTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The clock is set on the class, not on one refresher, and the function captures this
        // fixture. It has to be reset before the fixture goes.
        AgentUsageRefresher::setClockForTesting([this] { return now; });
        // Redirects the Cursor fetcher to the loopback server, so this must be in place before the
        // first fetch.
        AppSettings().setValue(QLatin1String(Endpoints::cursorWeb), server.url().toString());
        server.setHandler([this](const LocalHttpServer::Request& request) {
            const QByteArray account = request.header("cookie");
            // Counted before the answer is chosen, so requests that end in an error count too.
            if (request.target == "/api/usage-summary")
                ++fetches[account];
            const auto found = answers.constFind(account);
            if (request.target == "/api/usage-summary" && found != answers.constEnd())
                return *found;
            // Accounts without an answer of their own get the 40 % summary; any other path is a
            // 404.
            return Response::json(request.target == "/api/usage-summary" ? 200 : 404,
                                  request.target == "/api/usage-summary" ? summary : "{}");
        });
    }
    // The clock, the endpoint setting and the keychain entries all outlive the fixture and would
    // leak into later tests.
    void TearDown() override {
        AgentUsageRefresher::setClockForTesting({});
        AppSettings().remove(QLatin1String(Endpoints::cursorWeb));
        for (const QString& account : std::as_const(kept))
            Keychain::removeAgentUsageWebCookies(account);
    }

    // A Cursor web account whose cookie header is its key.
    AgentUsageAccountRef add(const QString& key) {
        // One string serves as the account's identifier and as its keychain entry. The cookies are
        // saved before the account is added, so it can be fetched as soon as it exists.
        const QString identifier = QStringLiteral("cursor/") + key;
        Keychain::setAgentUsageWebCookies(key, identifier);
        kept << identifier;
        AgentUsageAccountModelActor actor(persistence);
        const auto ref = await(actor.add(AgentType::cursor, AgentUsageSource::web, key, identifier));
        EXPECT_TRUE(ref);
        return *ref;
    }
    // Opens a new context on each call to see what the refresher has saved. The account belongs to
    // `reader`, so the pointer is good only until the next call; an unknown identifier gives null.
    AgentUsageWidgetAccount* stored(const QString& identifier) {
        reader = persistence->makeContext();
        for (AgentUsageWidgetAccount* account : reader->fetch<AgentUsageWidgetAccount>())
            if (account->identifier() == identifier)
                return account;
        return nullptr;
    }

    // Cut to whole seconds, because the date in a Retry-After header has no fraction and is
    // compared for equality later.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    LocalHttpServer server;
    QHash<QByteArray, Response> answers; // by cookie header; else a summary at 40 %
    QHash<QByteArray, int> fetches;      // summary requests by cookie header
    QStringList kept;
    std::unique_ptr<ModelContext> reader;
};

// A pass started while one runs (the updater's and the sidebar's together)
// joins it: each due account is fetched once. A forced call joining an
// unforced pass runs its own forced pass after it.
TEST_F(RefresherTest, APassStartedWhileOneRunsJoinsIt) {
    add(QStringLiteral("a"));
    add(QStringLiteral("b"));
    Response slow = Response::json(200, {});
    // Holds back the answer for "a", so that the first pass is still running when the second
    // starts.
    slow.body = {{summary, 300}};
    answers.insert("a", slow);

    AgentUsageRefresher refresher;
    auto first = refresher.refreshDue(persistence, false);
    QElapsedTimer timer;
    timer.start();
    // Pumps events until the server has seen the request for "a"; only then is the first pass
    // surely under way. The limit of 10 s keeps a broken refresher from hanging the test.
    while (!fetches.contains("a") && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto second = refresher.refreshDue(persistence, false);
    await(std::move(second));
    // Joined: the first pass has ended too, and fetched each account once.
    EXPECT_FALSE(refresher.isInFlight(QStringLiteral("cursor/a")));
    EXPECT_EQ(fetches.value("a"), 1);
    EXPECT_EQ(fetches.value("b"), 1);
    // Awaited only now: had the first pass been awaited earlier, the checks above would not show
    // that the second one waited for it.
    await(std::move(first));
    EXPECT_EQ(fetches.value("a"), 1);
    EXPECT_EQ(fetches.value("b"), 1);
    // A success plans the next attempt 300 s after the pinned clock.
    EXPECT_EQ(stored(QStringLiteral("cursor/a"))->nextAttemptAt(), now.addSecs(300));

    // Both are now due in 300 s: nothing more without force; a forced call
    // that joins an unforced pass still fetches both.
    await(refresher.refreshDue(persistence, false));
    EXPECT_EQ(fetches.value("a") + fetches.value("b"), 2);
    // Both are started before either is awaited, so the forced call meets the unforced pass. That
    // pass finds nothing due and adds no fetch; the forced one adds two, from 2 to 4.
    auto unforced = refresher.refreshDue(persistence, false);
    auto forced = refresher.refreshDue(persistence, true);
    await(std::move(forced));
    await(std::move(unforced));
    EXPECT_EQ(fetches.value("a") + fetches.value("b"), 4);
}

TEST_F(RefresherTest, BackOffByOutcome) {
    const AgentUsageAccountRef account = add(QStringLiteral("a"));
    // An hour back, to show that a retry date is taken as given and not moved up to the present.
    const QDateTime past = now.addSecs(-3600);
    Response pastRetry = Response::json(429, "{}");
    pastRetry.headers = {{"Retry-After", past.toString(u"ddd, dd MMM yyyy hh:mm:ss 'GMT'").toLatin1()}};
    struct Case {
        const char* name;
        Response answer;
        std::optional<QString> errorKind;
        QDateTime next;
    };
    // The cases run in turn on one account, each starting from the state the previous one left.
    const QList<Case> cases = {
        {"success", Response::json(200, summary), std::nullopt, now.addSecs(300)},
        {"429 without a date", Response::json(429, "{}"), QStringLiteral("rateLimited"), now.addSecs(900)},
        {"429 with a past date", pastRetry, QStringLiteral("rateLimited"), past},
        {"401", Response::json(401, "{}"), QStringLiteral("unauthorized"), now.addSecs(1800)},
        {"500", Response::json(500, "{}"), QStringLiteral("http"), now.addSecs(300)},
        {"not JSON", Response::json(200, "<html>"), QStringLiteral("decoding"), now.addSecs(300)},
    };
    AgentUsageRefresher refresher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answers.insert("a", c.answer);
        // Called with the reference, refresh does not ask whether the account is due: the success
        // plans an attempt 300 s ahead, yet the 429 case right after it is fetched.
        await(refresher.refresh(account, persistence));
        const AgentUsageWidgetAccount* stored = this->stored(account.id);
        EXPECT_EQ(stored->lastErrorKindRaw(), c.errorKind);
        EXPECT_EQ(stored->nextAttemptAt(), c.next);
    }
    // The past retry date leaves the account due at once.
    answers.insert("a", pastRetry);
    // Needed again because the last case moved the next attempt to 300 s ahead.
    await(refresher.refresh(account, persistence));
    const int before = fetches.value("a");
    await(refresher.refreshDue(persistence, false));
    EXPECT_EQ(fetches.value("a"), before + 1);

    // A snapshot the store refuses is stored as a transport failure.
    for (const char* sql : {"CREATE TRIGGER refuse_insert BEFORE INSERT ON agent_usage_account_lanes "
                            "BEGIN SELECT RAISE(ABORT, 'lanes refused'); END",
                            "CREATE TRIGGER refuse_update BEFORE UPDATE ON agent_usage_account_lanes "
                            "BEGIN SELECT RAISE(ABORT, 'lanes refused'); END"})
        exec(storePath(), sql);
    // The 70 differs from the 40 stored before, so the lane has to be written. There is a trigger
    // for inserting and one for updating, so it is refused whichever way the store goes about it.
    answers.insert("a", Response::json(200, R"({"individualUsage":{"plan":{"totalPercentUsed":70}}})"));
    // Starts only here, so that the success lines of the earlier refreshes are not caught and the
    // last check below means something.
    TestSupport::LogCapture log;
    await(refresher.refresh(account, persistence));
    // The triggers guard the lanes table only, so the account's own row can still take the error
    // and the next attempt. The detail carries the text raised by the trigger.
    const AgentUsageWidgetAccount* refused = stored(account.id);
    EXPECT_EQ(refused->lastErrorKindRaw(), QStringLiteral("transport"));
    EXPECT_TRUE(refused->lastErrorDetail().value_or(QString()).contains(QStringLiteral("lanes refused")));
    EXPECT_EQ(refused->nextAttemptAt(), now.addSecs(300));
    EXPECT_TRUE(log.contains(QStringLiteral("cursor/a usage failed: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("refreshed cursor/a usage")));
}

TEST_F(RefresherTest, NextAttemptTable) {
    using Error = AgentUsageError;
    const QDateTime retry = now.addSecs(-5);
    // Three waits, apart from a given retry date, which is used unchanged even 5 s in the past:
    // 900 s for a rate limit without a date, 1800 s for errors about the sign-in, 300 s for the
    // rest.
    const QList<QPair<Error, QDateTime>> cases = {
        {Error::rateLimited(retry), retry},
        {Error::rateLimited(std::nullopt), now.addSecs(900)},
        {Error::http(503), now.addSecs(300)},
        {Error::invalidResponse(), now.addSecs(300)},
        {Error::decoding(QStringLiteral("x")), now.addSecs(300)},
        {Error::transport(QStringLiteral("x")), now.addSecs(300)},
        {Error::notSignedIn(QStringLiteral("Claude")), now.addSecs(1800)},
        {Error::credentialsExpired(QStringLiteral("Codex")), now.addSecs(1800)},
        {Error::unauthorized(QStringLiteral("Cursor")), now.addSecs(1800)},
    };
    for (const auto& [error, next] : cases)
        EXPECT_EQ(AgentUsageRefresher::nextAttempt(error), next) << error.what();
}

TEST_F(RefresherTest, SkipsWhatItCannotOrNeedNotFetch) {
    const AgentUsageAccountRef account = add(QStringLiteral("a"));
    AgentUsageRefresher refresher;
    TestSupport::LogCapture log;

    // No source: never fetched, forced or not, and nothing stored.
    await(refresher.refresh(reference(AgentType::cursor, AgentUsageSource::manual, QStringLiteral("a")),
                            persistence));
    await(refresher.refresh(reference(AgentType::claude, AgentUsageSource::cli, QStringLiteral("a")),
                            persistence));
    AgentUsageAccountModelActor actor(persistence);
    // The actor returns no account for this pairing, so the forced refresh below asks for an
    // identifier that the store does not have.
    EXPECT_FALSE(
        await(actor.add(AgentType::claude, AgentUsageSource::cli, QStringLiteral("x"), std::nullopt)));
    await(refresher.refresh(QStringLiteral("claude/x"), persistence, true));
    EXPECT_TRUE(fetches.isEmpty());

    // A forced refresh of an account in flight adds nothing.
    Response slow = Response::json(200, {});
    slow.body = {{summary, 300}};
    answers.insert("a", slow);
    auto running = refresher.refresh(account, persistence);
    // Comes back while the first fetch is still running, as the next check shows: a single refresh
    // does not wait for the one in flight, whereas a pass joins the pass under way.
    await(refresher.refresh(account.id, persistence, true));
    EXPECT_TRUE(refresher.isInFlight(account.id));
    await(std::move(running));
    EXPECT_EQ(fetches.value("a"), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("refreshed cursor/a usage")));

    // Not due, not forced: nothing; forced: fetched.
    await(refresher.refresh(account.id, persistence, false));
    // The success put the next attempt 300 s ahead and the pinned clock does not move, so the
    // account cannot become due during the test.
    EXPECT_EQ(fetches.value("a"), 1);
    // Goes back to the default summary, which is sent without the delay.
    answers.remove("a");
    await(refresher.refresh(account.id, persistence, true));
    EXPECT_EQ(fetches.value("a"), 2);
}

TEST_F(RefresherTest, UnreadableDueListEndsThePass) {
    add(QStringLiteral("a"));
    // With its table renamed, the query for due accounts fails, although the account and its
    // cookies are still there.
    exec(storePath(), "ALTER TABLE agent_usage_widget_accounts RENAME TO hidden_accounts");
    TestSupport::LogCapture log;
    AgentUsageRefresher refresher;
    // Forced, so that an empty request list cannot be put down to the account not being due. The
    // call must also end normally, without passing the error on to its caller.
    await(refresher.refreshDue(persistence, true));
    EXPECT_TRUE(server.requests().isEmpty());
    // Exactly one line is expected: the failure is logged, and logged once for the whole pass.
    int errors = 0;
    for (const Log::Record& record : log.records())
        if (record.text.contains(QStringLiteral("reading due accounts failed: ")))
            ++errors;
    EXPECT_EQ(errors, 1);
}
