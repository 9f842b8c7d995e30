/*
 * Tests the GitHub client against a local HTTP server, together with the payload decoding and
 * GraphQL texts it relies on. The fixture points the endpoint setting at that server and stores a
 * token. A test then queues an answer or installs a handler, awaits a client call, and checks the
 * result as well as the requests that arrived. Expected errors pass through failureOf, which turns
 * the thrown GithubClientError into a value. The decoding and document tests need no server, and
 * the TLS test sets up its own because it reaches the server through a host name instead of the
 * setting.
 */
#include "integrations/GithubClient.h"
#include "integrations/GithubGraphQL.h"
#include "integrations/GithubPayloadDecoding.h"

#include "BrokenAnswers.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/IntegrationDecodingFailure.h"
#include "support/JsonReader.h"
#include "support/Keychain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslKey>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using TestSupport::await;

namespace {

// ASSERT macros work only in functions that return void, so a file that cannot be opened is
// recorded with EXPECT and the caller goes on with empty bytes.
QByteArray data(const QString& name) {
    QFile file(TestSupport::testData(QStringLiteral("github/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// Keeps the order of the file, because the tests pick headers by position: the first has a next
// page, the second has all four relations, and the last has no next page.
QList<QByteArray> recordedLinks() {
    QList<QByteArray> links;
    for (const auto& link : nlohmann::json::parse(data(QStringLiteral("link-headers.json")).toStdString()))
        links.append(QByteArray::fromStdString(link.get<std::string>()));
    return links;
}

// Awaits a call that is expected to fail and returns its error. An exception of another type
// passes through and fails the test. If the call succeeds, the failure is recorded first; the
// invalidURL error is returned only because some value must be, so a test that expects this very
// kind still fails.
template <typename T> GithubClientError failureOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const GithubClientError& error) {
        return error;
    }
    ADD_FAILURE() << "the call succeeded";
    return GithubClientError::invalidURL();
}

// Runs the event loop until `done` holds or 5 s have passed.
template <typename F> bool waitUntil(F done) {
    QElapsedTimer timer;
    timer.start();
    // The conditions change through signals and network events, so events have to be processed
    // while waiting; a plain sleep would never see them hold.
    while (!done() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asks once more, so that a condition met in the last round counts even if the time is up.
    return done();
}

// A complete node with the optional members filled in, from which the tests remove or spoil single
// parts. nlohmann reads a brace list as an object when its elements are pairs that start with a
// string, and as an array otherwise. The additional braces around "commit" are what make "nodes"
// an array of one object.
nlohmann::json pullNode(int number = 1) {
    return {{"id", "PR_" + std::to_string(number)},
            {"number", number},
            {"title", "Title " + std::to_string(number)},
            {"url", "https://github.com/o/r/pull/" + std::to_string(number)},
            {"isDraft", false},
            {"merged", false},
            {"closed", false},
            {"repository", {{"nameWithOwner", "o/r"}}},
            {"author", {{"login", "octo"}}},
            {"reviewDecision", "APPROVED"},
            {"commits", {{"nodes", {{{"commit", {{"statusCheckRollup", {{"state", "SUCCESS"}}}}}}}}}}};
}

// Names go by position in the whole list: filesPage(100, 100) holds f100 to f199. A page that is
// lost, repeated or out of order therefore shows in the names.
QByteArray filesPage(int from, int count) {
    nlohmann::json files = nlohmann::json::array();
    for (int i = from; i < from + count; ++i)
        files.push_back({{"filename", "f" + std::to_string(i)},
                         {"status", "modified"},
                         {"additions", i},
                         {"deletions", 0}});
    return QByteArray::fromStdString(files.dump());
}

// The client is constructed before SetUp runs. This works because it looks up endpoint and token
// when a call is made, which also lets a test change either one for a client that already exists.
// The token has to be stored under the same host and login as the client's.
class GithubClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
        Keychain::setGithubToken(QStringLiteral("tok"), QStringLiteral("github.com"), QStringLiteral("octo"));
    }
    // Settings and keychain entries are not members of the fixture, so they have to be taken back
    // here. GoogleTest runs this even when an assertion has ended the test early.
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::githubAPI));
        Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("octo"));
    }
    // The recorded Link header with its origin moved to the stand-in.
    QByteArray localLink(const QByteArray& recorded) const {
        QByteArray link = recorded;
        return link.replace("https://api.github.com", server.url().toString().toUtf8());
    }

    LocalHttpServer server;
    GithubClient client{QStringLiteral("github.com"), QStringLiteral("octo")};
};

} // namespace

