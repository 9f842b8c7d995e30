/*
 * Drives the Updater through whole passes with a clock the test controls, and checks which jobs
 * each pass runs and what they store, announce, log and show as labels. FakeTime holds each sleep
 * of the loop until wake() moves the clock and lets it go on. One local server plays GitHub and
 * Linear, building its answers from fixture fields and logging each request. A test sets up
 * accounts and answers, starts the updater and runs the first pass, then calls runPass() for each
 * further one. The tests' times count from the clock's start: the first pass is at 2 s, and the
 * next one comes 60 s after a pass ends.
 */
#include "integrations/Updater.h"

#include "IntegrationStore.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "integrations/UpdaterActivity.h"
#include "model/Agent.h"
#include "model/AgentModelSources.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/LinearIssueModelActor.h"
#include "model/ModelContext.h"
#include "support/AppSettings.h"
#include "support/Awaiters.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "support/NotificationHub.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <nlohmann/json.hpp>

#include <deque>
#include <map>

using namespace std::chrono_literals;
using TestSupport::await;

namespace {

// Runs the event loop of this thread, on which the coroutines and the server's answers depend,
// until the condition holds or ten seconds are over. The condition is asked once more at the end,
// so a change in the last round still counts, and the result tells success from a timeout.
template <typename F> bool waitUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The updater's clock and sleeps, moved on by the test: a sleep waits until
// wake(), which moves the clock by the sleep's delay.
class FakeTime {
public:
    // Moved on by wake(), or directly by a test that wants a job to take time.
    Updater::Duration now{1'000'000};
    // Sleeps in the order they began, each with its delay and a copy of the gate its coroutine
    // waits on; resolving the copy ends the wait.
    std::deque<std::pair<Updater::Duration, Awaiters::OneShot<>>> sleeping;

    // Declared before the updater, it goes after it: the sleep its loop is
    // in ends, and the loop, finding the updater gone, ends too.
    ~FakeTime() {
        // The list is emptied before the first gate opens, so a coroutine that goes on and sleeps
        // again cannot change the list being walked.
        for (auto& [delay, gate] : std::exchange(sleeping, {}))
            gate.resolve();
        // Delivers the wake-ups here, while the members that a sleeping coroutine may still touch
        // exist.
        QCoreApplication::sendPostedEvents();
    }
    // Both functions keep the this pointer, so the object has to stay at its address and live as
    // long as they may be called.
    Updater::Timing timing() {
        return {[this] { return now; }, [this](Updater::Duration delay) { return sleepOn(this, delay); }};
    }
    // The delay of the sleep the loop is in now (waiting for it to get there).
    Updater::Duration nextSleep() {
        // A loop that does not reach a sleep in time gives -1, which matches no delay a test
        // expects, instead of reading the front of an empty queue.
        EXPECT_TRUE(waitUntil([this] { return !sleeping.empty(); }));
        return sleeping.empty() ? Updater::Duration(-1) : sleeping.front().first;
    }
    // Needs a waiting sleep, so nextSleep() comes first. The entry is taken out and the clock
    // moved before the gate opens: the loop then sees the new time, and a sleep it starts at once
    // is a fresh entry.
    void wake() {
        auto [delay, gate] = sleeping.front();
        sleeping.pop_front();
        now += delay;
        gate.resolve();
    }

private:
    // A static coroutine keeps its own copy of the pointer in its frame, so it does not depend on
    // the lambda that started it. The gate is in the queue before the wait begins, so a sleeping
    // loop can be found there.
    static QCoro::Task<> sleepOn(FakeTime* time, Updater::Duration delay) {
        Awaiters::OneShot<> gate;
        time->sleeping.emplace_back(delay, gate);
        co_await gate;
    }
};

QString pullURL(int number) {
    return QStringLiteral("https://github.com/octo/hello/pull/%1").arg(number);
}

// The title is a parameter because the tests tell new pull requests from known ones by the titles
// announced.
nlohmann::json pullNode(int number, const QString& title) {
    return {{"id", "PR_" + std::to_string(number)},
            {"number", number},
            {"title", title.toStdString()},
            {"url", pullURL(number).toStdString()},
            {"isDraft", false},
            {"merged", false},
            {"closed", false},
            {"repository", {{"nameWithOwner", "octo/hello"}}},
            {"author", {{"login", "octo"}}},
            {"reviewDecision", nullptr},
            {"commits", nullptr}};
}

nlohmann::json issueNode(int n) {
    return {{"id", "issue-" + std::to_string(n)},
            {"identifier", "ENG-" + std::to_string(n)},
            {"title", "Issue " + std::to_string(n)},
            {"description", nullptr},
            {"priority", 1},
            {"priorityLabel", "Urgent"},
            {"state", {{"name", "Todo"}, {"type", "unstarted"}, {"color", "#e2e2e2"}}},
            {"team", {{"key", "ENG"}, {"name", "Engineering"}}},
            {"project", nullptr},
            {"url", "https://linear.app/acme/issue/ENG-" + std::to_string(n)},
            {"createdAt", "2024-05-01T12:00:00.000Z"},
            {"updatedAt", "2024-05-02T12:00:00Z"}};
}

// Wraps the result in "data", where a GraphQL answer carries it.
LocalHttpServer::Response jsonAnswer(const nlohmann::json& data) {
    return LocalHttpServer::Response::json(200,
                                           QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()));
}

