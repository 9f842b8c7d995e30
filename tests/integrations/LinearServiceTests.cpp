/*
 * Runs LinearService against a local HTTP server and a real store, and checks what a sync returns,
 * what it asks the server and what it leaves in the tables. The fixture points the GraphQL
 * endpoint at the server and saves a key and one account before a test body runs. A test first
 * queues an answer, then awaits the sync, then reads the rows back with SQL, so the asserts see
 * saved data and not objects held by a context. The server also keeps its requests, including
 * those made by helpers, and the request counts in the tests include them.
 */
#include "integrations/LinearService.h"

#include "IntegrationStore.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "model/LinearIssueModelActor.h"
#include "model/LinearTeamModelActor.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <nlohmann/json.hpp>

using TestSupport::await;

namespace {

// Workspace and email together name the key in the Keychain, so a sync finds the key only when it
// is given the same pair as SetUp used.
const QString workspace = QStringLiteral("acme");
const QString email = QStringLiteral("ada@acme.io");

QString issueURL(int n) {
    return QStringLiteral("https://linear.app/acme/issue/ENG-%1").arg(n);
}

// An issue node as Linear answers it.
nlohmann::json node(int n) {
    // Null description and project, and one timestamp with a fraction and one without, send these
    // forms through the decoder with each node. The priority runs from 0 to 4: issue 7 gets 2.
    return {{"id", "issue-" + std::to_string(n)},
            {"identifier", "ENG-" + std::to_string(n)},
            {"title", "Issue " + std::to_string(n)},
            {"description", nullptr},
            {"priority", n % 5},
            {"priorityLabel", "Medium"},
            {"state", {{"name", "Todo"}, {"type", "unstarted"}, {"color", "#e2e2e2"}}},
            {"team", {{"key", "ENG"}, {"name", "Engineering"}}},
            {"project", nullptr},
            {"url", issueURL(n).toStdString()},
            {"createdAt", "2024-05-01T12:00:00.000Z"},
            {"updatedAt", "2024-05-02T12:00:00Z"}};
}

// A cursor in next sets hasNextPage and endCursor together, and its absence gives false and null,
// so the two cannot contradict each other.
QByteArray page(const QList<int>& numbers, std::optional<std::string> next = std::nullopt) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int n : numbers)
        nodes.push_back(node(n));
    const nlohmann::json pageInfo = {{"hasNextPage", next.has_value()},
                                     {"endCursor", next ? nlohmann::json(*next) : nlohmann::json(nullptr)}};
    // The doubled braces matter: nlohmann turns a list of key and value pairs into an object, but
    // a single pair in one set of braces into a two-element array.
    const nlohmann::json answer = {
        {"data", {{"viewer", {{"assignedIssues", {{"pageInfo", pageInfo}, {"nodes", nodes}}}}}}}};
    return QByteArray::fromStdString(answer.dump());
}

QByteArray teamsAnswer(const nlohmann::json& nodes) {
    return QByteArray::fromStdString(nlohmann::json{{"data", {{"teams", {{"nodes", nodes}}}}}}.dump());
}

// Both ends are included, so range(1, 47) gives 47 numbers; a from above to gives an empty list.
QList<int> range(int from, int to) {
    QList<int> numbers;
    for (int n = from; n <= to; ++n)
        numbers << n;
    return numbers;
}

class LinearSync : public IntegrationStore {
protected:
    // The base goes first, as persistence is used below. The fixture keeps the account's
    // identifier and not the pointer, because the context that took the account ends with this
    // method.
    void SetUp() override {
        IntegrationStore::SetUp();
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                               server.url(QStringLiteral("/graphql")).toString());
        Keychain::setLinearAPIKey(QStringLiteral("lin_api_secret"), workspace, email);
        auto context = persistence->makeContext();
        auto* account = context->insert(std::make_unique<LinearIntegration>(workspace, QStringLiteral("Acme"),
                                                                            QStringLiteral("Ada"), email));
        context->save();
        linear = account->id();
    }
    // The endpoint setting and the key are kept outside the store, so they would reach later tests
    // if they stayed.
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
        Keychain::removeLinearAPIKey(workspace, email);
    }

    // Without a cursor this asks for the first page, with one for a later page. A new service is
    // made for each call, so two syncs share only the store, and an error in the task comes out of
    // await as an exception.
    LinearService::IssueSync sync(std::optional<QString> after = std::nullopt) {
        return await(
            LinearService(persistence).syncAssignedIssues(workspace, email, std::move(after), linear));
    }
    // Issues 1…80 stored by an earlier first page.
    void storeEighty() {
        // This uses up one request, which the request counts in the tests include. A failed ASSERT
        // ends only this helper, not the calling test.
        server.enqueue(LocalHttpServer::Response::json(200, page(range(1, 80))));
        sync();
        ASSERT_EQ(issueCount(), QStringList{QStringLiteral("80")});
    }
    QStringList issueCount() const { return sql(QStringLiteral("SELECT count(*) FROM linear_issues")); }

    LocalHttpServer server;
    PersistentIdentifier linear;
};

} // namespace