// Checks one complete node, then nodes with one optional member missing, then nodes that must not
// decode.
TEST(GithubPayloads, PullRequestMembersAbsentEachWayAndUnknownValues) {
    const auto decoded = [](const nlohmann::json& node) {
        return GithubPayloadDecoding::pullRequest(JsonReader(node));
    };
    const GithubPullRequestPayload full = decoded(pullNode(7));
    EXPECT_EQ(full.id, QStringLiteral("PR_7"));
    EXPECT_EQ(full.repositoryName, QStringLiteral("o/r"));
    EXPECT_EQ(full.authorLogin, QStringLiteral("octo"));
    EXPECT_EQ(full.reviewDecision, GithubReviewDecision::approved);
    EXPECT_EQ(full.checkState, GithubCheckState::success);

    using Edit = std::function<void(nlohmann::json&)>;
    // The three flags tell which optional members still have a value after the edit. Checking all
    // three each time also shows that a missing member does not take its neighbours with it.
    const struct {
        const char* name;
        Edit edit;
        bool author, decision, check;
    } absent[] = {
        {"author null", [](auto& n) { n["author"] = nullptr; }, false, true, true},
        {"author absent", [](auto& n) { n.erase("author"); }, false, true, true},
        {"decision null", [](auto& n) { n["reviewDecision"] = nullptr; }, true, false, true},
        {"decision absent", [](auto& n) { n.erase("reviewDecision"); }, true, false, true},
        {"commits null", [](auto& n) { n["commits"] = nullptr; }, true, true, false},
        {"commits absent", [](auto& n) { n.erase("commits"); }, true, true, false},
        {"no nodes", [](auto& n) { n["commits"]["nodes"] = nlohmann::json::array(); }, true, true, false},
        {"rollup null", [](auto& n) { n["commits"]["nodes"][0]["commit"]["statusCheckRollup"] = nullptr; },
         true, true, false},
        {"rollup absent", [](auto& n) { n["commits"]["nodes"][0]["commit"].erase("statusCheckRollup"); },
         true, true, false},
        // Values GitHub adds to its enumerations read as none.
        {"decision GitHub added", [](auto& n) { n["reviewDecision"] = "DISMISSED"; }, true, false, true},
        {"decision in other letter case", [](auto& n) { n["reviewDecision"] = "approved"; }, true, false,
         true},
        {"check state GitHub added",
         [](auto& n) { n["commits"]["nodes"][0]["commit"]["statusCheckRollup"]["state"] = "NEUTRAL"; }, true,
         true, false},
    };
    for (const auto& c : absent) {
        // Edits change the node in place, so a case starts from a new one.
        nlohmann::json node = pullNode();
        c.edit(node);
        const GithubPullRequestPayload pull = decoded(node);
        EXPECT_EQ(pull.authorLogin.has_value(), c.author) << c.name;
        EXPECT_EQ(pull.reviewDecision.has_value(), c.decision) << c.name;
        EXPECT_EQ(pull.checkState.has_value(), c.check) << c.name;
    }

    // The expected reasons give the path as well as the problem. They also mark the limit of what
    // may be missing: a null rollup reads as no check state, but a rollup whose state is null is
    // an error, and so is an author without a login.
    const struct {
        const char* name;
        Edit edit;
        QString reason;
    } failing[] = {
        {"empty node", [](auto& n) { n = nlohmann::json::object(); },
         QStringLiteral("missing key 'id' at the response root")},
        {"number missing before title wrong",
         [](auto& n) {
             // Two members are broken, and the reason names the number. This pins the reading
             // order: number comes before title.
             n.erase("number");
             n["title"] = 5;
         },
         QStringLiteral("missing key 'number' at the response root")},
        {"title wrong before repository missing",
         [](auto& n) {
             // Likewise the title is read before the repository, so its wrong type is reported and
             // not the missing key.
             n["title"] = 5;
             n.erase("repository");
         },
         QStringLiteral("expected String at title")},
        {"decision not a text", [](auto& n) { n["reviewDecision"] = 1; },
         QStringLiteral("expected String at reviewDecision")},
        {"check state null",
         [](auto& n) { n["commits"]["nodes"][0]["commit"]["statusCheckRollup"]["state"] = nullptr; },
         QStringLiteral("required String was null at commits.nodes.Index 0.commit.statusCheckRollup.state")},
        {"author without login", [](auto& n) { n["author"] = nlohmann::json::object(); },
         QStringLiteral("missing key 'login' at author")},
        {"commits without nodes", [](auto& n) { n["commits"] = nlohmann::json::object(); },
         QStringLiteral("missing key 'nodes' at commits")},
        {"repository null", [](auto& n) { n["repository"] = nullptr; },
         QStringLiteral("required Object was null at repository")},
    };
    for (const auto& c : failing) {
        nlohmann::json node = pullNode();
        c.edit(node);
        try {
            decoded(node);
            // Reached only if decoding did not throw. Without this line, a bad node that decodes
            // would pass unnoticed.
            ADD_FAILURE() << c.name << " decoded";
        } catch (const DecodeError& error) {
            EXPECT_EQ(IntegrationDecodingFailure::reason(error), c.reason) << c.name;
        }
    }
}

TEST(GithubPayloads, RecordedRestAnswers) {
    // The user answer is a single object, while the repository and file answers are arrays, of
    // which the first element is decoded.
    const nlohmann::json user = JsonReader::parse(data(QStringLiteral("user.json")));
    EXPECT_EQ(GithubPayloadDecoding::user(JsonReader(user)),
              (GithubUser{QStringLiteral("octocat"), 1, QStringLiteral("monalisa octocat")}));
    const nlohmann::json repositories = JsonReader::parse(data(QStringLiteral("repositories.json")));
    const GithubRepositoryPayload repository = GithubPayloadDecoding::repository(JsonReader(repositories[0]));
    EXPECT_EQ(repository.fullName, QStringLiteral("octocat/Hello-World"));
    EXPECT_EQ(repository.pushedAt, QDateTime(QDate(2011, 1, 26), QTime(19, 6, 43), Qt::UTC));
    // The same repository as if nothing had been pushed to it: a null date reads as no date and
    // not as an error.
    nlohmann::json unpushed = repositories[0];
    unpushed["pushed_at"] = nullptr;
    EXPECT_FALSE(GithubPayloadDecoding::repository(JsonReader(unpushed)).pushedAt);
    const nlohmann::json files = JsonReader::parse(data(QStringLiteral("pull-files.json")));
    const GithubPullFilePayload file = GithubPayloadDecoding::pullFile(JsonReader(files[0]));
    EXPECT_EQ(file.filename, QStringLiteral("file1.txt"));
    EXPECT_EQ(file.additions, 103);
    EXPECT_FALSE(file.previousFilename);
}

TEST_F(GithubClientTest, CurrentUserSendsGithubHeadersAndDecodes) {
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("user.json"))));
    const GithubUser user = await(client.currentUser());
    EXPECT_EQ(user.login, QStringLiteral("octocat"));
    // Stops the test here if the request never came, since the next line takes the first element.
    ASSERT_EQ(server.requests().size(), 1);
    const LocalHttpServer::Request request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/user");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(request.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(request.header("User-Agent"), "zorvan");
    // A GET has no body to describe. The GraphQL POST further down does carry this header.
    EXPECT_FALSE(request.hasHeader("Content-Type"));

    // A success status with the wrong content. The message names the missing key and quotes the
    // start of the response, so it can be understood without a log.
    server.enqueue(LocalHttpServer::Response::json(200, R"({"id":1})"));
    EXPECT_STREQ(
        failureOf(client.currentUser()).what(),
        "Couldn't decode Github response: missing key 'login' at the response root — response began: "
        "{\"id\":1}");
}