// Counts the catalogue reads of each kind.
class CountingSources : public AgentModelSources {
public:
    std::map<QString, int> reads;
    std::vector<ProbedAgentModel> zorvanModels() override { return note("zorvan"); }
    std::vector<ProbedAgentModel> codexModels() override { return note("codex"); }
    std::vector<ProbedAgentModel> claudeModels() override { return note("claude"); }
    QCoro::Task<std::vector<ProbedAgentModel>> piModels(QString) override { co_return note("pi"); }
    QCoro::Task<std::vector<ProbedAgentModel>> cursorModels(QString) override { co_return note("cursor"); }

private:
    // The first read of a kind creates its entry at 0 and raises it to 1, so a kind that was not
    // read is missing from the map. The empty result means that a pass learns of no models.
    std::vector<ProbedAgentModel> note(const char* kind) {
        ++reads[QString::fromLatin1(kind)];
        return {};
    }
};

// GitHub and Linear on one loopback server; every request is logged as
// "<github user> <search query>", "linear issues" or "linear teams".
class UpdaterTest : public IntegrationStore {
protected:
    void SetUp() override {
        IntegrationStore::SetUp();
        AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                               server.url(QStringLiteral("/linear")).toString());
        server.setHandler([this](const LocalHttpServer::Request& request) { return answer(request); });
        // The hub is one shared object that outlives the test. Tying the connection to receiver
        // ends it with the fixture, so a later notification does not reach a list that is gone.
        QObject::connect(&NotificationHub::instance(), &NotificationHub::integrationContentUpdated, &receiver,
                         [this](const IntegrationContentUpdate& update) { updates.append(update); });
        // The installed sources are shared as well, so the earlier ones are kept for TearDown to
        // put back.
        previousSources = AgentModelSources::installed();
        AgentModelSources::install(sources);
    }
    // Undoes what would outlive the test. Only the keys this test added are removed, which is what
    // githubUsers and linearAdded record.
    void TearDown() override {
        AgentModelSources::install(previousSources);
        AppSettings().remove(QLatin1String(Endpoints::githubAPI));
        AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
        for (const QString& user : githubUsers)
            Keychain::removeGithubToken(QStringLiteral("github.com"), user);
        if (linearAdded)
            Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("ada@acme.io"));
    }

    // Requests to /linear are for Linear, the rest for GitHub. The fields that shape the answers
    // are read when a request comes in, so a test can change them between passes. A request is
    // logged before it is answered, so failed ones are in the log too.
    LocalHttpServer::Response answer(const LocalHttpServer::Request& request) {
        if (request.target == "/linear") {
            // Both Linear queries go to the same address, so the text of the query has to tell
            // them apart.
            const bool teams = !request.body.contains("assignedIssues");
            log << (teams ? QStringLiteral("linear teams") : QStringLiteral("linear issues"));
            if (teams && teamsFail)
                return LocalHttpServer::Response::json(500, R"({"errors":[{"message":"down"}]})");
            if (teams)
                return jsonAnswer({{"teams", {{"nodes", nlohmann::json::array()}}}});
            nlohmann::json nodes = nlohmann::json::array();
            for (int n : linearIssues)
                nodes.push_back(issueNode(n));
            return jsonAnswer(
                {{"viewer",
                  {{"assignedIssues",
                    {{"pageInfo", {{"hasNextPage", false}, {"endCursor", nullptr}}}, {"nodes", nodes}}}}}});
        }
        // addGithub() puts the user's name into the token, and the text after "tok-" gives it
        // back: a header ending in "tok-alice" means alice.
        const QString user =
            QString::fromUtf8(request.header("authorization")).section(QLatin1String("tok-"), 1);
        const auto variables = nlohmann::json::parse(request.body.toStdString())["variables"];
        log << user + QLatin1Char(' ') + QString::fromStdString(variables.value("q", std::string()));
        // Runs while the updater is still waiting for its answer, so the callback can look at the
        // state in the middle of a sync or move the clock as if the request took long.
        if (onGithub)
            onGithub(user);
        if (failingUsers.contains(user))
            return LocalHttpServer::Response::json(500, R"({"message":"no"})");
        nlohmann::json nodes = nlohmann::json::array();
        // A user without an entry gets an empty list here, and so an empty but successful search.
        for (const auto& [number, title] : pulls[user])
            nodes.push_back(pullNode(number, title));
        return jsonAnswer(
            {{"search", {{"pageInfo", {{"hasNextPage", false}, {"endCursor", nullptr}}}, {"nodes", nodes}}}});
    }

    // The account is visible to the updater only once it is saved, and its token has to be stored
    // under the same user name for a sync to work. The user is noted so that TearDown can remove
    // the token.
    PersistentIdentifier addGithub(const QString& user, bool enabled = true) {
        Keychain::setGithubToken(QStringLiteral("tok-") + user, QStringLiteral("github.com"), user);
        githubUsers << user;
        auto context = persistence->makeContext();
        auto* account = context->insert(
            std::make_unique<GithubIntegration>(std::nullopt, user, GithubIntegrationSelectedContent::pulls));
        account->setEnabled(enabled);
        context->save();
        return account->id();
    }
    PersistentIdentifier addLinear() {
        Keychain::setLinearAPIKey(QStringLiteral("lin"), QStringLiteral("acme"),
                                  QStringLiteral("ada@acme.io"));
        linearAdded = true;
        auto context = persistence->makeContext();
        auto* account = context->insert(
            std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                                QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
        context->save();
        return account->id();
    }
    // Writes the view straight into the store without the actor, at position 0 each time and
    // without moving the others. For an account that is not GitHub's the filter and title are not
    // used, which gives a pull request view on the wrong kind of account.
    void pin(const PersistentIdentifier& account, const GithubContentFilter& filter,
             const std::optional<QString>& title = std::nullopt) {
        auto context = persistence->makeContext();
        auto* integration = context->object<Integration>(account);
        ASSERT_NE(integration, nullptr);
        if (auto* github = dynamic_cast<GithubIntegration*>(integration))
            context->insert(std::make_unique<GithubPullRequestsPinnedItem>(github, filter, 0, title));
        else
            context->insert(std::make_unique<GithubPullRequestsPinnedItem>(integration));
        context->save();
    }
    // The account has to exist, as the looked-up pointer is used without a check.
    void setEnabled(const PersistentIdentifier& account, bool enabled) {
        auto context = persistence->makeContext();
        context->object<Integration>(account)->setEnabled(enabled);
        context->save();
    }
    static GithubContentFilter repositoryFilter(const QString& repository) {
        GithubContentFilter filter;
        filter.repositoryFullNames = {repository};
        filter.involvement = GithubFilterInvolvement::anyone;
        return filter;
    }
    // Builds the same text that answer() logs for this user and filter, so requests can be
    // compared as whole lines.
    static QString query(const QString& user, const GithubContentFilter& filter) {
        return user + QLatin1Char(' ') + filter.searchQuery();
    }

    // Starts the updater and runs its first pass; returns what it requested.
    QStringList startAndRunFirstPass() {
        // The loop sleeps 2 s before its first pass, so nothing has been requested until runPass()
        // wakes it.
        updater.start(persistence, &activity);
        EXPECT_EQ(time.nextSleep(), 2s);
        return runPass();
    }
    // Wakes the loop and lets one pass run; returns what it requested.
    QStringList runPass() {
        // The position is taken before the wake, so earlier passes are cut off. Waiting for the
        // next 60 s sleep is what shows that the pass has ended and its requests are all in the
        // log.
        const qsizetype from = log.size();
        time.wake();
        EXPECT_EQ(time.nextSleep(), 60s);
        return log.mid(from);
    }

    FakeTime time;
    LocalHttpServer server;
    QStringList log;
    std::map<QString, QList<std::pair<int, QString>>> pulls; // search results by user
    QSet<QString> failingUsers;
    QList<int> linearIssues{1};
    bool teamsFail = false;
    std::function<void(const QString&)> onGithub;
    QList<IntegrationContentUpdate> updates;
    QObject receiver;
    QStringList githubUsers;
    bool linearAdded = false;
    std::shared_ptr<CountingSources> sources = std::make_shared<CountingSources>();
    std::shared_ptr<AgentModelSources> previousSources;
    UpdaterActivity activity;
    Updater updater{time.timing()};
};

} // namespace