TEST_F(LinearSync, FirstPageReplacesTheStoredIssues) {
    storeEighty();
    // 47 known issues and three new ones, in the page's order.
    QList<int> numbers = range(1, 47);
    // The second insert lies behind the first, so 101 stays at index 5 and 102 lands at index 20,
    // with 103 at the end.
    numbers.insert(5, 101);
    numbers.insert(20, 102);
    numbers.append(103);
    server.enqueue(LocalHttpServer::Response::json(200, page(numbers, "next-1")));
    const LinearService::IssueSync result = sync();
    EXPECT_EQ(result.newTitles, (QStringList{"Issue 101", "Issue 102", "Issue 103"}));
    EXPECT_EQ(result.nextCursor, QStringLiteral("next-1"));
    // Of the 80 stored issues 47 are in the page, so 33 go and 3 come: 47 + 3 = 50.
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("50")});
    // An issue cut loose from its account instead of deleted would show up here.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM linear_issues WHERE integration_id IS NULL")),
              QStringList{QStringLiteral("0")});
    // A first page leaves the variables object out altogether instead of sending a null cursor.
    EXPECT_FALSE(server.requests().last().body.contains("variables"));

    // An empty page is a valid answer and not a failure, so it clears the table.
    server.enqueue(LocalHttpServer::Response::json(200, page({})));
    const LinearService::IssueSync empty = sync();
    EXPECT_EQ(empty.newTitles, QStringList{});
    EXPECT_EQ(empty.nextCursor, std::nullopt);
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("0")});
}

TEST_F(LinearSync, LaterPagesAddWithoutTitles) {
    storeEighty();
    server.enqueue(LocalHttpServer::Response::json(200, page(range(81, 90))));
    // With a cursor, issues missing from the page stay: 80 + 10 = 90. The ten are new to the
    // store, yet they give no titles, since only a first page reports them.
    const LinearService::IssueSync result = sync(QStringLiteral("cursor-80"));
    EXPECT_EQ(result.newTitles, QStringList{});
    EXPECT_EQ(result.nextCursor, std::nullopt);
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("90")});
    // The text must match exactly, closing brace included, so the cursor is the only variable
    // sent.
    EXPECT_TRUE(server.requests().last().body.contains(R"("variables":{"after":"cursor-80"})"));
}

TEST_F(LinearSync, FailuresLeaveTheStoreAsItWas) {
    storeEighty();
    // The status is 200: GraphQL reports this failure in the body, so the status alone does not
    // tell success.
    server.enqueue(LocalHttpServer::Response::json(200, R"({"errors":[{"message":"Boom"}]})"));
    EXPECT_THROW(sync(), LinearClientError);
    Keychain::removeLinearAPIKey(workspace, email);
    try {
        sync();
        ADD_FAILURE() << "the sync succeeded";
    } catch (const LinearClientError& error) {
        EXPECT_EQ(error.kind(), LinearClientError::Kind::missingKey);
    }
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("80")});
    // One request from storeEighty and one for the error answer; the missing key is noticed before
    // anything is sent.
    EXPECT_EQ(server.requests().size(), 2);

    // An integration that is gone: logged, nothing stored, the cursor still returned.
    Keychain::setLinearAPIKey(QStringLiteral("lin_api_secret"), workspace, email);
    server.enqueue(LocalHttpServer::Response::json(200, page({200}, "c")));
    const PersistentIdentifier gone{QStringLiteral("LinearIntegration"), 999};
    TestSupport::LogCapture log;
    const LinearService::IssueSync result =
        await(LinearService(persistence).syncAssignedIssues(workspace, email, std::nullopt, gone));
    // Issue 200 is new to the store, but a title is reported only for an issue that was stored.
    EXPECT_EQ(result.newTitles, QStringList{});
    EXPECT_EQ(result.nextCursor, QStringLiteral("c"));
    EXPECT_TRUE(log.contains(QStringLiteral("unknown integration ") + gone.toText()));
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("80")});
}