// The token is read on a worker thread; a setting moved meanwhile does not
// redirect the call, nor does it carry the token elsewhere.
TEST_F(GithubClientTest, ACallGoesToTheEndpointConfiguredWhenItWasMade) {
    LocalHttpServer elsewhere;
    const QByteArray user = data(QStringLiteral("user.json"));
    // One handler serves both calls: the REST request gets the user, the GraphQL request an empty
    // search page.
    server.setHandler([user](const LocalHttpServer::Request& request) {
        return LocalHttpServer::Response::json(
            200, request.target == "/user"
                     ? user
                     : R"({"data":{"search":{"nodes":[],"pageInfo":{"hasNextPage":false}}}})");
    });
    // Both calls are started but not yet awaited when the setting changes. Awaiting them first
    // would finish them before the change and prove nothing.
    auto asking = client.currentUser();
    auto search = client.pullRequests(QStringLiteral("is:pr"), std::nullopt);
    AppSettings().setValue(QLatin1String(Endpoints::githubAPI), elsewhere.url().toString());
    EXPECT_EQ(await(std::move(asking)).login, QStringLiteral("octocat"));
    EXPECT_TRUE(await(std::move(search)).pullRequests.isEmpty());
    EXPECT_EQ(server.requests().size(), 2);
    // The second server records what reaches it. An empty list shows that neither a request nor
    // the token went there.
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// Goes through a token that is absent, one that is stored but empty, and one that is passed in
// empty. The three are the same failure.
TEST_F(GithubClientTest, NoOrEmptyTokenSendsNothing) {
    Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("octo"));
    EXPECT_EQ(failureOf(client.currentUser()).kind(), GithubClientError::Kind::missingToken);
    Keychain::setGithubToken(QString(), QStringLiteral("github.com"), QStringLiteral("octo"));
    const GithubClientError error = failureOf(client.repositories({}, 1));
    EXPECT_STREQ(error.what(), "No stored token for this account. Remove and re-add the integration.");
    EXPECT_EQ(failureOf(GithubClient::validateCredentials(QStringLiteral("github.com"),
                                                          QStringLiteral("octo"), QString()))
                  .kind(),
              GithubClientError::Kind::missingToken);
    // Asked at the end, so that it covers the three calls together: the failure comes before
    // anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(GithubClientTest, StatusTextsAndNonSuccessNeverDecoded) {
    // The statuses 401, 403 and 404 have sentences of their own; 500 and 422 share the general one
    // that only names the number.
    const struct {
        int status;
        const char* text;
    } cases[] = {
        {404, "Github returned 404."},
        {403, "Github denied the request (403). Token may lack required scopes."},
        {401, "Github rejected the token (401). Check that the token is correct and not expired."},
        {500, "Github returned HTTP 500."},
        {422, "Github returned HTTP 422."},
    };
    for (const auto& c : cases) {
        // A body that would decode: the status alone decides.
        server.enqueue(LocalHttpServer::Response::json(c.status, data(QStringLiteral("user.json"))));
        const GithubClientError error = failureOf(client.currentUser());
        EXPECT_EQ(error.kind(), GithubClientError::Kind::http) << c.status;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_STREQ(error.what(), c.text);
        // The message stays short, and the server's body is kept in the detail, where the user's
        // login can be found again.
        EXPECT_TRUE(error.detail().contains(QStringLiteral("octocat")))
            << c.status << error.detail().toStdString();
    }
    // These two bytes are not valid UTF-8. The detail is then left empty, with no replacement
    // characters shown.
    server.enqueue(LocalHttpServer::Response::text(500, "\xff\xfe"));
    EXPECT_EQ(failureOf(client.currentUser()).detail(), QString());
}

TEST_F(GithubClientTest, ValidationIsCaseBlindAndNamesTheOtherLogin) {
    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("user.json"))));
    // No token stored for this name: validation reads none.
    const GithubUser user = await(GithubClient::validateCredentials(
        QStringLiteral("github.com"), QStringLiteral("OctoCat"), QStringLiteral("typed")));
    // OctoCat was typed and octocat came back. The comparison ignores case, and the result has
    // GitHub's spelling.
    EXPECT_EQ(user.login, QStringLiteral("octocat"));
    // The token given to the call is the one sent, not the "tok" that the fixture stored.
    EXPECT_EQ(server.requests().last().header("Authorization"), "Bearer typed");

    server.enqueue(LocalHttpServer::Response::json(200, data(QStringLiteral("user.json"))));
    const GithubClientError error = failureOf(GithubClient::validateCredentials(
        QStringLiteral("github.com"), QStringLiteral("hubot"), QStringLiteral("t")));
    // The token itself works here, so this is a failure of its own kind and not an HTTP error. Its
    // text names both logins.
    EXPECT_EQ(error.kind(), GithubClientError::Kind::usernameMismatch);
    EXPECT_STREQ(error.what(), "Token belongs to octocat, not hubot.");
}