TEST_F(UpdaterTest, KeyedJobsRunAtTheFirstPassAndAgainAfterFiveMinutes) {
    addGithub(QStringLiteral("alice"));
    const PersistentIdentifier bob = addGithub(QStringLiteral("bob"));
    addGithub(QStringLiteral("carol"), false);
    addLinear();
    pin(bob, repositoryFilter(QStringLiteral("octo/hello")));
    pulls[QStringLiteral("alice")] = {{1, QStringLiteral("One")}};
    QSignalSpy passes(&updater, &Updater::passFinished);

    const QStringList first = startAndRunFirstPass();
    EXPECT_EQ(passes.count(), 1);
    // The expected order is account jobs first, then the pinned view, then Linear with its issues
    // before its teams. Carol's account is disabled and asks for nothing.
    const QStringList expected{query(QStringLiteral("alice"), {}), query(QStringLiteral("bob"), {}),
                               query(QStringLiteral("bob"), repositoryFilter(QStringLiteral("octo/hello"))),
                               QStringLiteral("linear issues"), QStringLiteral("linear teams")};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(sql(QStringLiteral("SELECT url FROM github_pull_requests")), QStringList{pullURL(1)});
    EXPECT_EQ(sql(QStringLiteral("SELECT title FROM linear_issues")), QStringList{QStringLiteral("Issue 1")});

    // Passes at 62 … 242 s: every job was attempted less than 300 s ago.
    for (int pass = 0; pass < 4; ++pass)
        EXPECT_EQ(runPass(), QStringList{}) << pass;
    // At 302 s the first attempts are 300 s old.
    EXPECT_EQ(runPass(), expected);
    EXPECT_TRUE(activity.activeLabels().isEmpty());
}

