/*
 * Runs the Linear client against a local HTTP server and checks both what a call returns and what
 * was sent for it. The fixture points the endpoint setting at that server and stores a key under
 * the client's workspace and address; a test then sets up answers, awaits a call and reads the
 * recorded requests. Failing calls go through a helper that turns the thrown error into a value,
 * so that its kind, texts and status can be compared. The payload tests need no server: they
 * decode one issue node from the test data, whole or with a single edit.
 */
#include "integrations/LinearClient.h"
#include "integrations/LinearIssueStateType.h"

#include "BrokenAnswers.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/Keychain.h"
#include "support/TextTrim.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using TestSupport::await;

namespace {

// A file that does not open is recorded as a failure but does not stop the test: the read then
// gives an empty array, and whatever parses it fails next.
QByteArray data(const QString& name) {
    QFile file(TestSupport::testData(QStringLiteral("linear/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Awaits the call and returns a copy of the error it threw. Only LinearClientError is caught, so
// an exception of another type leaves this function and fails the test by itself.
template <typename T> LinearClientError failureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const LinearClientError& error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    // Only fills the return value. The failure is already recorded, and the caller's own checks on
    // kind or text may add more.
    return LinearClientError::invalidURL();
}

// Reads the file again on each call, so a test can edit the node it gets without changing what a
// later call returns.
nlohmann::json issueNode() {
    return nlohmann::json::parse(data(QStringLiteral("assigned-issues.json"))
                                     .toStdString())["data"]["viewer"]["assignedIssues"]["nodes"][0];
}

// Builds the answer to an assigned-issues request around the given page info. Without nodes the
// list is empty, which is enough for a test that looks at the cursor alone.
QByteArray issuesAnswer(const nlohmann::json& pageInfo,
                        const nlohmann::json& nodes = nlohmann::json::array()) {
    // In these nested braces a list of pairs that each start with a string becomes an object,
    // which is why each level has one pair of braces more than its JSON shows.
    const nlohmann::json answer = {
        {"data", {{"viewer", {{"assignedIssues", {{"pageInfo", pageInfo}, {"nodes", nodes}}}}}}}};
    return QByteArray::fromStdString(answer.dump());
}

// Parses the expected dates of the payload tests. A text Qt cannot read gives an invalid date and
// no error, so the literals passed in have to be well formed.
QDateTime utc(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs).toUTC();
}

// Each test gets a new server and client, while the endpoint setting and the stored key live
// outside the fixture and are put in place and removed around it.
class LinearClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is part of the setting: requests are expected at exactly "/graphql", with
        // nothing added by the client.
        AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                               server.url(QStringLiteral("/graphql")).toString());
        // Workspace and address must be the pair the client member is made with, since the key is
        // looked up by both.
        Keychain::setLinearAPIKey(QStringLiteral("lin_api_secret"), QStringLiteral("acme"),
                                  QStringLiteral("ada@acme.io"));
    }
    // Runs after a failed assertion too. Left behind, the setting would send later tests to a
    // server that no longer exists. Some tests have already removed the key or replaced the
    // setting by the time this runs.
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
        Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("ada@acme.io"));
    }
    // The index counts all requests since the server was made, from 0, and must be in range. A
    // body that is not JSON throws and so fails the test.
    nlohmann::json sentBody(qsizetype index) const {
        return nlohmann::json::parse(server.requests().at(index).body.toStdString());
    }

    LocalHttpServer server;
    // Constructed before SetUp writes the setting and the key, so the tests work only because the
    // client looks both up when a call is made, not in its constructor.
    LinearClient client{QStringLiteral("acme"), QStringLiteral("ada@acme.io")};
};

} // namespace