TEST_F(GithubClientTest, LinkHeaderDecidesTheNextRepositoryPage) {
    const QList<QByteArray> recorded = recordedLinks();
    // In the fifth case the first entry lacks its opening bracket and is passed over for the
    // second. In the sixth it is the only entry, so there is no next page. In the seventh, the
    // comma and semicolon stand inside the brackets and belong to the address; splitting the
    // header at commas would tear it apart.
    const struct {
        QByteArray link;
        bool next;
    } cases[] = {
        {recorded.first(), true}, // next, last
        {recorded[1], true},      // prev, next, last, first
        {recorded.last(), false}, // prev, first
        {QByteArray(), false},
        {R"(https://x/?page=2; rel="next", <https://x/?page=3>; rel="next")", true},
        {R"(https://x/?page=2; rel="next")", false},
        {R"(<https://x/?a=b,c;d&page=2>; rel="next")", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GithubClient::nextPageURL(c.link).has_value(), c.next) << c.link.toStdString();
    // This header lists the previous page first, so the address has to be chosen by its relation
    // and not by its position.
    EXPECT_EQ(GithubClient::nextPageURL(recorded[1]),
              QUrl(QStringLiteral("https://api.github.com/repositories/1000/issues?per_page=3&page=3")));
    EXPECT_EQ(GithubClient::nextPageURL(R"(x; rel="next", <https://x/?page=3>; rel="next")"),
              QUrl(QStringLiteral("https://x/?page=3")));

    auto page = LocalHttpServer::Response::json(200, data(QStringLiteral("repositories.json")));
    page.headers.append({"Link", recorded.first()});
    server.enqueue(page);
    // Page 4 is asked for and its Link header has a next relation, so page 5 is reported. The
    // request also shows the default order: last pushed first, 30 to a page.
    const GithubClient::RepositoryPage first = await(client.repositories({}, 4));
    EXPECT_EQ(first.repositories.size(), 1);
    EXPECT_EQ(first.nextPage, 5);
    EXPECT_EQ(server.requests().last().target,
              "/user/repos?affiliation=owner,collaborator,organization_member&sort=pushed&direction=desc"
              "&per_page=30&page=4");
    auto last = LocalHttpServer::Response::json(200, "[]");
    last.headers.append({"Link", recorded.last()});
    server.enqueue(last);
    // The last recorded header has no next relation, which ends the paging. The false in the sort
    // turns the direction to ascending, as the request confirms.
    EXPECT_EQ(await(client.repositories({GithubRepositorySort::Field::fullName, false}, 5)).nextPage,
              std::nullopt);
    EXPECT_TRUE(server.requests().last().target.contains("&sort=full_name&direction=asc&"));
}

TEST_F(GithubClientTest, PullRequestDetailEncodesThePathAndFollowsFilePages) {
    // Answers the detail request with the recorded pull request and the others with pages of
    // files, the page number being taken from the request.
    server.setHandler([this](const LocalHttpServer::Request& request) {
        if (!request.target.contains("/files"))
            return LocalHttpServer::Response::json(200, data(QStringLiteral("pull-request.json")));
        // The text "page=" also occurs inside "per_page=", so the first request is recognised by
        // its ending. For a target ending in "&page=2", the part after the last equals sign gives
        // 2.
        const int page = request.target.contains("page=") && !request.target.endsWith("per_page=100")
                             ? request.target.mid(request.target.lastIndexOf('=') + 1).toInt()
                             : 1;
        // Pages 1 and 2 hold 100 files and page 3 holds 50, which makes the 250 expected below.
        auto answer = LocalHttpServer::Response::json(200, filesPage((page - 1) * 100, page < 3 ? 100 : 50));
        // The next address uses a different path from the first request. Only a client that
        // follows the header, and does not build the address itself, gets to pages 2 and 3. Page 3
        // has no header and ends the chain.
        if (page < 3)
            answer.headers.append({"Link", "<" + server.url().toString().toUtf8() +
                                               "/repositories/9/pulls/7/files?per_page=100&page=" +
                                               QByteArray::number(page + 1) + R"(>; rel="next")"});
        return answer;
    });
    // The slash in "b/c" has to be sent as %2F. Left as it is, it would split the name into two
    // path segments and address something else.
    const GithubClient::PullRequestDetail detail =
        await(client.pullRequestDetail(QStringLiteral("a"), QStringLiteral("b/c"), 7));
    EXPECT_EQ(detail.body, QStringLiteral("Please pull these awesome changes in!"));
    ASSERT_EQ(detail.files.size(), 250);
    // The files must come in page order with no gap, so f100 follows f99.
    for (int i = 0; i < 250; ++i)
        ASSERT_EQ(detail.files[i].filename, QStringLiteral("f") + QString::number(i));
    QList<QByteArray> targets;
    for (const auto& request : server.requests())
        targets.append(request.target);
    // The detail and the first page of files are requested side by side, so their order of arrival
    // is not fixed.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets,
              (QList<QByteArray>{"/repos/a/b%2Fc/pulls/7", "/repos/a/b%2Fc/pulls/7/files?per_page=100",
                                 "/repositories/9/pulls/7/files?per_page=100&page=2",
                                 "/repositories/9/pulls/7/files?per_page=100&page=3"}));

    // An empty segment or one made of dots changes the path when the URL is resolved, so such an
    // owner or repository is refused.
    for (const char* bad : {"", ".", ".."}) {
        EXPECT_EQ(
            failureOf(client.pullRequestDetail(QString::fromLatin1(bad), QStringLiteral("r"), 1)).kind(),
            GithubClientError::Kind::invalidURL);
        EXPECT_EQ(
            failureOf(client.pullRequestDetail(QStringLiteral("o"), QString::fromLatin1(bad), 1)).kind(),
            GithubClientError::Kind::invalidURL);
    }
    // Still the four requests from before: the refused names were never sent.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(GithubClientTest, PullRequestFilesStopAtGithubsCap) {
    // Counts the file requests and numbers the pages at the same time. The handler keeps a
    // reference to it, which works because the calls are awaited within this test.
    int filesRequests = 0;
    server.setHandler([this, &filesRequests](const LocalHttpServer::Request& request) {
        if (!request.target.contains("/files"))
            return LocalHttpServer::Response::json(200, R"({"body":null})");
        // The count is raised after its use here: the first request gets f0 to f99, and the link
        // below then already names page 2.
        auto answer = LocalHttpServer::Response::json(200, filesPage(filesRequests++ * 100, 100));
        // Each page names another one, so the answers alone would never end the paging. Only the
        // client's own limit does.
        answer.headers.append({"Link", "<" + server.url().toString().toUtf8() + "/files?page=" +
                                           QByteArray::number(filesRequests + 1) + R"(>; rel="next")"});
        return answer;
    });
    const GithubClient::PullRequestDetail detail =
        await(client.pullRequestDetail(QStringLiteral("o"), QStringLiteral("r"), 1));
    EXPECT_EQ(detail.body, std::nullopt);
    // The limit is 30 pages of 100 files. The call succeeds with what it has read so far and does
    // not fail for being incomplete.
    EXPECT_EQ(detail.files.size(), 3000);
    EXPECT_EQ(detail.files.last().filename, QStringLiteral("f2999"));
    EXPECT_EQ(filesRequests, 30);
}