TEST_F(UpdaterTest, ASlowPassIsFollowedSixtySecondsAfterItEnds) {
    addGithub(QStringLiteral("alice"));
    addLinear();
    // Alice's sync takes 250 s: the Linear job starts at 252 s.
    QStringList labelsDuringSync;
    onGithub = [this, &labelsDuringSync](const QString&) {
        // The labels have to be read during the request, since the list is empty again once the
        // pass is over.
        labelsDuringSync = activity.activeLabels();
        time.now += 250s;
        onGithub = nullptr;
    };
    // The pass starts at 2 s and ends at 252 s, so the next is at 252 + 60 = 312 s. By then
    // alice's attempt is 310 s old and Linear's only 60 s, against a limit of 300 s.
    startAndRunFirstPass();
    EXPECT_EQ(labelsDuringSync, QStringList{QStringLiteral("Syncing alice pull requests…")});
    EXPECT_TRUE(activity.activeLabels().isEmpty());
    // The next pass, at 312 s: alice's attempt (2 s) is due again, Linear's (252 s) is not.
    EXPECT_EQ(runPass(), QStringList{query(QStringLiteral("alice"), {})});
}

TEST_F(UpdaterTest, PinnedViewsFollowTheSkipRules) {
    const PersistentIdentifier alice = addGithub(QStringLiteral("alice"));
    const PersistentIdentifier carol = addGithub(QStringLiteral("carol"), false);
    const PersistentIdentifier linear = addLinear();
    const GithubContentFilter hello = repositoryFilter(QStringLiteral("octo/hello"));
    const GithubContentFilter world = repositoryFilter(QStringLiteral("octo/world"));
    pin(alice, {});                             // the account job's own filter: never
    pin(alice, hello, QStringLiteral("Hello")); // synced
    pin(alice, hello, QStringLiteral("Again")); // same account and filter: only the first
    pin(carol, world);                          // disabled account: skipped, no attempt
    pin(linear, {});                            // not a GitHub account
    pin(alice, world);                          // another filter: synced

    // Alice has four views but only three requests: one from the account job, one for the first
    // octo/hello view and one for octo/world.
    const QStringList first = startAndRunFirstPass();
    EXPECT_EQ(first.count(query(QStringLiteral("alice"), {})), 1); // the account job only
    EXPECT_EQ(first.count(query(QStringLiteral("alice"), hello)), 1);
    EXPECT_EQ(first.count(query(QStringLiteral("alice"), world)), 1);
    EXPECT_FALSE(first.join(QLatin1Char('\n')).contains(QStringLiteral("carol")));

    // Carol enabled within the 300 s: both her jobs run at the next pass.
    setEnabled(carol, true);
    EXPECT_EQ(runPass(),
              (QStringList{query(QStringLiteral("carol"), {}), query(QStringLiteral("carol"), world)}));

    // An account removed takes its views with it; nothing is asked for it.
    {
        // Removing the account and saving is enough; the test does not delete the view itself.
        auto context = persistence->makeContext();
        context->remove(context->object<Integration>(carol));
        context->save();
    }
    // Carol's jobs ran at 62 s. Five more passes reach 62 + 5 × 60 = 362 s, the first time they
    // would be due again, so fewer passes would prove nothing.
    for (int pass = 0; pass < 5; ++pass)
        EXPECT_FALSE(runPass().join(QLatin1Char('\n')).contains(QStringLiteral("carol")));
}