TEST_F(LinearClientTest, SendsEachDocumentAsItIsWithTheRawKey) {
    // The byte counts pin the three documents: adding or dropping even one space changes a size
    // and fails here. An intended change to a query has to change its number as well.
    EXPECT_EQ(LinearClient::viewerQuery().toUtf8().size(), 70);
    EXPECT_EQ(LinearClient::assignedIssuesQuery().toUtf8().size(), 507);
    EXPECT_EQ(LinearClient::teamsQuery().toUtf8().size(), 87);

    // Queued in the order of the calls below: viewer, two pages of issues, teams. The issues file
    // is served twice because the second page is fetched only for the request it causes.
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("viewer.json"))));
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("assigned-issues.json"))));
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("assigned-issues.json"))));
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("teams.json"))));

    const LinearWorkspaceIdentity identity = await(client.viewer());
    EXPECT_EQ(identity.viewer, (LinearViewer{QStringLiteral("b3c1e0f2-1111-4a2b-9c3d-5e6f7a8b9c0d"),
                                             QStringLiteral("Ada Lovelace"), QStringLiteral("ada@acme.io")}));
    EXPECT_EQ(identity.organization,
              (LinearOrganization{QStringLiteral("e7d6c5b4-2222-4f3e-8d7c-6b5a4f3e2d1c"),
                                  QStringLiteral("Acme"), QStringLiteral("acme")}));
    const LinearClient::IssuePage first = await(client.assignedIssues(std::nullopt));
    EXPECT_EQ(first.nextCursor, QStringLiteral("7c1f2b9e-4d3a-4f60-9a51-0b8e6c2d1a77"));
    EXPECT_EQ(first.issues.size(), 2);
    // The result is dropped; the cursor it sends is checked below as request 2.
    await(client.assignedIssues(QStringLiteral("cursor-1")));
    const QList<LinearTeamPayload> teams = await(client.teams());
    EXPECT_EQ(teams, (QList<LinearTeamPayload>{
                         {QStringLiteral("5a4b3c2d-3333-4e5f-a6b7-c8d9e0f1a2b3"), QStringLiteral("ENG"),
                          QStringLiteral("Engineering"), QStringLiteral("#5e6ad2")},
                         {QStringLiteral("6b5c4d3e-4444-4f6a-b7c8-d9e0f1a2b3c4"), QStringLiteral("DES"),
                          QStringLiteral("Design"), std::nullopt}}));

    // Stops the test on a wrong count, because the loop below indexes requests 0 to 3.
    ASSERT_EQ(server.requests().size(), 4);
    const QString documents[] = {LinearClient::viewerQuery(), LinearClient::assignedIssuesQuery(),
                                 LinearClient::assignedIssuesQuery(), LinearClient::teamsQuery()};
    // Request i must carry documents[i] unchanged, and the authorization header must be the stored
    // key alone, with no scheme such as "Bearer" before it.
    for (qsizetype i = 0; i < 4; ++i) {
        const LocalHttpServer::Request& request = server.requests()[i];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/graphql");
        EXPECT_EQ(request.header("authorization"), "lin_api_secret");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_EQ(request.header("user-agent"), "zorvan");
        EXPECT_EQ(QString::fromStdString(sentBody(i)["query"].get<std::string>()), documents[i]);
    }
    // No cursor, no variables at all; a cursor is the one variable.
    EXPECT_EQ(sentBody(1), (nlohmann::json{{"query", LinearClient::assignedIssuesQuery().toStdString()}}));
    EXPECT_EQ(sentBody(2)["variables"], (nlohmann::json{{"after", "cursor-1"}}));
    // The viewer and teams requests must leave the member out altogether; an empty "variables"
    // object would fail here.
    EXPECT_FALSE(sentBody(0).contains("variables"));
    EXPECT_FALSE(sentBody(3).contains("variables"));
}

// The key is read on a worker thread; a setting moved meanwhile does not
// carry it elsewhere.
TEST_F(LinearClientTest, ACallGoesToTheEndpointConfiguredWhenItWasMade) {
    LocalHttpServer elsewhere;
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("teams.json"))));
    // The task is kept and awaited only after the setting has moved, so the endpoint has to be
    // settled within this call. Were it read after the key came back, the request would reach the
    // other server.
    auto teams = client.teams();
    AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                           elsewhere.url(QStringLiteral("/graphql")).toString());
    EXPECT_EQ(await(std::move(teams)).size(), 2);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// With the stored key removed first, the call can succeed only on the key passed in. It is a
// static function, so no workspace is known yet; the answer supplies it.
TEST_F(LinearClientTest, ValidateCredentialsUsesTheGivenKeyOnly) {
    Keychain::removeLinearAPIKey(QStringLiteral("acme"), QStringLiteral("ada@acme.io"));
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("viewer.json"))));
    const LinearWorkspaceIdentity identity =
        await(LinearClient::validateCredentials(QStringLiteral("lin_pasted")));
    EXPECT_EQ(identity.organization.urlKey, QStringLiteral("acme"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].header("authorization"), "lin_pasted");
}