TEST_F(GithubClientTest, PullRequestDetailFailures) {
    // The body fails while the files answer is held: the files connection is closed.
    server.setHandler([](const LocalHttpServer::Request& request) {
        if (!request.target.contains("/files")) {
            // Answered a little later, so the files request is under way when
            // the body fails, also on a busy machine.
            auto missing = LocalHttpServer::Response::json(404, {});
            missing.body = {{R"({"message":"Not Found"})", 300}};
            return missing;
        }
        auto held = LocalHttpServer::Response::json(200, "[]");
        // Held for 60 seconds, far beyond the 5 seconds waited below. If the connection closes in
        // that time, it is because the client dropped the request.
        held.body = {{"[]", 60000}};
        return held;
    });
    int arrived = 0;
    QObject::connect(&server, &LocalHttpServer::requestReceived, [&arrived] { ++arrived; });
    // Started but not awaited, so that the test can first see both requests arrive. Otherwise the
    // body might fail before there was a files request to cancel.
    auto pending = client.pullRequestDetail(QStringLiteral("o"), QStringLiteral("r"), 1);
    ASSERT_TRUE(waitUntil([&] { return arrived == 2; }));
    EXPECT_STREQ(failureOf(std::move(pending)).what(), "Github returned 404.");
    // The 404 alone is not enough: the files request that is still open has to be given up as
    // well, or it would linger until its answer came.
    EXPECT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; })) << server.openConnectionCount();

    // A later files page fails: its error is the call's.
    server.setHandler([this](const LocalHttpServer::Request& request) {
        if (!request.target.contains("/files"))
            return LocalHttpServer::Response::json(200, R"({"body":"b"})");
        // The first request has "per_page=100", which contains "page=1" but not "page=2", so it
        // does not end up here.
        if (request.target.contains("page=2"))
            return LocalHttpServer::Response::json(500, "{}");
        auto answer = LocalHttpServer::Response::json(200, filesPage(0, 100));
        answer.headers.append(
            {"Link", "<" + server.url().toString().toUtf8() + R"(/files?page=2>; rel="next")"});
        return answer;
    });
    // The first page and the body were read without trouble, yet no partial result is returned.
    EXPECT_STREQ(failureOf(client.pullRequestDetail(QStringLiteral("o"), QStringLiteral("r"), 1)).what(),
                 "Github returned HTTP 500.");

    // A next page on another origin would receive the token: refused.
    server.setHandler([](const LocalHttpServer::Request& request) {
        if (!request.target.contains("/files"))
            return LocalHttpServer::Response::json(200, R"({"body":"b"})");
        auto answer = LocalHttpServer::Response::json(200, filesPage(0, 1));
        answer.headers.append(
            {QByteArray("Link"), QByteArray(R"(<https://elsewhere.example/f?page=2>; rel="next")")});
        return answer;
    });
    // The first page itself is valid, so the refusal can come only from the address in its Link
    // header.
    EXPECT_EQ(failureOf(client.pullRequestDetail(QStringLiteral("o"), QStringLiteral("r"), 1)).kind(),
              GithubClientError::Kind::invalidURL);
}

TEST_F(GithubClientTest, TransportFailures) {
    // The header promises 50 bytes and the body stops after four, so the answer ends in the
    // middle.
    server.enqueue(LocalHttpServer::Response::raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"lo"));
    server.closeConnections();
    auto dropped = LocalHttpServer::Response::json(200, R"({"lo)");
    dropped.dropAfterBody = true;
    server.setHandler([dropped](const LocalHttpServer::Request&) { return dropped; });
    server.enqueue(dropped);
    const GithubClientError cut = failureOf(client.currentUser());
    // An answer that was cut off counts as a network failure and not as a decoding one, although
    // what did arrive would not parse either.
    EXPECT_EQ(cut.kind(), GithubClientError::Kind::transport);
    EXPECT_TRUE(QString::fromUtf8(cut.what()).startsWith(QStringLiteral("Network error: "))) << cut.what();

    // Asking for port 0 lets the system pick a free one. Closing the listener at once leaves a
    // loopback port where nothing answers, so the connection is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    // The same client picks up the changed setting at its next call.
    AppSettings().setValue(QLatin1String(Endpoints::githubAPI),
                           QStringLiteral("http://127.0.0.1:") + QString::number(port));
    const GithubClientError refused = failureOf(client.currentUser());
    EXPECT_EQ(refused.kind(), GithubClientError::Kind::transport);
    EXPECT_TRUE(QString::fromUtf8(refused.what()).startsWith(QStringLiteral("Network error: ")))
        << refused.what();

    // Plain HTTP only to loopback addresses.
    AppSettings().setValue(QLatin1String(Endpoints::githubAPI), QStringLiteral("http://api.example.com"));
    EXPECT_STREQ(failureOf(client.currentUser()).what(), "Invalid Github API URL.");
}

// An answer the network layer cannot decode is never a success with an
// empty body; a server that speaks only HTTP/2 is named as such.
TEST_F(GithubClientTest, AnswersThatCannotBeReadSayWhy) {
    server.enqueue(BrokenAnswers::undecodableGzip());
    const GithubClientError undecodable = failureOf(client.currentUser());
    // The answer did arrive and only its content is unusable, so this is a decoding failure and
    // not a network one.
    EXPECT_EQ(undecodable.kind(), GithubClientError::Kind::decoding);
    EXPECT_EQ(undecodable.description(),
              QStringLiteral("Couldn't decode Github response: The server's answer could not be decoded: it "
                             "says it is gzip-encoded, but it does not decode as such."));

    server.setHandler([](const LocalHttpServer::Request&) { return BrokenAnswers::http2Only(); });
    const GithubClientError http2 = failureOf(client.currentUser());
    EXPECT_EQ(http2.kind(), GithubClientError::Kind::transport);
    // The client adds only its usual prefix. The sentence itself comes from Http, so the test
    // follows if the wording there changes.
    EXPECT_EQ(http2.description(), QStringLiteral("Network error: ") + Http::http2OnlyText());

    // A redirect loop says so, in Github's name.
    BrokenAnswers::redirectInALoop(server);
    const GithubClientError loop = failureOf(client.currentUser());
    EXPECT_EQ(loop.kind(), GithubClientError::Kind::transport);
    // The kind is transport here too, but the sentence stands without the "Network error: "
    // prefix.
    EXPECT_EQ(loop.description(), QStringLiteral("Github kept redirecting the request, in a loop."));
}