TEST_F(UpdaterTest, NewTitlesAreAnnouncedOncePerSync) {
    const PersistentIdentifier alice = addGithub(QStringLiteral("alice"));
    addGithub(QStringLiteral("bob"));
    const PersistentIdentifier linear = addLinear();
    // Alice has #1 cached already, so #2 and #3 are new to her; bob's
    // scope was empty, so nothing of his counts as new. The workspace held
    // an issue, so both of its issues are new.
    {
        // Filling the store before the updater starts decides what counts as new: a sync reports
        // titles only where its account already had something stored.
        GithubPullRequestModelActor actor(persistence);
        GithubPullRequestPayload cached = pull(pullURL(1), QStringLiteral("One"));
        await(actor.store({cached}, {}, alice, true, at(0)));
        LinearIssueModelActor issues(persistence);
        // The stored issue is not among the two the server will send. It only makes the workspace
        // no longer empty, so that both of those are reported.
        await(issues.store({issue(QStringLiteral("1"))}, linear, true));
    }
    pulls[QStringLiteral("alice")] = {
        {1, QStringLiteral("One")}, {2, QStringLiteral("Two")}, {3, QStringLiteral("Three")}};
    pulls[QStringLiteral("bob")] = {{4, QStringLiteral("Four")}};
    linearIssues = {7, 8};

    startAndRunFirstPass();
    // Three accounts sync but only two updates arrive, in the order of the jobs, each with all the
    // titles of its sync. Bob's first fill stays silent.
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0], (IntegrationContentUpdate{IntegrationContentUpdate::Kind::githubPulls,
                                                    alice,
                                                    {QStringLiteral("Two"), QStringLiteral("Three")}}));
    EXPECT_EQ(updates[1], (IntegrationContentUpdate{IntegrationContentUpdate::Kind::linearIssues,
                                                    linear,
                                                    {QStringLiteral("Issue 7"), QStringLiteral("Issue 8")}}));
}