// A key stored as empty text fails in the same way as one that was never stored, and the same
// check holds for all three calls. No answer is queued, since the failure has to come before
// anything is sent.
TEST_F(LinearClientTest, MissingOrEmptyKeySendsNothing) {
    Keychain::setLinearAPIKey(QString(), QStringLiteral("acme"), QStringLiteral("ada@acme.io"));
    EXPECT_EQ(failureOf(client.teams()).kind(), LinearClientError::Kind::missingKey);
    // Neither this workspace nor this address has a key stored by the fixture, so the lookup finds
    // nothing.
    const LinearClient stranger(QStringLiteral("other"), QStringLiteral("x@y.z"));
    const LinearClientError missing = failureOf(stranger.assignedIssues(std::nullopt));
    EXPECT_EQ(missing.kind(), LinearClientError::Kind::missingKey);
    EXPECT_STREQ(missing.what(), "No stored API key for this workspace. Remove and re-add the integration.");
    EXPECT_EQ(failureOf(stranger.viewer()).kind(), LinearClientError::Kind::missingKey);
    EXPECT_TRUE(server.requests().isEmpty());
}

// Maps answers to the two texts of an error. The status stays the one received even when the text
// speaks of something else: a rate limit announced in a 400 or a 200 keeps 400 or 200 as its
// status.
TEST_F(LinearClientTest, StatusTexts) {
    const QString rejected =
        QStringLiteral("Linear rejected the API key. Check that the key is correct and not revoked.");
    // The rows overlap on purpose: three of them are 400s that differ only in the body, which
    // decides between a rejected key, a rate limit and the plain status text. In a 200, a rate
    // limit code in the errors likewise replaces the text built from the first message.
    const struct {
        int status;
        QByteArray body;
        QString description;
        // Outside a 200 this is the body as text, and empty where the body is empty or, as with
        // the bytes ff fe, not valid UTF-8. In a 200 it is the error messages joined by "; ", so A
        // and B give "A; B", while the description names only A.
        QString detail;
    } cases[] = {
        {400, R"({"errors":[{"message":"Authentication required, not authenticated"}]})", rejected,
         QStringLiteral(R"({"errors":[{"message":"Authentication required, not authenticated"}]})")},
        {400, R"({"errors":[{"message":"Bad query"}]})", QStringLiteral("Linear returned HTTP 400."),
         QStringLiteral(R"({"errors":[{"message":"Bad query"}]})")},
        {401, "nope", rejected, QStringLiteral("nope")},
        {403, "", QStringLiteral("Linear denied the request (403)."), QString()},
        {429, "slow down", QStringLiteral("Linear rate limit reached. Try again in a moment."),
         QStringLiteral("slow down")},
        {500, "\xff\xfe", QStringLiteral("Linear returned HTTP 500."), QString()},
        // Linear's rate limit comes as a 400 with an error code.
        {400, R"({"errors":[{"message":"Rate limit exceeded","extensions":{"code":"RATELIMITED"}}]})",
         QStringLiteral("Linear rate limit reached. Try again in a moment."),
         QStringLiteral(
             R"({"errors":[{"message":"Rate limit exceeded","extensions":{"code":"RATELIMITED"}}]})")},
        {200, R"({"errors":[{"message":"A"},{"message":"B"}]})",
         QStringLiteral("Linear returned an error: A"), QStringLiteral("A; B")},
        {200, R"({"data":null,"errors":[{"message":"Slow down","extensions":{"code":"RATELIMITED"}}]})",
         QStringLiteral("Linear rate limit reached. Try again in a moment."), QStringLiteral("Slow down")},
        {200, R"({"data":null})", QStringLiteral("Linear returned HTTP 200."),
         QStringLiteral("Empty GraphQL response.")},
        {200, R"({})", QStringLiteral("Linear returned HTTP 200."),
         QStringLiteral("Empty GraphQL response.")},
    };
    // Each row queues one answer and makes one call. The body is added to each message because the
    // status alone does not tell the rows apart.
    for (const auto& c : cases) {
        server.enqueue(LocalHttpServer::Response::json(c.status, c.body));
        const LinearClientError error = failureOf(client.teams());
        EXPECT_EQ(error.kind(), LinearClientError::Kind::http) << c.body.toStdString();
        EXPECT_EQ(error.status(), c.status) << c.body.toStdString();
        EXPECT_EQ(error.description(), c.description) << c.body.toStdString();
        EXPECT_EQ(error.detail(), c.detail) << c.body.toStdString();
    }

    // An errors member that is an empty list does not count as an error, so the call succeeds with
    // no teams.
    server.enqueue(LocalHttpServer::Response::json(200, R"({"data":{"teams":{"nodes":[]}},"errors":[]})"));
    EXPECT_TRUE(await(client.teams()).isEmpty());
}