TEST_F(LinearSync, OverlappingFirstPagesLeaveOnePage) {
    storeEighty();
    // 31 to 77 are 47 known issues; with the three new ones the page has 50.
    QList<int> numbers = range(31, 77);
    numbers << 101 << 102 << 103;
    const QByteArray answer = page(numbers);
    // Both requests are in flight before either answer is complete.
    server.setHandler([answer](const LocalHttpServer::Request&) {
        auto response = LocalHttpServer::Response::json(200, {});
        response.body = LocalHttpServer::split(answer, {int(answer.size() / 2)}, 150);
        return response;
    });
    LinearService updater(persistence);
    LinearService pane(persistence);
    // Both calls come before the first await, which is what makes the syncs overlap.
    auto first = updater.syncAssignedIssues(workspace, email, std::nullopt, linear);
    auto second = pane.syncAssignedIssues(workspace, email, std::nullopt, linear);
    // Whichever sync stores first reports the three titles, and the other finds them known.
    // Joining both lists makes the check independent of who wins.
    const QStringList titles = await(std::move(first)).newTitles + await(std::move(second)).newTitles;
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(issueCount(), QStringList{QStringLiteral("50")});
    // As many distinct issue ids as rows means that no issue was stored twice.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(DISTINCT issue_id) FROM linear_issues")),
              QStringList{QStringLiteral("50")});
    EXPECT_EQ(titles, (QStringList{"Issue 101", "Issue 102", "Issue 103"}));
}

TEST_F(LinearSync, TeamsAreMergedInPlace) {
    const nlohmann::json eng = {{"id", "t1"}, {"key", "ENG"}, {"name", "Engineering"}, {"color", "#5e6ad2"}};
    const nlohmann::json des = {{"id", "t2"}, {"key", "DES"}, {"name", "Design"}, {"color", nullptr}};
    const auto syncTeams = [&](const nlohmann::json& nodes) {
        server.enqueue(LocalHttpServer::Response::json(200, teamsAnswer(nodes)));
        await(LinearService(persistence).syncTeams(workspace, email, linear));
    };
    syncTeams(nlohmann::json::array({eng, des}));
    // Pairing the row id with the team id tells an update in place from a delete followed by an
    // insert, which would give new row ids.
    const QStringList firstRows =
        sql(QStringLiteral("SELECT id || ':' || team_id FROM linear_teams ORDER BY id"));
    ASSERT_EQ(firstRows.size(), 2);

    auto watcher = persistence->makeContext();
    // The baseline is taken after the first sync so that its write does not count. The next answer
    // holds the same teams in another order, which must not count as a change.
    qint64 version = watcher->dataVersion();
    syncTeams(nlohmann::json::array({des, eng}));
    EXPECT_EQ(watcher->dataVersion(), version) << "an unchanged list is not written";

    nlohmann::json renamed = eng;
    renamed["name"] = "Platform";
    // The answer leaves out the Design team, yet its row stays: the merge updates and adds but
    // does not delete.
    syncTeams(nlohmann::json::array({renamed}));
    EXPECT_NE(watcher->dataVersion(), version);
    EXPECT_EQ(sql(QStringLiteral("SELECT id || ':' || team_id FROM linear_teams ORDER BY id")), firstRows);
    EXPECT_EQ(sql(QStringLiteral("SELECT key || '/' || name FROM linear_teams ORDER BY id")),
              (QStringList{"ENG/Platform", "DES/Design"}));

    // A failed fetch changes nothing.
    server.enqueue(LocalHttpServer::Response::json(500, "oops"));
    EXPECT_THROW(await(LinearService(persistence).syncTeams(workspace, email, linear)), LinearClientError);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM linear_teams")), QStringList{QStringLiteral("2")});
}