TEST_F(UpdaterTest, FailuresStopNoLaterJob) {
    addGithub(QStringLiteral("alice"));
    const PersistentIdentifier bob = addGithub(QStringLiteral("bob"));
    addLinear();
    pin(bob, repositoryFilter(QStringLiteral("octo/hello")));
    // One job fails at the start of the pass and another at its end, so the jobs in between have
    // to run after a failure.
    failingUsers = {QStringLiteral("alice")};
    teamsFail = true;
    linearIssues = {7};
    {
        auto context = persistence->makeContext();
        int order = 0;
        for (AgentType type : AgentTypes::all)
            context->insert(std::make_unique<Agent>(
                type, QStringLiteral("/bin/") + AgentTypes::rawValue(type), true, order++, at(0)));
        // A second codex agent, to show below that the list is read per kind of agent and not per
        // agent.
        context->insert(
            std::make_unique<Agent>(AgentType::codex, QStringLiteral("/opt/codex"), false, order, at(0)));
        context->save();
    }

    TestSupport::LogCapture capture;
    const QStringList first = startAndRunFirstPass();
    // Alice's failed request, bob's account and his view, then Linear's issues and teams.
    EXPECT_EQ(first.size(), 5) << first.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(capture.contains(QStringLiteral("GitHub pulls sync failed for alice: ")));
    EXPECT_TRUE(capture.contains(QStringLiteral("Linear sync failed for acme: ")));
    // The issues were stored, but a workspace whose teams failed announces nothing.
    EXPECT_EQ(sql(QStringLiteral("SELECT title FROM linear_issues")), QStringList{QStringLiteral("Issue 7")});
    EXPECT_TRUE(updates.isEmpty());
    EXPECT_TRUE(activity.activeLabels().isEmpty());

    // The failed jobs wait their 300 s; the model lists are read every pass.
    EXPECT_EQ(runPass(), QStringList{});
    // Two passes give two reads each, codex included in spite of its two agents. The maps have to
    // be equal, so this also states that no pi or cursor list was read.
    const std::map<QString, int> reads{
        {QStringLiteral("zorvan"), 2}, {QStringLiteral("codex"), 2}, {QStringLiteral("claude"), 2}};
    EXPECT_EQ(sources->reads, reads);
}

TEST_F(UpdaterTest, ASecondStartKeepsTheOneLoop) {
    addGithub(QStringLiteral("alice"));
    TestSupport::LogCapture capture;
    UpdaterActivity other;
    updater.start(persistence, &activity);
    updater.start(persistence, &other);
    EXPECT_EQ(time.nextSleep(), 2s);
    // A second loop would have put a sleep of its own into the queue.
    EXPECT_EQ(time.sleeping.size(), 1u);
    int started = 0;
    // Each match adds one, so the sum is the number of loops that reported a start.
    for (const Log::Record& record : capture.records())
        started += record.text.endsWith(QLatin1String("] started"));
    EXPECT_EQ(started, 1);

    // The labels go to the list given last.
    QStringList seen;
    // Read during the request, because the label is gone from the list when the pass has ended.
    onGithub = [&](const QString&) { seen = other.activeLabels(); };
    runPass();
    EXPECT_EQ(seen, QStringList{QStringLiteral("Syncing alice pull requests…")});
    EXPECT_TRUE(activity.activeLabels().isEmpty());
}

TEST(UpdaterActivity, KeepsTheLabelsOfRunningJobs) {
    // A case is a row of steps on a fresh activity, with the labels left at the end and the number
    // of change signals.
    struct Case {
        QList<std::pair<char, QString>> steps; // 'b' begin, 'e' end
        QStringList labels;
        int changes;
    };
    const QString a = QStringLiteral("A"), b = QStringLiteral("B"), x = QStringLiteral("X");
    // The labels form a list and not a set: after two begins of A, one end leaves the other A.
    // Ending a label that is not there sends no signal, so begin A and end X give one change and
    // not two.
    const QList<Case> cases{
        {{{'b', a}, {'b', b}, {'e', a}}, {b}, 3},
        {{{'b', a}, {'b', a}, {'e', a}}, {a}, 3},
        {{{'b', a}, {'e', x}}, {a}, 1},
        {{{'b', a}, {'b', b}, {'e', b}}, {a}, 3},
        {{}, {}, 0},
    };
    for (const Case& test : cases) {
        UpdaterActivity activity;
        int changes = 0;
        // Connected before the first step, so that each change is counted.
        QObject::connect(&activity, &UpdaterActivity::activeLabelsChanged, [&] { ++changes; });
        for (const auto& [step, label] : test.steps)
            step == 'b' ? activity.begin(label) : activity.end(label);
        EXPECT_EQ(activity.activeLabels(), test.labels);
        EXPECT_EQ(changes, test.changes);
        activity.setActiveLabels(test.labels);
        EXPECT_EQ(changes, test.changes) << "an equal list is no change";
    }
}