// One odd item does not empty a list: errors beside data are logged and the
// data kept, null nodes are left out, a fractional priority is read.
TEST_F(LinearClientTest, ListsKeepWhatLinearCouldRead) {
    // The two literals join into one JSON text. The remaining team has no color member either, and
    // is still read.
    server.enqueue(LocalHttpServer::Response::json(
        200, R"({"data":{"teams":{"nodes":[{"id":"t1","key":"ENG","name":"Eng"},null]}},)"
             R"("errors":[{"message":"One team could not be read"}]})"));
    const QList<LinearTeamPayload> teams = await(client.teams());
    ASSERT_EQ(teams.size(), 1);
    EXPECT_EQ(teams[0].key, QStringLiteral("ENG"));

    // The null sits between two good nodes, so the edited issue moves from place 2 in the answer
    // to place 1 in the page. This shows that dropping a null neither ends the list nor leaves a
    // gap.
    nlohmann::json half = issueNode();
    half["priority"] = 2.5;
    server.enqueue(LocalHttpServer::Response::json(
        200, issuesAnswer({{"hasNextPage", false}}, {issueNode(), nullptr, half})));
    const LinearClient::IssuePage page = await(client.assignedIssues(std::nullopt));
    ASSERT_EQ(page.issues.size(), 2);
    EXPECT_EQ(page.issues[1].priority, 2.5);
}

TEST_F(LinearClientTest, DecodingAndTransportFailures) {
    // A status of 200 with a page of HTML is a decoding failure, not an HTTP one. The description
    // ends with the start of the body, and the error keeps the raw bytes besides.
    server.enqueue(LocalHttpServer::Response::text(200, "<html>Service Unavailable</html>"));
    const LinearClientError notJson = failureOf(client.teams());
    EXPECT_EQ(notJson.kind(), LinearClientError::Kind::decoding);
    EXPECT_TRUE(notJson.description().startsWith(QStringLiteral("Couldn't decode Linear response: ")))
        << notJson.what();
    EXPECT_TRUE(
        notJson.description().endsWith(QStringLiteral("response began: <html>Service Unavailable</html>")))
        << notJson.what();
    EXPECT_EQ(notJson.rawBody(), "<html>Service Unavailable</html>");

    // A malformed data member fails as such without errors; beside errors,
    // they say what went wrong.
    server.enqueue(LocalHttpServer::Response::json(200, R"({"data":{"teams":{}}})"));
    // The path names the object that lacks the key, here data.teams, and not the key itself.
    EXPECT_EQ(failureOf(client.teams()).description(),
              QStringLiteral("Couldn't decode Linear response: missing key 'nodes' at data.teams — response "
                             R"(began: {"data":{"teams":{}}})"));
    server.enqueue(
        LocalHttpServer::Response::json(200, R"({"data":{"teams":{}},"errors":[{"message":"A"}]})"));
    EXPECT_EQ(failureOf(client.teams()).description(), QStringLiteral("Linear returned an error: A"));

    // The connection is lost after the status arrived.
    auto dropped = LocalHttpServer::Response::json(200, R"({"data)");
    // The half-sent body is not valid JSON either, so the kind checked below shows that a lost
    // connection is reported before any attempt to decode.
    dropped.dropAfterBody = true;
    server.enqueue(dropped);
    const LinearClientError cut = failureOf(client.teams());
    EXPECT_EQ(cut.kind(), LinearClientError::Kind::transport);
    EXPECT_TRUE(cut.description().startsWith(QStringLiteral("Network error: "))) << cut.what();

    // The key goes over HTTPS, or plain HTTP to a loopback address, only.
    const int sent = int(server.requests().size());
    // The next call picks this up without a new client. It must fail before sending, hence the
    // comparison of the request counts; TearDown removes the setting again.
    AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                           QStringLiteral("http://api.example.com/graphql"));
    EXPECT_STREQ(failureOf(client.teams()).what(), "Invalid Linear API URL.");
    EXPECT_EQ(server.requests().size(), sent);
}