// Every chain of same-origin redirects up to the limit, of each status and of
// statuses mixed, from a server that keeps its connections: a GET and a
// GraphQL POST get their answers, each hop asked once, the POST's body
// carried on through a 307 or 308 and no POST sent twice. A redirect that
// names no address, or too long a one, says so in Github's name.
TEST_F(GithubClientTest, RedirectChainsEndInTheirAnswersEachHopAskedOnce) {
    server.keepConnections();
    // The two final answers are prepared once and copied into the handlers below.
    const QByteArray user = data(QStringLiteral("user.json"));
    const QByteArray search = R"({"data":{"search":{"nodes":[],"pageInfo":{"hasNextPage":false}}}})";
    // Includes the limit itself, so a client that stops one hop too early fails here.
    for (const int hops : {1, 3, 15, Http::maximumRedirects}) {
        for (const QList<int>& statuses : BrokenAnswers::redirectStatuses) {
            BrokenAnswers::redirectThrough(
                server, hops,
                [user, search](const LocalHttpServer::Request& request) {
                    // Chosen by the target at the end of the chain: the GET arrives at /user, the
                    // POST does not.
                    return LocalHttpServer::Response::json(200, request.target == "/user" ? user : search);
                },
                statuses);
            // The server's request list keeps growing through the loops. Remembering its size lets
            // the check look only at what this call added.
            qsizetype before = server.requests().size();
            EXPECT_EQ(await(client.currentUser()).login, QStringLiteral("octocat"))
                << BrokenAnswers::chainName(hops, statuses);
            EXPECT_EQ(BrokenAnswers::asked(server, before),
                      BrokenAnswers::chainAsked(hops, statuses, "GET", "/user"))
                << BrokenAnswers::chainName(hops, statuses);
            // Taken again, so that the GET's requests are not counted for the POST.
            before = server.requests().size();
            EXPECT_TRUE(
                await(client.pullRequests(QStringLiteral("is:pr"), std::nullopt)).pullRequests.isEmpty())
                << BrokenAnswers::chainName(hops, statuses);
            EXPECT_EQ(BrokenAnswers::asked(server, before),
                      BrokenAnswers::chainAskedFrom(server, before, hops, statuses, "POST", "/graphql"))
                << BrokenAnswers::chainName(hops, statuses);
        }
    }

    // No address, a blank one, one past the bound: the same sentence.
    const QString unusable =
        QStringLiteral("Github redirected the request without an address Zorvan can follow "
                       "(none, or one longer than 8 KiB).");
    // The bound is taken from Http, but the expected sentence spells out 8 KiB. Changing the bound
    // means changing the text as well.
    for (const LocalHttpServer::Response& redirect :
         BrokenAnswers::unusableRedirects(307, Http::maximumRedirectTarget)) {
        server.setHandler([redirect](const LocalHttpServer::Request&) { return redirect; });
        const GithubClientError error = failureOf(client.pullRequests(QStringLiteral("is:pr"), std::nullopt));
        EXPECT_EQ(error.kind(), GithubClientError::Kind::transport);
        EXPECT_EQ(error.description(), unusable);
    }
}

// Does without the fixture, as an enterprise address is derived from the host name and the
// endpoint setting must not interfere.
TEST(GithubClientTls, EnterpriseHostWithPortTrustsOnlyTheSessionsCa) {
    QFile certificateFile(TestSupport::testData(QStringLiteral("github/tls/server.pem")));
    QFile keyFile(TestSupport::testData(QStringLiteral("github/tls/server.key")));
    ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    LocalHttpServer server;
    server.useTls(QSslCertificate(certificateFile.readAll()), QSslKey(keyFile.readAll(), QSsl::Rsa));
    server.setHandler([](const LocalHttpServer::Request&) {
        return LocalHttpServer::Response::json(200, data(QStringLiteral("user.json")));
    });
    // The port is part of the host name here, and the address, the token's entry and the client
    // have to use the same string.
    const QString host = QStringLiteral("127.0.0.1:") + QString::number(server.port());
    // Enterprise hosts serve REST under /api/v3 and GraphQL under /api/graphql of the host itself.
    EXPECT_EQ(GithubClient::apiBase(host), QStringLiteral("https://") + host + QStringLiteral("/api/v3"));
    EXPECT_EQ(GithubClient::graphqlBase(host),
              QStringLiteral("https://") + host + QStringLiteral("/api/graphql"));
    // Stored before the first call, which would otherwise fail for want of a token before it came
    // to the certificate.
    Keychain::setGithubToken(QStringLiteral("tok"), host, QStringLiteral("octo"));

    // Without the test's authority the certificate cannot be verified, and the call must fail
    // although the server would answer it.
    const GithubClientError untrusted = failureOf(GithubClient(host, QStringLiteral("octo")).currentUser());
    EXPECT_EQ(untrusted.kind(), GithubClientError::Kind::transport) << untrusted.what();

    // The manager keeps a host's connection settings a while; a new session
    // starts from fresh connections.
    Http::manager().clearConnectionCache();
    // This is a copy of the default configuration. Adding the authority to it affects only the
    // client it is passed to, while the process-wide default stays as it was.
    QSslConfiguration session = QSslConfiguration::defaultConfiguration();
    session.addCaCertificates(TestSupport::testData(QStringLiteral("github/tls/ca.pem")));
    const GithubUser user = await(GithubClient(host, QStringLiteral("octo"), session).currentUser());
    EXPECT_EQ(user.login, QStringLiteral("octocat"));
    // The last request bears the enterprise path, so the call used the address derived from the
    // host.
    EXPECT_EQ(server.requests().last().target, "/api/v3/user");
    // There is no fixture to clear this entry away.
    Keychain::removeGithubToken(host, QStringLiteral("octo"));
}

TEST(GithubGraphQLDocuments, TextsByteForByte) {
    // Written out in full, so that a change to the query fails here and is made on purpose. The
    // decoder reads these fields, so a field dropped from the text would be missing in the
    // payload.
    const QString fragment = QStringLiteral("fragment PullFields on PullRequest {\n"
                                            "  id\n"
                                            "  number\n"
                                            "  title\n"
                                            "  url\n"
                                            "  isDraft\n"
                                            "  merged\n"
                                            "  closed\n"
                                            "  repository { nameWithOwner }\n"
                                            "  author { login }\n"
                                            "  reviewDecision\n"
                                            "  commits(last: 1) {\n"
                                            "    nodes { commit { statusCheckRollup { state } } }\n"
                                            "  }\n"
                                            "}");
    EXPECT_EQ(GithubGraphQL::pullFieldsFragment(), fragment);
    // The search returns issues of several sorts, so the fields are asked for only on pull
    // requests. The fragment is appended to the query, because a document must define the
    // fragments it uses.
    EXPECT_EQ(GithubGraphQL::searchQuery(),
              QStringLiteral("query($q: String!, $after: String) {\n"
                             "  search(query: $q, type: ISSUE, first: 30, after: $after) {\n"
                             "    pageInfo { hasNextPage endCursor }\n"
                             "    nodes {\n"
                             "      ... on PullRequest { ...PullFields }\n"
                             "    }\n"
                             "  }\n"
                             "}\n") +
                  fragment);
    // For two references the variables and aliases are numbered from 0. The aliases are needed
    // because a query cannot hold the field "repository" twice with different arguments under one
    // name, and they tie an answer to its reference.
    EXPECT_EQ(GithubGraphQL::pullRequestsByReferenceQuery(2),
              QStringLiteral(
                  "query($o0: String!, $n0: String!, $p0: Int!, $o1: String!, $n1: String!, $p1: Int!) {\n"
                  "  a0: repository(owner: $o0, name: $n0) { pullRequest(number: $p0) { ...PullFields } }\n"
                  "  a1: repository(owner: $o1, name: $n1) { pullRequest(number: $p1) { ...PullFields } }\n"
                  "}\n") +
                  GithubGraphQL::pullFieldsFragment());
}