// An answer the network layer cannot decode fails as such, and a server
// that speaks only HTTP/2 is named as such.
TEST_F(LinearClientTest, AnswersThatCannotBeReadSayWhy) {
    // The failure arises in the network layer, yet it must come out as a decoding error and not as
    // a transport error.
    server.enqueue(BrokenAnswers::undecodableGzip(true));
    const LinearClientError undecodable = failureOf(client.teams());
    EXPECT_EQ(undecodable.kind(), LinearClientError::Kind::decoding);
    EXPECT_EQ(undecodable.description(),
              QStringLiteral("Couldn't decode Linear response: The server's answer could not be decoded: it "
                             "says it is gzip-encoded, but it does not decode as such."));

    // A handler gives the same answer however many requests the client makes before it gives up,
    // whereas a queued answer is there for one request.
    server.setHandler([](const LocalHttpServer::Request&) { return BrokenAnswers::http2Only(); });
    const LinearClientError http2 = failureOf(client.teams());
    EXPECT_EQ(http2.kind(), LinearClientError::Kind::transport);
    EXPECT_EQ(http2.description(), QStringLiteral("Network error: ") + Http::http2OnlyText());

    // A redirect loop says so, in Linear's name.
    BrokenAnswers::redirectInALoop(server);
    const LinearClientError loop = failureOf(client.teams());
    EXPECT_EQ(loop.kind(), LinearClientError::Kind::transport);
    // The kind is transport, but this text stands without the "Network error: " that begins the
    // HTTP/2 one above.
    EXPECT_EQ(loop.description(), QStringLiteral("Linear kept redirecting the request, in a loop."));
}

// Every chain of same-origin redirects up to the limit, of each status and of
// statuses mixed, from a server that keeps its connections: the viewer's
// answer, each hop asked once, the document carried on through a 307 or 308
// and never posted twice. A redirect that names no address, or too long a
// one, says so in Linear's name.
TEST_F(LinearClientTest, RedirectChainsEndInTheirAnswersEachHopAskedOnce) {
    // Connections stay open between requests, so a hop can arrive on a connection that has already
    // served an earlier one.
    server.keepConnections();
    const QByteArray viewer = data(QStringLiteral("viewer.json"));
    // The last length is the limit itself, which must still succeed: a client that counts one hop
    // too many fails there and passes the shorter chains.
    for (const int hops : {1, 3, 15, Http::maximumRedirects}) {
        for (const QList<int>& statuses : BrokenAnswers::redirectStatuses) {
            BrokenAnswers::redirectThrough(
                server, hops,
                [viewer](const LocalHttpServer::Request&) {
                    return LocalHttpServer::Response::json(200, viewer);
                },
                statuses);
            // The server keeps its requests from one chain to the next, so this marks where the
            // current chain begins.
            const qsizetype before = server.requests().size();
            EXPECT_EQ(await(client.viewer()).organization.urlKey, QStringLiteral("acme"))
                << BrokenAnswers::chainName(hops, statuses);
            // Compares the whole sequence of requests, not just the answer. A hop asked twice, or
            // a method changed where the status does not allow it, would still end at the viewer
            // but fails here.
            EXPECT_EQ(BrokenAnswers::asked(server, before),
                      BrokenAnswers::chainAskedFrom(server, before, hops, statuses, "POST", "/graphql"))
                << BrokenAnswers::chainName(hops, statuses);
        }
    }

    // No address, a blank one, one past the bound: the same sentence.
    const QString unusable =
        QStringLiteral("Linear redirected the request without an address Zorvan can follow "
                       "(none, or one longer than 8 KiB).");
    for (const LocalHttpServer::Response& redirect :
         BrokenAnswers::unusableRedirects(308, Http::maximumRedirectTarget)) {
        // The handler stays installed after this turn of the loop, while the reference points into
        // a list that goes away with the loop, so the redirect is captured by copy.
        server.setHandler([redirect](const LocalHttpServer::Request&) { return redirect; });
        const LinearClientError error = failureOf(client.teams());
        EXPECT_EQ(error.kind(), LinearClientError::Kind::transport);
        EXPECT_EQ(error.description(), unusable);
    }
}

// A cursor is returned only if hasNextPage is true and endCursor has a value. With false and "c1"
// there is none, so a caller that pages until the cursor is missing stops there and does not ask
// for an empty page.
TEST_F(LinearClientTest, NextCursorOnlyWhenAnotherPageIsAnnounced) {
    const struct {
        nlohmann::json pageInfo;
        std::optional<QString> cursor;
    } cases[] = {
        {{{"hasNextPage", false}, {"endCursor", "c1"}}, std::nullopt},
        {{{"hasNextPage", true}, {"endCursor", "c2"}}, QStringLiteral("c2")},
        {{{"hasNextPage", true}, {"endCursor", nullptr}}, std::nullopt},
        {{{"hasNextPage", false}}, std::nullopt},
    };
    for (const auto& c : cases) {
        server.enqueue(LocalHttpServer::Response::json(200, issuesAnswer(c.pageInfo)));
        EXPECT_EQ(await(client.assignedIssues(std::nullopt)).nextCursor, c.cursor) << c.pageInfo.dump();
    }
}

// Checks the unedited node field by field first, then applies one edit at a time. An edit either
// leaves the issue readable or fails with an exact reason that names the key and where it was
// looked for.
TEST(LinearPayloads, IssueNodes) {
    const LinearIssuePayload full = LinearClient::decodeIssue(JsonReader(issueNode()));
    EXPECT_EQ(full.identifier, QStringLiteral("ENG-142"));
    EXPECT_EQ(full.description, QStringLiteral("Steps:\n1. Revoke the key\n2. Wait for the next pass"));
    EXPECT_EQ(full.priority, 1);
    EXPECT_EQ(full.priorityLabel, QStringLiteral("Urgent"));
    EXPECT_EQ(full.stateName, QStringLiteral("In Progress"));
    // The payload keeps the state type as the text received; turning it into an enum value is a
    // separate step, tested below.
    EXPECT_EQ(full.stateTypeRaw, QStringLiteral("started"));
    EXPECT_EQ(full.stateColor, QStringLiteral("#f2c94c"));
    EXPECT_EQ(full.teamKey, QStringLiteral("ENG"));
    EXPECT_EQ(full.teamName, QStringLiteral("Engineering"));
    EXPECT_EQ(full.projectName, QStringLiteral("Q3 Reliability"));
    EXPECT_EQ(full.createdAt, utc("2024-05-01T12:30:45.123Z"));
    EXPECT_EQ(full.updatedAt, utc("2024-05-03T08:00:00.500Z"));

    using Edit = std::function<void(nlohmann::json&)>;
    using Check = std::function<void(const LinearIssuePayload&)>;
    // Makes a check for a creation date. For 14:30:45.123456+02:00 it expects 12:30:45.123Z: the
    // offset is taken into account and the fraction kept to the millisecond.
    const auto created = [](const char* date) {
        return [date](const LinearIssuePayload& issue) { EXPECT_EQ(issue.createdAt, utc(date)); };
    };
    const struct {
        const char* name;
        Edit edit;
        QString failure; // empty: decodes, then `check`
        // Left empty in the failing rows, which is why the loop tests it before calling it.
        Check check;
    } cases[] = {
        {"project null",
         [](auto& n) { n["project"] = nullptr; },
         {},
         [](const auto& issue) { EXPECT_EQ(issue.projectName, std::nullopt); }},
        {"project absent",
         [](auto& n) { n.erase("project"); },
         {},
         [](const auto& issue) { EXPECT_EQ(issue.projectName, std::nullopt); }},
        {"project empty",
         [](auto& n) { n["project"] = nlohmann::json::object(); },
         QStringLiteral("missing key 'name' at project"),
         {}},
        {"description null",
         [](auto& n) { n["description"] = nullptr; },
         {},
         [](const auto& issue) { EXPECT_EQ(issue.description, std::nullopt); }},
        {"no priorityLabel",
         [](auto& n) { n.erase("priorityLabel"); },
         QStringLiteral("missing key 'priorityLabel' at the response root"),
         {}},
        // Linear's schema types priority as a Float.
        {"fractional priority",
         [](auto& n) { n["priority"] = 2.5; },
         {},
         [](const auto& issue) { EXPECT_EQ(issue.priority, 2.5); }},
        {"priority as a text",
         [](auto& n) { n["priority"] = "2"; },
         QStringLiteral("expected Double at priority"),
         {}},
        {"state without color",
         [](auto& n) { n["state"].erase("color"); },
         QStringLiteral("missing key 'color' at state"),
         {}},
        {"date without fraction",
         [](auto& n) { n["createdAt"] = "2024-05-01T12:30:45Z"; },
         {},
         created("2024-05-01T12:30:45Z")},
        {"date with offset and long fraction",
         [](auto& n) { n["createdAt"] = "2024-05-01T14:30:45.123456+02:00"; },
         {},
         created("2024-05-01T12:30:45.123Z")},
        {"date alone",
         [](auto& n) { n["createdAt"] = "2024-05-01"; },
         QStringLiteral("malformed value at createdAt: Unrecognized ISO 8601 date: 2024-05-01"),
         {}},
        {"empty fraction",
         [](auto& n) { n["updatedAt"] = "2024-05-01T12:30:45.Z"; },
         QStringLiteral("malformed value at updatedAt: Unrecognized ISO 8601 date: 2024-05-01T12:30:45.Z"),
         {}},
        {"no zone",
         [](auto& n) { n["updatedAt"] = "2024-05-01T12:30:45.1"; },
         QStringLiteral("malformed value at updatedAt: Unrecognized ISO 8601 date: 2024-05-01T12:30:45.1"),
         {}},
        // The first key in reading order is the one reported.
        {"two missing",
         [](auto& n) { n.erase("url"), n.erase("title"); },
         QStringLiteral("missing key 'title' at the response root"),
         {}},
    };
    for (const auto& c : cases) {
        // Each row starts from an unedited node, so the edits do not add up.
        nlohmann::json node = issueNode();
        c.edit(node);
        try {
            const LinearIssuePayload issue = LinearClient::decodeIssue(JsonReader(node));
            // Reached only when decoding succeeded, so a row that names a failure is caught here.
            EXPECT_TRUE(c.failure.isEmpty()) << c.name;
            if (c.check)
                c.check(issue);
        } catch (const DecodeError& error) {
            // Also catches a row that should have decoded: its expected text is empty and does not
            // equal the reason.
            EXPECT_EQ(error.reason(), c.failure) << c.name;
        }
    }
}