TEST_F(GithubClientTest, SearchPagesAndGraphQLFailures) {
    // Wraps a JSON value as a successful answer. GraphQL reports its own errors in the body, so
    // the status is 200 throughout this test.
    const auto answer = [](const nlohmann::json& body) {
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(body.dump()));
    };
    const nlohmann::json page = {{"data",
                                  {{"search",
                                    {{"pageInfo", {{"hasNextPage", true}, {"endCursor", "C1"}}},
                                     {"nodes", {pullNode(1), pullNode(2)}}}}}}};
    server.enqueue(answer(page));
    const GithubClient::PullRequestPage first =
        await(client.pullRequests(QStringLiteral("is:pr"), std::nullopt));
    EXPECT_EQ(first.pullRequests.size(), 2);
    // A next page exists, so its cursor is handed on for the following call.
    EXPECT_EQ(first.nextCursor, QStringLiteral("C1"));
    const LocalHttpServer::Request sent = server.requests().last();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/graphql");
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    const nlohmann::json body = nlohmann::json::parse(sent.body.toStdString());
    EXPECT_EQ(QString::fromStdString(body["query"].get<std::string>()), GithubGraphQL::searchQuery());
    // Without a cursor the variable "after" is left out and not sent as null.
    EXPECT_EQ(body["variables"], (nlohmann::json{{"q", "is:pr"}}));

    nlohmann::json last = page;
    // The cursor C1 stays in this answer. The flag alone decides that there is no next page.
    last["data"]["search"]["pageInfo"]["hasNextPage"] = false;
    server.enqueue(answer(last));
    EXPECT_EQ(await(client.pullRequests(QStringLiteral("is:pr"), QStringLiteral("C1"))).nextCursor,
              std::nullopt);
    // The cursor returned by the first page comes back as "after".
    EXPECT_EQ(nlohmann::json::parse(server.requests().last().body.toStdString())["variables"],
              (nlohmann::json{{"q", "is:pr"}, {"after", "C1"}}));

    nlohmann::json notAPullRequest = page;
    // An empty object is what GraphQL gives for a node that the inline fragment does not match. It
    // is not skipped as a null node would be, and the path counts from 0, so Index 1 is the second
    // node.
    notAPullRequest["data"]["search"]["nodes"][1] = nlohmann::json::object();
    server.enqueue(answer(notAPullRequest));
    EXPECT_TRUE(QString::fromUtf8(failureOf(client.pullRequests(QStringLiteral("q"), std::nullopt)).what())
                    .startsWith(QStringLiteral("Couldn't decode Github response: missing key 'id' at "
                                               "data.search.nodes.Index 1 — response began: {")));
}