// Matching is by exact text, so a capital letter is enough to give no value, as does a null
// string.
TEST(LinearPayloads, StateTypesMatchExactly) {
    using namespace LinearIssueStateTypes;
    EXPECT_EQ(fromRaw(QStringLiteral("started")), LinearIssueStateType::started);
    EXPECT_EQ(fromRaw(QStringLiteral("Started")), std::nullopt);
    EXPECT_EQ(fromRaw(QString()), std::nullopt);
    // Takes each text to its enum value and back. A text that is not recognised makes value()
    // throw, which fails the test at once.
    for (const char* raw :
         {"triage", "backlog", "unstarted", "started", "completed", "canceled", "duplicate"})
        EXPECT_EQ(rawValue(fromRaw(QLatin1String(raw)).value()), QLatin1String(raw));
}

// A host that keeps sending, one byte at a time, ends at the deadline (a
// test's short one) however steadily it sends; an answer larger than any
// page is refused as it comes; titles past what a row shows are cut.
TEST_F(LinearClientTest, EveryAnswerIsBoundedInTimeSizeAndFieldLength) {
    // Short enough for a test, and changed through Http itself, so it is not tied to this client
    // and has to be put back.
    Http::setRequestDeadlineForTesting(std::chrono::milliseconds(400));
    LocalHttpServer::Response trickle = LocalHttpServer::Response::json(200, {});
    // The bytes go out singly, so data is still arriving when the 400 ms are over. A timeout that
    // started again with each byte would not end this call.
    trickle.body = LocalHttpServer::split(QByteArray(10000, ' '), {1}, 50);
    server.enqueue(trickle);
    const LinearClientError late = failureOf(client.viewer());
    // Put back right after the call and before the checks, so that the large answers below are not
    // fetched under the short deadline.
    Http::setRequestDeadlineForTesting(std::chrono::milliseconds(0));
    EXPECT_EQ(late.kind(), LinearClientError::Kind::transport);
    EXPECT_EQ(late.description(), QStringLiteral("Network error: The request timed out."));

    // Blanks alone are not JSON, but the size is what gets reported: the answer is refused at the
    // limit, before it is decoded.
    server.enqueue(LocalHttpServer::Response::json(200, QByteArray(9 * 1024 * 1024, ' ')));
    const LinearClientError large = failureOf(client.viewer());
    EXPECT_TRUE(large.answerTooLarge());
    EXPECT_EQ(large.description(),
              QStringLiteral("Linear's answer was too large: The response was larger than 8 MB."));

    nlohmann::json node = issueNode();
    // At 3 MB the answer stays under the 8 MB limit, so the page is read and only the title is
    // cut.
    node["title"] = std::string(3 * 1024 * 1024, 'x');
    // The array is spelled out because braces around a single JSON value may be taken as a copy of
    // that value instead of a list of one.
    server.enqueue(LocalHttpServer::Response::json(
        200, issuesAnswer({{"hasNextPage", false}}, nlohmann::json::array({node}))));
    const LinearClient::IssuePage page = await(client.assignedIssues(std::nullopt));
    ASSERT_EQ(page.issues.size(), 1);
    EXPECT_EQ(page.issues[0].title, QString(TextTrim::rowTextLimit, QLatin1Char('x')));
}