// One odd item does not empty a page: what GitHub could read is kept.
TEST_F(GithubClientTest, SearchPagesKeepWhatGithubCouldRead) {
    const auto answer = [](const nlohmann::json& body) {
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(body.dump()));
    };
    // Builds a last page around the given nodes. There is no endCursor in it, which is allowed
    // when no page follows.
    const auto pageOf = [](const nlohmann::json& nodes) {
        return nlohmann::json{
            {"data", {{"search", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", nodes}}}}}};
    };
    nlohmann::json dismissed = pullNode(2);
    // A value the client does not know. The pull request must stay in the list, only without a
    // decision.
    dismissed["reviewDecision"] = "DISMISSED";
    nlohmann::json withErrors = pageOf({pullNode(1), nullptr, pullNode(3)});
    // GraphQL may send errors beside usable data. Here the error belongs to the null node, and the
    // other two are still returned.
    withErrors["errors"] = {{{"message", "Something went wrong reading node 2"}, {"path", {"search", 1}}}};
    const struct {
        const char* name;
        nlohmann::json body;
        QList<qint64> numbers;
    } cases[] = {
        {"an unknown review decision", pageOf({pullNode(1), dismissed}), {1, 2}},
        {"a null node", pageOf({pullNode(1), nullptr, pullNode(3)}), {1, 3}},
        {"data with an error", withErrors, {1, 3}},
    };
    for (const auto& c : cases) {
        // Puts the name of the case into the messages of any assertion that fails below, including
        // those raised while awaiting.
        SCOPED_TRACE(c.name);
        server.enqueue(answer(c.body));
        QList<qint64> numbers;
        for (const GithubPullRequestPayload& pull :
             await(client.pullRequests(QStringLiteral("is:pr"), std::nullopt)).pullRequests)
            numbers.append(pull.number);
        EXPECT_EQ(numbers, c.numbers);
    }
}

// Errors without data fail, saying what GitHub said; a spent rate limit says
// so, whatever status it came with.
TEST_F(GithubClientTest, FailuresSayWhatGithubSaid) {
    const QByteArray rateLimitText = "Github rate limit reached. Try again in a moment.";
    const auto graphql = [](const nlohmann::json& body) {
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(body.dump()));
    };
    // The body is the same for each status and already speaks of a rate limit. The 403 with 12
    // requests remaining shows that this wording is not what counts, but the status and the
    // headers.
    const auto status = [](int code, QList<QPair<QByteArray, QByteArray>> headers) {
        LocalHttpServer::Response response =
            LocalHttpServer::Response::json(code, R"({"message":"API rate limit exceeded"})");
        response.headers += headers;
        return response;
    };
    // The text quotes the first message only, while the detail joins them with a semicolon. For
    // GraphQL errors the status is 200, because HTTP itself succeeded. A rate limit is recognised
    // by the error type, by no requests remaining, by a retry-after header or by status 429.
    const struct {
        const char* name;
        LocalHttpServer::Response response;
        int status;
        QByteArray text;
        QString detail;
    } cases[] = {
        {"errors without data",
         graphql({{"errors", {{{"message", "Could not resolve to a User"}}, {{"message", "second"}}}}}), 200,
         "Github returned an error: Could not resolve to a User",
         QStringLiteral("Could not resolve to a User; second")},
        {"errors with null data",
         graphql({{"data", nullptr}, {"errors", {{{"message", "Bad query"}, {"type", "X"}}}}}), 200,
         "Github returned an error: Bad query", QStringLiteral("Bad query")},
        {"errors beside data that cannot be read",
         graphql({{"data", {{"search", nullptr}}}, {"errors", {{{"message", "Timeout"}}}}}), 200,
         "Github returned an error: Timeout", QStringLiteral("Timeout")},
        {"an error without its message", graphql({{"errors", {nlohmann::json::object()}}}), 200,
         "Github returned HTTP 200.", QString()},
        {"neither data nor errors", graphql(nlohmann::json::object()), 200, "Github returned HTTP 200.",
         QStringLiteral("Empty GraphQL response.")},
        {"a GraphQL rate limit",
         graphql({{"errors", {{{"type", "RATE_LIMITED"}, {"message", "API rate limit exceeded"}}}}}), 200,
         rateLimitText, QStringLiteral("API rate limit exceeded")},
        {"403 with no request remaining", status(403, {{"x-ratelimit-remaining", "0"}}), 403, rateLimitText,
         QStringLiteral(R"({"message":"API rate limit exceeded"})")},
        {"403 with a time to wait", status(403, {{"retry-after", "60"}}), 403, rateLimitText,
         QStringLiteral(R"({"message":"API rate limit exceeded"})")},
        {"429", status(429, {}), 429, rateLimitText,
         QStringLiteral(R"({"message":"API rate limit exceeded"})")},
        {"403 with requests remaining", status(403, {{"x-ratelimit-remaining", "12"}}), 403,
         "Github denied the request (403). Token may lack required scopes.",
         QStringLiteral(R"({"message":"API rate limit exceeded"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        const GithubClientError error = failureOf(client.pullRequests(QStringLiteral("q"), std::nullopt));
        // These are http errors even with status 200: the kind says that GitHub answered and
        // refused, not that the network failed.
        EXPECT_EQ(error.kind(), GithubClientError::Kind::http);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(QByteArray(error.what()), c.text);
        EXPECT_EQ(error.detail(), c.detail);
    }
    // The REST calls read the same signals.
    server.enqueue(status(403, {{"X-RateLimit-Remaining", "0"}}));
    // The header name is in mixed case here and in lower case above. HTTP header names ignore
    // case, so both must be found.
    EXPECT_EQ(QByteArray(failureOf(client.currentUser()).what()), rateLimitText);
}

TEST_F(GithubClientTest, BatchLookupInTwentyFives) {
    QList<GithubPullReference> references;
    // Numbers 1 to 26, one more than fits in a batch, so that a second request is needed.
    for (int i = 0; i < 26; ++i)
        references.append({QStringLiteral("o/r"), i + 1});
    // The two names without both owner and repository are placed inside the first batch. They have
    // to be dropped before the batches are cut, or that batch would come out short.
    references.insert(3, {QStringLiteral("no-slash"), 99});
    references.insert(5, {QStringLiteral("owner/"), 99});
    // Answers whatever batch arrives by reading its variables, so the same handler serves both
    // requests.
    server.setHandler([](const LocalHttpServer::Request& request) {
        const nlohmann::json variables = nlohmann::json::parse(request.body.toStdString())["variables"];
        nlohmann::json data = nlohmann::json::object();
        // A reference takes three variables, owner, name and number, so 75 variables mean 25
        // aliases.
        for (size_t i = 0; i < variables.size() / 3; ++i) {
            const int number = variables["p" + std::to_string(i)].get<int>();
            if (number == 2)
                data["a" + std::to_string(i)] = nullptr; // repository not found
            else if (number == 3)
                data["a" + std::to_string(i)] = {{"pullRequest", nullptr}};
            else
                data["a" + std::to_string(i)] = {{"pullRequest", pullNode(number)}};
        }
        // An error accompanies both answers and must not cost the pull requests that were found.
        const nlohmann::json answer = {{"data", data}, {"errors", {{{"message", "one alias failed"}}}}};
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(answer.dump()));
    });
    const QList<GithubPullRequestPayload> found = await(client.pullRequests(references));
    // Of the 26, number 2 has no repository and number 3 no pull request. Both are left out
    // without an error, which leaves 24.
    EXPECT_EQ(found.size(), 24);
    ASSERT_EQ(server.requests().size(), 2);
    const nlohmann::json second = nlohmann::json::parse(server.requests()[1].body.toStdString());
    // The second request holds only number 26, and its variables start again at 0.
    EXPECT_EQ(QString::fromStdString(second["query"].get<std::string>()),
              GithubGraphQL::pullRequestsByReferenceQuery(1));
    EXPECT_EQ(second["variables"], (nlohmann::json{{"o0", "o"}, {"n0", "r"}, {"p0", 26}}));
    const nlohmann::json firstVariables =
        nlohmann::json::parse(server.requests()[0].body.toStdString())["variables"];
    // The first batch is full, 25 references with three variables each, so the two bad names took
    // no place in it.
    EXPECT_EQ(firstVariables.size(), 75u);

    // Only names that are not owner/name: nothing read, nothing sent.
    Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("octo"));
    EXPECT_TRUE(
        await(client.pullRequests(QList<GithubPullReference>{{QStringLiteral("x"), 1}, {QString(), 2}}))
            .isEmpty());
    EXPECT_EQ(server.requests().size(), 2);
    // Put back, because the calls below have to reach the server.
    Keychain::setGithubToken(QStringLiteral("tok"), QStringLiteral("github.com"), QStringLiteral("octo"));

    server.setHandler([](const LocalHttpServer::Request&) {
        return LocalHttpServer::Response::json(200, R"({"errors":[{"message":"Not Found"}]})");
    });
    // A leading slash does not count as a malformed name: the reference is sent, and the error is
    // the server's.
    EXPECT_STREQ(
        failureOf(client.pullRequests(QList<GithubPullReference>{{QStringLiteral("/o/r"), 1}})).what(),
        "Github returned an error: Not Found");
    server.setHandler(
        [](const LocalHttpServer::Request&) { return LocalHttpServer::Response::json(200, "{}"); });
    // An answer with neither data nor errors is a failure and not an empty list.
    EXPECT_EQ(
        failureOf(client.pullRequests(QList<GithubPullReference>{{QStringLiteral("o/a/b"), 1}})).detail(),
        QStringLiteral("Empty GraphQL response."));
    // The name is split at its first slash, so "o/a/b" gives the owner o and the repository name
    // a/b.
    EXPECT_EQ(nlohmann::json::parse(server.requests().last().body.toStdString())["variables"]["n0"], "a/b");
}