// A page whose answer passes the answer limit (one description of 9 MB
// among 60 issues) is fetched again in smaller pages: every issue of the
// page is listed, the large one without its description and named, the
// cursor is the one after the page, and the detour costs a few requests.
TEST_F(LinearClientTest, APageTooLargeToReadListsEveryIssueButTheLargeDescription) {
    // More than one page of 50, so the first page must announce another one.
    constexpr int total = 60;
    // Lies inside the first page, with ordinary issues on both sides that have to keep their
    // descriptions.
    constexpr int large = 17;
    // Plays a server that pages. A cursor is the number of the first issue not yet sent, as text:
    // from 0 with 25 issues asked, it sends 0 to 24 and the cursor "25".
    server.setHandler([&](const LocalHttpServer::Request& request) {
        const nlohmann::json body = nlohmann::json::parse(request.body.toStdString());
        const nlohmann::json variables = body.value("variables", nlohmann::json::object());
        // The plain first request has no variables, so the defaults here treat it as 50 issues
        // from the start, with descriptions.
        const int from = variables.contains("after") ? std::stoi(variables["after"].get<std::string>()) : 0;
        const int first = variables.value("first", 50);
        const bool withDescription = variables.value("withDescription", true);
        const int end = std::min(total, from + first);
        nlohmann::json nodes = nlohmann::json::array();
        for (int n = from; n < end; ++n) {
            nlohmann::json node = issueNode();
            node["id"] = "issue-" + std::to_string(n);
            node["identifier"] = "ENG-" + std::to_string(n);
            // While descriptions are asked for, any page that holds issue 17 passes the limit,
            // however few issues it has. Otherwise the member is absent, not null, as GraphQL
            // leaves out a field whose @include is false.
            if (withDescription)
                node["description"] =
                    n == large ? std::string(9 * 1024 * 1024, 'd') : "Issue " + std::to_string(n);
            else
                node.erase("description");
            nodes.push_back(node);
        }
        return LocalHttpServer::Response::json(
            200, issuesAnswer({{"hasNextPage", end < total}, {"endCursor", std::to_string(end)}}, nodes));
    });

    const LinearClient::IssuePage page = await(client.assignedIssues(std::nullopt));
    ASSERT_EQ(page.issues.size(), 50);
    // The pieces must come back joined in order, with no issue lost or repeated where one ends and
    // the next begins.
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(page.issues[n].identifier, QStringLiteral("ENG-%1").arg(n));
        EXPECT_EQ(page.issues[n].description,
                  n == large ? std::nullopt : std::optional(QStringLiteral("Issue %1").arg(n)));
    }
    // The issue is named by its identifier, not by its id, which is "issue-17" here.
    EXPECT_EQ(page.descriptionsLeftOut, QStringList{QStringLiteral("ENG-17")});
    EXPECT_EQ(page.nextCursor, QStringLiteral("50"));
    // The first attempt is the ordinary document without variables; the paged form is used only
    // once that answer proved too large.
    EXPECT_EQ(sentBody(0), (nlohmann::json{{"query", LinearClient::assignedIssuesQuery().toStdString()}}));
    // Halving finds the large issue in about log2(50) requests.
    EXPECT_LE(server.requests().size(), 16);
    // Skips the first request, which has no variables to look at. The later ones must not ask for
    // more than the page they replace, and use a document that can leave the description out.
    for (const LocalHttpServer::Request& request : server.requests().mid(1)) {
        const nlohmann::json sent = nlohmann::json::parse(request.body.toStdString());
        EXPECT_LE(sent["variables"]["first"].get<int>(), 50);
        EXPECT_NE(sent["query"].get<std::string>().find("description @include(if: $withDescription)"),
                  std::string::npos);
    }
}
