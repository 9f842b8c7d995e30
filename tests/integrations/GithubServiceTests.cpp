/*
 * Runs GithubService against a local HTTP server that plays GitHub and against a real store, then
 * checks the stored rows, the announced titles and the requests sent. The fixture points the API
 * address at the server, and the server's handler passes requests to FakeGithub::answer, which
 * reads the fake's fields at that moment. A test therefore changes `github`, awaits one service
 * call, and looks at the store through a new context. To see what a call sent, a test notes the
 * number of requests before it and examines those after.
 */
#include "integrations/GithubService.h"

#include "IntegrationStore.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "integrations/GithubClientError.h"
#include "integrations/GithubPullFilePayload.h"
#include "model/GithubPullDetailCache.h"
#include "model/GithubPullRequest.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/GithubRepository.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Http.h"
#include "support/Keychain.h"
#include "support/TextTrim.h"

#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>

using TestSupport::await;

namespace {

const QString host = QStringLiteral("github.com");
const QString user = QStringLiteral("octo");

// Tests use this URL as the key into rows() too, so it has to match what the fake answers when a
// Pull sets no URL of its own.
QString urlOf(const QString& repository, int number) {
    return QStringLiteral("https://github.com/%1/pull/%2").arg(repository).arg(number);
}

// GitHub as the service meets it: pull requests by repository and number,
// a search result, repository pages and one pull request's files.
class FakeGithub {
public:
    // The tests fill this by position, as in {title, merged, url, nameWithOwner, id}, so a field
    // added or moved in the middle shifts their values. Leaving out the trailing fields gives an
    // open pull request under the name it was asked for.
    struct Pull {
        QString title;
        bool merged = false;
        std::optional<QString> url;           // else urlOf(repository, number)
        std::optional<QString> nameWithOwner; // else the repository as asked for
        std::optional<QString> id;            // else made from the name as asked for
    };
    // The key is the name asked for, not the one answered. Two keys may thus hold the same pull
    // request, which is how a renamed repository that still answers under its old name is played.
    std::map<std::pair<QString, int>, Pull> pulls; // what GitHub still has
    // Each entry needs its counterpart in `pulls`, because node() looks it up with at(), which
    // throws when the key is missing.
    QList<std::pair<QString, int>> searchResult;
    // Its presence alone decides hasNextPage; the search result itself is not split into pages.
    std::optional<QString> searchCursor;
    int repositoryPages = 2;
    std::optional<QString> body;
    int fileCount = 0;
    int failWith = 0; // a status for every request, when not 0

    // Chooses the answer by method first and path second: a POST is GraphQL, two paths are lists,
    // and whatever is left is taken as a request for one pull request's body. failWith comes
    // before all of that, so one field makes lists, searches, lookups and details fail alike.
    LocalHttpServer::Response answer(const LocalHttpServer::Request& request, const QUrl& origin) const {
        if (failWith)
            return LocalHttpServer::Response::json(failWith, R"({"message":"no"})");
        if (request.method == "POST")
            return graphql(nlohmann::json::parse(request.body.toStdString())["variables"]);
        const QUrl url(QString::fromUtf8(request.target));
        const QUrlQuery query(url);
        if (url.path() == QLatin1String("/user/repos"))
            return repositories(query.queryItemValue(QStringLiteral("page")).toInt(), origin);
        // Has to come before the fallback below, which would answer a files path with a body
        // object. A request without a page number counts as page 1.
        if (url.path().endsWith(QLatin1String("/files")))
            return files(query.hasQueryItem(QStringLiteral("page"))
                             ? query.queryItemValue(QStringLiteral("page")).toInt()
                             : 1,
                         origin);
        // An unset body is sent as an explicit null rather than left out, and the detail test
        // expects it to be stored as nullopt.
        const nlohmann::json reply = {{"body", body ? nlohmann::json(body->toStdString()) : nullptr}};
        return LocalHttpServer::Response::json(200, QByteArray::fromStdString(reply.dump()));
    }

private:
    // Builds the GraphQL object for one pull request, filling unset fields from the name asked
    // for. Number 1 of o/r gets the identifier PR_o/r1, so the same pull request under two names
    // has two identifiers unless the test sets `id`. It throws for an unknown key; the batch
    // branch checks for that first.
    nlohmann::json node(const QString& repository, int number) const {
        const Pull& pull = pulls.at({repository, number});
        return {{"id", pull.id.value_or(QStringLiteral("PR_%1%2").arg(repository).arg(number)).toStdString()},
                {"number", number},
                {"title", pull.title.toStdString()},
                {"url", pull.url.value_or(urlOf(repository, number)).toStdString()},
                {"isDraft", false},
                {"merged", pull.merged},
                {"closed", pull.merged},
                {"repository", {{"nameWithOwner", pull.nameWithOwner.value_or(repository).toStdString()}}},
                {"author", {{"login", "octo"}}},
                {"reviewDecision", nullptr},
                {"commits", nullptr}};
    }

    // Tells the two queries apart by their variables, without reading the query text: a `q` means
    // a search, and anything else is taken as a batch lookup by repository and number.
    LocalHttpServer::Response graphql(const nlohmann::json& variables) const {
        nlohmann::json data;
        if (variables.contains("q")) {
            nlohmann::json nodes = nlohmann::json::array();
            for (const auto& [repository, number] : searchResult)
                nodes.push_back(node(repository, number));
            data["search"] = {
                {"pageInfo",
                 {{"hasNextPage", searchCursor.has_value()},
                  {"endCursor", searchCursor ? nlohmann::json(searchCursor->toStdString()) : nullptr}}},
                {"nodes", nodes}};
        } else {
            data = nlohmann::json::object();
            // A lookup sends three variables per pull request, such as o0, n0 and p0, so six
            // variables mean two pull requests.
            for (size_t i = 0; i < variables.size() / 3; ++i) {
                const std::string n = std::to_string(i);
                // Joins owner and name back into the key form of `pulls`: octocat and Hello-World
                // become octocat/Hello-World.
                const QString repository = QString::fromStdString(
                    variables["o" + n].get<std::string>() + "/" + variables["n" + n].get<std::string>());
                const int number = variables["p" + n].get<int>();
                // The answer for p0 goes under a0, and so on. A pull request the fake does not
                // have gives null for its alias while the others are still answered, so one lost
                // entry does not fail the batch.
                data["a" + n] = pulls.count({repository, number})
                                    ? nlohmann::json{{"pullRequest", node(repository, number)}}
                                    : nlohmann::json(nullptr);
            }
        }
        return LocalHttpServer::Response::json(
            200, QByteArray::fromStdString(nlohmann::json{{"data", data}}.dump()));
    }

    // Pages before the last hold 30 repositories and the last holds 5. With the default of two
    // pages that is 35 in total, with identifiers 100 to 129 and 200 to 204, so the pages do not
    // overlap.
    LocalHttpServer::Response repositories(int page, const QUrl& origin) const {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < (page < repositoryPages ? 30 : 5); ++i) {
            const int id = page * 100 + i;
            list.push_back({{"id", id},
                            {"name", "r" + std::to_string(id)},
                            {"full_name", "octo/r" + std::to_string(id)},
                            {"private", false},
                            {"pushed_at", nullptr}});
        }
        auto reply = LocalHttpServer::Response::json(200, QByteArray::fromStdString(list.dump()));
        // Only a page with a successor carries the Link header; its absence is what marks the last
        // page. The link is absolute and built on the local server's address, so following it
        // stays on this server.
        if (page < repositoryPages)
            reply.headers.append({"Link", "<" + origin.toString().toUtf8() + "/user/repos?page=" +
                                              QByteArray::number(page + 1) + R"(>; rel="next")"});
        return reply;
    }

    // Serves slices of 100. With 250 files, page 3 runs from 200 to 249, and pages 1 and 2
    // announce a successor because 100 and 200 are below 250, while 300 is not.
    LocalHttpServer::Response files(int page, const QUrl& origin) const {
        nlohmann::json list = nlohmann::json::array();
        for (int i = (page - 1) * 100; i < std::min(fileCount, page * 100); ++i) {
            nlohmann::json file = {{"filename", "src/f" + std::to_string(i) + ".c"},
                                   {"status", i % 2 ? "modified" : "renamed"},
                                   {"additions", i},
                                   {"deletions", 1}};
            // Odd files are modified and have a patch; even ones are renamed and have an old name
            // but no patch. Both optional members are thereby seen present and absent within one
            // list.
            if (i % 2)
                file["patch"] = "@@ -1 +1 @@\n-a\n+b";
            else
                file["previous_filename"] = "old/f" + std::to_string(i) + ".c";
            list.push_back(file);
        }
        auto reply = LocalHttpServer::Response::json(200, QByteArray::fromStdString(list.dump()));
        // The repository in this link is fixed, whichever one was asked for. That is enough here,
        // since answer() looks only at the path's ending and the page number.
        if (page * 100 < fileCount)
            reply.headers.append({"Link", "<" + origin.toString().toUtf8() +
                                              "/repos/a/b/pulls/7/files?page=" +
                                              QByteArray::number(page + 1) + R"(>; rel="next")"});
        return reply;
    }
};

// Joins the store, the fake and the server for the tests below. The helpers prepare cached rows
// and read results back, while the tests set the fake's fields directly.
class GithubServiceTest : public IntegrationStore {
protected:
    void SetUp() override {
        // The base is set up first because the code below already uses the inherited
        // `persistence`.
        IntegrationStore::SetUp();
        // This setting and the token live outside the fixture object, so TearDown takes both away
        // again; otherwise a later test could meet the address of a server that is gone.
        AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
        Keychain::setGithubToken(QStringLiteral("tok"), host, user);
        // The handler captures `this` and reads `github` when a request arrives. A test can
        // therefore assign a whole new FakeGithub without setting the handler again.
        server.setHandler(
            [this](const LocalHttpServer::Request& request) { return github.answer(request, server.url()); });
        auto context = persistence->makeContext();
        auto* integration = context->insert(
            std::make_unique<GithubIntegration>(std::nullopt, user, GithubIntegrationSelectedContent::pulls));
        context->save();
        account = integration->id();
    }
    void TearDown() override {
        AppSettings().remove(QLatin1String(Endpoints::githubAPI));
        Keychain::removeGithubToken(host, user);
    }

    // Replaces the whole entry, so a merged flag or URL set earlier is reset. Set such fields
    // after calling this.
    void give(const QString& repository, int number, const QString& title) {
        github.pulls[{repository, number}] = {title};
    }
    // Rows already cached, synced at the given date.
    void cache(const QList<std::pair<QString, int>>& pulls, const QDateTime& syncedAt,
               bool involvement = true) {
        QList<GithubPullRequestPayload> payloads;
        for (const auto& [repository, number] : pulls) {
            GithubPullRequestPayload payload;
            // Differs from what node() answers, PR_o/r1 for number 1, so a later answer for this
            // row cannot be matched by identifier and must be matched another way.
            payload.id = QStringLiteral("old-%1-%2").arg(repository).arg(number);
            payload.number = number;
            payload.title = QStringLiteral("cached");
            payload.url = urlOf(repository, number);
            payload.repositoryName = repository;
            payloads.append(payload);
        }
        GithubPullRequestModelActor actor(persistence);
        // Left empty for the user's involvement, as in the filter `mine`; named repositories stand
        // for a sync that says nothing about involvement.
        QSet<QString> repositories;
        if (!involvement)
            for (const auto& pull : pulls)
                repositories.insert(pull.first);
        await(actor.store(payloads, repositories, account, false, syncedAt));
    }

    // Holds copied values, so a result of rows() can be kept after its context has ended and
    // compared with a later state.
    struct Row {
        QString title;
        bool involvesMe;
        bool merged;
        QDateTime syncedAt;
        QString repositoryName;
    };
    // Reads through a new context and keys the result by URL. Two rows with the same URL would
    // show as one entry, so a size check on the result counts distinct URLs, not rows.
    std::map<QString, Row> rows() const {
        std::map<QString, Row> result;
        auto context = persistence->makeContext();
        for (GithubPullRequest* row : context->fetch<GithubPullRequest>())
            result[row->url()] = {row->title(), row->involvesMe(), row->merged(), row->syncedAt(),
                                  row->repositoryName()};
        return result;
    }
    // The numbers asked for in the batch lookups since request `from`.
    QList<int> lookedUp(qsizetype from) const {
        QList<int> numbers;
        for (const auto& request : server.requests().mid(from)) {
            const auto variables = nlohmann::json::parse(request.body.toStdString())["variables"];
            // Divides as the fake does. A search has one or two variables, `q` and perhaps
            // `after`, which gives 0 here, so searches in the range add no numbers and need not be
            // filtered out.
            for (size_t i = 0; i < variables.size() / 3; ++i)
                numbers.append(variables["p" + std::to_string(i)].get<int>());
        }
        // Sorted so that tests compare which numbers were asked for, not the order in which they
        // were sent.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // Returns a new service for each call, so what one call leaves for the next has to be in the
    // store. The temporary lives until the full expression ends, which is why the tests await
    // within the same expression.
    GithubService service() const { return GithubService(persistence); }

    LocalHttpServer server;
    FakeGithub github;
    PersistentIdentifier account;
    const GithubContentFilter mine{}; // no repositories: the user's involvement
};

} // namespace

TEST_F(GithubServiceTest, SearchPagesStoreRowsAndAnnounceOnlyNewFirstPageTitles) {
    const QString repo = QStringLiteral("o/r");
    for (int n : {1, 2, 3, 4})
        give(repo, n, QStringLiteral("Title %1").arg(n));
    github.searchResult = {{repo, 1}, {repo, 2}};
    github.searchCursor = QStringLiteral("C1");

    // The first fill of the scope announces nothing.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    auto first = await(service().syncPullRequests(host, user, mine, std::nullopt, account));
    EXPECT_EQ(first.nextCursor, QStringLiteral("C1"));
    EXPECT_EQ(first.newTitles, QStringList());
    // Comparing the whole object also shows that a first page sends no `after`.
    const auto sent = nlohmann::json::parse(server.requests().last().body.toStdString())["variables"];
    EXPECT_EQ(sent, (nlohmann::json{{"q", mine.searchQuery().toStdString()}}));
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    // The filter `mine` searches by involvement, so being in its result is what marks a row as
    // involving the user.
    for (const auto& [url, row] : stored) {
        EXPECT_TRUE(row.involvesMe) << url.toStdString();
        EXPECT_GE(row.syncedAt, before);
    }

    // A later first page: the one new URL, by title.
    github.searchResult = {{repo, 3}, {repo, 1}};
    // Without a cursor the fake answers hasNextPage false and a null endCursor, which has to come
    // back as nullopt.
    github.searchCursor.reset();
    auto again = await(service().syncPullRequests(host, user, mine, std::nullopt, account));
    EXPECT_EQ(again.nextCursor, std::nullopt);
    EXPECT_EQ(again.newTitles, QStringList{QStringLiteral("Title 3")});

    // A cursor page never announces, though its pull request is new.
    github.searchResult = {{repo, 4}};
    auto later = await(service().syncPullRequests(host, user, mine, QStringLiteral("C1"), account));
    EXPECT_EQ(later.newTitles, QStringList());
    EXPECT_EQ(nlohmann::json::parse(server.requests().last().body.toStdString())["variables"]["after"], "C1");
    // Rows 1 and 2 from the first page, 3 from the second and 4 from the cursor page. Row 2 was
    // missing from both later results and is still there: a search adds and updates but does not
    // delete.
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(GithubServiceTest, RepositoryFilteredSyncLeavesInvolvementAsItWas) {
    const QString repo = QStringLiteral("o/r");
    give(repo, 1, QStringLiteral("Mine"));
    give(repo, 2, QStringLiteral("Theirs"));
    // This first sync stores row 1 as involving the user, which the second one must not undo.
    github.searchResult = {{repo, 1}};
    await(service().syncPullRequests(host, user, mine, std::nullopt, account));

    GithubContentFilter inRepository;
    inRepository.repositoryFullNames = {repo};
    // With `anyone`, a result says nothing about the user's part in a pull request, so it can
    // neither set nor clear the flag.
    inRepository.involvement = GithubFilterInvolvement::anyone;
    github.pulls[{repo, 1}].title = QStringLiteral("Mine, renamed");
    github.searchResult = {{repo, 1}, {repo, 2}};
    const auto page = await(service().syncPullRequests(host, user, inRepository, std::nullopt, account));
    // This is the first sync with this filter, yet number 2 is announced: the store already holds
    // row 1 of the repository, so this is not a first fill. Number 1 is not announced, although
    // its title changed.
    EXPECT_EQ(page.newTitles, QStringList{QStringLiteral("Theirs")});
    EXPECT_EQ(nlohmann::json::parse(server.requests().last().body.toStdString())["variables"]["q"],
              inRepository.searchQuery().toStdString());
    const auto stored = rows();
    EXPECT_TRUE(stored.at(urlOf(repo, 1)).involvesMe);
    EXPECT_EQ(stored.at(urlOf(repo, 1)).title, QStringLiteral("Mine, renamed"));
    EXPECT_FALSE(stored.at(urlOf(repo, 2)).involvesMe);
}

// A pull request is its repository and number: answered under another URL
// (its repository renamed or moved), it stays one row, updated.
TEST_F(GithubServiceTest, APullRequestAnsweredUnderAnotherUrlStaysOneRow) {
    const QString repo = QStringLiteral("o/r");
    // Each case gives the second answer's URL and name, and whether that answer comes through a
    // lookup or a search.
    const struct {
        const char* name;
        QString url;
        std::optional<QString> nameWithOwner;
        bool byRefresh;
    } cases[] = {
        {"a search", QStringLiteral("https://github.com/o/r/pull/1#moved"), std::nullopt, false},
        {"a stale refresh", QStringLiteral("https://ghe.example.com/o/r/pull/1"), std::nullopt, true},
        {"the repository in other letter case", QStringLiteral("https://github.com/O/R/pull/1"),
         QStringLiteral("O/R"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's pull request and search result; the server's handler goes on
        // reading the same member.
        github = FakeGithub();
        give(repo, 1, QStringLiteral("First"));
        github.searchResult = {{repo, 1}};
        await(service().syncPullRequests(host, user, mine, std::nullopt, account));
        ASSERT_EQ(rows().size(), 1u);

        // No identifier is given, and node() makes it from the name asked for, so both answers
        // carry PR_o/r1 while the URL changes.
        github.pulls[{repo, 1}] = {QStringLiteral("Renamed"), true, c.url, c.nameWithOwner};
        if (c.byRefresh) {
            // A cutoff a minute ahead makes the row stored a moment ago count as stale.
            const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
            EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, later, 50)), 1);
        } else {
            const auto page = await(service().syncPullRequests(host, user, mine, std::nullopt, account));
            EXPECT_EQ(page.newTitles, QStringList()); // not new: the same pull request
        }
        const auto stored = rows();
        ASSERT_EQ(stored.size(), 1u);
        // With a single entry under the new URL, the old URL must be gone: the row was changed in
        // place, not joined by a second one.
        EXPECT_EQ(stored.begin()->first, c.url);
        EXPECT_EQ(stored.begin()->second.title, QStringLiteral("Renamed"));
        EXPECT_TRUE(stored.begin()->second.merged);

        // Empties the store for the next case, whose first sync must insert its row afresh.
        auto context = persistence->makeContext();
        for (GithubPullRequest* row : context->fetch<GithubPullRequest>())
            context->remove(row);
        context->save();
    }
}

TEST_F(GithubServiceTest, StaleRefreshLooksUpWhatTheSearchDropped) {
    const QString repo = QStringLiteral("o/r");
    // Both rows start equally old. The search below renews row 1 only, leaving row 2 as the one to
    // look up.
    cache({{repo, 1}, {repo, 2}}, at(0));
    give(repo, 1, QStringLiteral("Still open"));
    give(repo, 2, QStringLiteral("Merged elsewhere"));
    github.pulls[{repo, 2}].merged = true;
    github.searchResult = {{repo, 1}};
    await(service().syncPullRequests(host, user, mine, std::nullopt, account));
    // The cutoff is exactly the time stamped on row 1. As the lookup below asks for 2 alone, a row
    // synced at the cutoff itself is not stale.
    const QDateTime cutoff = rows().at(urlOf(repo, 1)).syncedAt;

    const qsizetype sent = server.requests().size();
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, cutoff, 50)), 1);
    EXPECT_EQ(lookedUp(sent), QList<int>{2});
    const Row refreshed = rows().at(urlOf(repo, 2));
    EXPECT_TRUE(refreshed.merged);
    EXPECT_EQ(refreshed.title, QStringLiteral("Merged elsewhere"));
    // The new stamp is not before the cutoff, so the repeated call with the same cutoff finds
    // nothing left to ask for.
    EXPECT_GE(refreshed.syncedAt, cutoff);

    // Nothing stale: 0, and GitHub is not asked.
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, cutoff, 50)), 0);
    EXPECT_EQ(server.requests().size(), sent + 1);
}

TEST_F(GithubServiceTest, PullRequestsGithubLostDoNotStarveTheRefresh) {
    const QString repo = QStringLiteral("o/r");
    // Stored one by one with rising dates, so that which two are the oldest is certain when the
    // limit is 2.
    for (int n : {1, 2, 3, 4})
        cache({{repo, n}}, at(n));
    give(repo, 3, QStringLiteral("Three"));
    give(repo, 4, QStringLiteral("Four"));
    // The three refreshes below share this cutoff. Stamps made during the test are not earlier, so
    // a row dealt with once drops out of the following rounds.
    const QDateTime now = QDateTime::currentDateTimeUtc();

    qsizetype sent = server.requests().size();
    // The two oldest are gone: nothing comes back, and they are stamped.
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, now, 2)), 0);
    EXPECT_EQ(lookedUp(sent), (QList<int>{1, 2}));
    sent = server.requests().size();
    // Without the stamps from the first round, the limit of 2 would pick 1 and 2 again and 3 and 4
    // would never get their turn.
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, now, 2)), 2);
    EXPECT_EQ(lookedUp(sent), (QList<int>{3, 4}));
    const auto stored = rows();
    // A pull request GitHub no longer answers keeps its row and old title; only its date moves.
    // The earlier 0 therefore counts rows updated from an answer, not rows asked for.
    EXPECT_EQ(stored.at(urlOf(repo, 1)).title, QStringLiteral("cached"));
    EXPECT_GE(stored.at(urlOf(repo, 1)).syncedAt, now);
    EXPECT_EQ(stored.at(urlOf(repo, 4)).title, QStringLiteral("Four"));

    sent = server.requests().size();
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, now, 2)), 0);
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(GithubServiceTest, AFailedRequestStoresNothing) {
    const QString repo = QStringLiteral("o/r");
    // The date lies before the cutoff at(5) used below, so the refresh does have a row to ask for
    // and reaches the failing server.
    cache({{repo, 1}}, at(1));
    give(repo, 1, QStringLiteral("New"));
    github.searchResult = {{repo, 1}};
    // Together with the pull request and the search result above, this gives the fake something to
    // serve, so that the status 500 alone explains why nothing is stored.
    github.fileCount = 3;
    github.failWith = 500;
    // Generic because the four service calls return tasks of different types. A task that ends
    // without an exception is reported as a failure, since otherwise the catch block would simply
    // be skipped.
    const auto expectFailure = [](auto task, int status) {
        try {
            await(std::move(task));
            ADD_FAILURE() << "succeeded";
        } catch (const GithubClientError& error) {
            EXPECT_EQ(error.kind(), GithubClientError::Kind::http);
            EXPECT_EQ(error.status(), status);
        }
    };
    expectFailure(service().syncPullRequests(host, user, mine, std::nullopt, account), 500);
    // A failed lookup stamps nothing either: the row stays stale.
    expectFailure(service().refreshStalePullRequests(host, user, mine, account, at(5), 50), 500);
    expectFailure(service().fetchPullRequestDetail(host, user, repo, 1, urlOf(repo, 1)), 500);
    expectFailure(service().syncRepositories(host, user, 1, account), 500);
    // An unchanged date matters as much as the title: had the failed lookup stamped the row, the
    // next refresh would pass it over.
    EXPECT_EQ(rows().at(urlOf(repo, 1)).syncedAt, at(1));
    EXPECT_EQ(rows().at(urlOf(repo, 1)).title, QStringLiteral("cached"));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_detail_caches")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_repositories")),
              QStringList{QStringLiteral("0")});

    // No token: nothing is sent.
    Keychain::removeGithubToken(host, user);
    const qsizetype sent = server.requests().size();
    try {
        await(service().syncPullRequests(host, user, mine, std::nullopt, account));
        ADD_FAILURE() << "succeeded";
    } catch (const GithubClientError& error) {
        EXPECT_EQ(error.kind(), GithubClientError::Kind::missingToken);
    }
    // An unchanged count shows that the token is checked before a request goes out.
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(GithubServiceTest, DetailGoesToTheCacheWithEveryFile) {
    // Three pages of 100, 100 and 50, so the service has to follow two Link headers to get them.
    github.fileCount = 250;
    // Has two slashes on purpose. The split is at the first one, giving owner a and name b/c, and
    // the slash in the name must travel as %2F to stay within one path segment.
    const QString pullURL = urlOf(QStringLiteral("a/b/c"), 7);
    await(service().fetchPullRequestDetail(host, user, QStringLiteral("a/b/c"), 7, pullURL));
    QList<QByteArray> targets;
    for (const auto& request : server.requests())
        targets.append(request.target);
    EXPECT_TRUE(targets.contains("/repos/a/b%2Fc/pulls/7")) << targets.join(' ').toStdString();

    auto context = persistence->makeContext();
    auto cached = context->fetch<GithubPullDetailCache>();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0]->pullURL(), pullURL);
    EXPECT_EQ(cached[0]->bodyText(), std::nullopt);
    const auto files = GithubPullFilePayload::decodeList(cached[0]->filesData());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 250);
    // The last file of the third page, followed by one even file with its old name and one odd
    // file with its patch.
    EXPECT_EQ(files->at(249).filename, QStringLiteral("src/f249.c"));
    EXPECT_EQ(files->at(0).previousFilename, QStringLiteral("old/f0.c"));
    EXPECT_EQ(files->at(1).patch, QStringLiteral("@@ -1 +1 @@\n-a\n+b"));
    // The cached bytes are exactly what encodeList writes, not GitHub's own text for the pages.
    EXPECT_EQ(GithubPullFilePayload::encodeList(*files), cached[0]->filesData());

    // Fetched again: the one row takes the new body and files.
    github.body = QStringLiteral("Now described");
    github.fileCount = 1;
    await(service().fetchPullRequestDetail(host, user, QStringLiteral("a/b/c"), 7, pullURL));
    // A new context reads the row as the second fetch left it, apart from the objects fetched
    // before.
    context = persistence->makeContext();
    cached = context->fetch<GithubPullDetailCache>();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0]->bodyText(), QStringLiteral("Now described"));
    EXPECT_EQ(GithubPullFilePayload::decodeList(cached[0]->filesData())->size(), 1);

    // A name that is not owner and name: no request, no row, no error.
    const qsizetype sent = server.requests().size();
    // No slash, an empty name, nothing at all, and both parts empty. In none of these can a
    // request path be built from an owner and a name.
    for (const char* name : {"noslash", "a/", "", "/"})
        await(
            service().fetchPullRequestDetail(host, user, QString::fromLatin1(name), 1, QStringLiteral("x")));
    EXPECT_EQ(server.requests().size(), sent);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_detail_caches")),
              QStringList{QStringLiteral("1")});
}

TEST_F(GithubServiceTest, RepositoryPagesUntilTheLast) {
    // The 2 is the next page to ask for, known from the Link header; the last page has none and
    // gives nullopt below.
    EXPECT_EQ(await(service().syncRepositories(host, user, 1, account)), 2);
    const QUrlQuery query(QUrl(QString::fromUtf8(server.requests().last().target)));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("sort")), QStringLiteral("pushed"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("direction")), QStringLiteral("desc"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("page")), QStringLiteral("1"));
    EXPECT_EQ(await(service().syncRepositories(host, user, 2, account)), std::nullopt);
    // Page 1 again: matched by number, nothing doubled.
    await(service().syncRepositories(host, user, 1, account));
    // 30 from page 1 and 5 from page 2. If page 1 had been inserted again, there would be 65.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_repositories")),
              QStringList{QStringLiteral("35")});
}

// GitHub answers for a renamed repository under its new name. Whether the
// rows were kept with GitHub's identifier or, as older versions kept them,
// without (and a stale refresh of those already stored copies under the new
// name beside them), a refresh leaves one row per pull request, under the
// new name.
TEST_F(GithubServiceTest, ARenamedRepositoryKeepsOneRowPerPullRequest) {
    const QString before = QStringLiteral("octocat/Hello-World");
    const QString after = QStringLiteral("octocat/Hello-World-renamed");
    // Puts the same record, identifier included, under both names, so either name is answered with
    // the new URL and the new repository name.
    const auto rename = [&] {
        for (int n : {1, 2}) {
            const FakeGithub::Pull renamed{QStringLiteral("Pull %1").arg(n), false, urlOf(after, n), after,
                                           QStringLiteral("PR_%1").arg(n)};
            github.pulls[{before, n}] = renamed; // the old name still answers
            github.pulls[{after, n}] = renamed;
        }
    };
    // Two entries, both under the new URL, leave no room for a row under the old name. Involvement
    // has to survive the move as well.
    const auto expectOneRowEach = [&] {
        const auto stored = rows();
        ASSERT_EQ(stored.size(), 2u);
        for (int n : {1, 2}) {
            ASSERT_TRUE(stored.count(urlOf(after, n))) << n;
            EXPECT_EQ(stored.at(urlOf(after, n)).repositoryName, after);
            EXPECT_TRUE(stored.at(urlOf(after, n)).involvesMe);
        }
    };
    // Clears the fake along with the rows, so rename() has to be called again afterwards.
    const auto clear = [&] {
        auto context = persistence->makeContext();
        for (GithubPullRequest* row : context->fetch<GithubPullRequest>())
            context->remove(row);
        context->save();
        github = FakeGithub();
    };

    SCOPED_TRACE("kept with the identifier, refreshed by lookup");
    // Before the rename, the identifiers are set by hand to PR_1 and PR_2 so that they stay the
    // same when rename() changes the name.
    for (int n : {1, 2})
        github.pulls[{before, n}] = {QStringLiteral("Pull %1").arg(n), false, std::nullopt, std::nullopt,
                                     QStringLiteral("PR_%1").arg(n)};
    github.searchResult = {{before, 1}, {before, 2}};
    await(service().syncPullRequests(host, user, mine, std::nullopt, account));
    rename();
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(60);
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, later, 50)), 2);
    expectOneRowEach();
    // A search under the new name finds the same rows.
    github.searchResult = {{after, 1}, {after, 2}};
    EXPECT_EQ(await(service().syncPullRequests(host, user, mine, std::nullopt, account)).newTitles,
              QStringList());
    expectOneRowEach();

    SCOPED_TRACE("copies stored by an older version, without the identifier");
    clear();
    auto context = persistence->makeContext();
    // Writes four rows for two pull requests, one under each name, with those under the old name
    // dated earlier. The payload's identifier is left unset, so it cannot show that two rows
    // belong together.
    for (const QString& name : {before, after})
        for (int n : {1, 2}) {
            GithubPullRequestPayload payload;
            payload.number = n;
            payload.title = QStringLiteral("cached");
            payload.url = urlOf(name, n);
            payload.repositoryName = name;
            auto row = std::make_unique<GithubPullRequest>(payload, true, name == before ? at(0) : at(1));
            row->setIntegration(context->object<GithubIntegration>(account));
            context->insert(std::move(row));
        }
    context->save();
    ASSERT_EQ(rows().size(), 4u);
    rename();
    // Four rows were asked for and answered, because both names still work. The result counts
    // those, although they are folded into two rows.
    EXPECT_EQ(await(service().refreshStalePullRequests(host, user, mine, account, later, 50)), 4);
    expectOneRowEach();
}

// A store of the previous version, whose rows carry no identifier, holding
// every pull request twice (under the repository's old name, as it was
// stored before the rename, and under the new one a search brought since):
// one refresh, as a list or a pinned view makes it, leaves one row each,
// whether the search page or the stale lookup answers it. Rows of other
// repositories that merely share a number stay as they were, whom they
// involve included, and one GitHub does not answer is not asked for again
// after every page.
TEST_F(GithubServiceTest, AStoreOfThePreviousVersionWithEveryPullDoubledFoldsInOneRefresh) {
    constexpr int previousVersion = 9; // the last schema without GitHub's identifier
    // More than the limit of 50 given to the refresh below. The renamed repository alone has 142
    // rows, so a single limited lookup of stale rows could not reach them one by one.
    constexpr int count = 71;
    const QString before = QStringLiteral("octocat/Hello-World");
    const QString after = QStringLiteral("octocat/Hello-World-renamed");
    const QString unrelated = QStringLiteral("other/unrelated"); // answers under its own name
    const QString gone = QStringLiteral("other/gone");           // answers nothing
    GithubContentFilter pinned;
    // Names the repository by its new name only, yet the rows under the old name have to be folded
    // too.
    pinned.repositoryFullNames = {after};
    pinned.involvement = GithubFilterInvolvement::anyone;
    // The `involved` value is what the doubled rows start with and must still have at the end. It
    // agrees with the filter, so neither sync has a reason to change it.
    const struct {
        const char* refresh;
        GithubContentFilter filter;
        bool involved;
    } cases[] = {{"the list of pull requests involving the user", mine, true},
                 {"a pinned view of the renamed repository", pinned, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refresh);
        // The store is let go before its files are removed. SQLite keeps recent writes in the -wal
        // file and its index in -shm, and leftovers from the previous database must not be found
        // beside the new one.
        persistence.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(storePath() + QLatin1String(suffix));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        std::string rowsSql =
            "INSERT INTO integrations (id, kind, uid, username) VALUES (3, 'GithubIntegration', "
            "'github--octo', 'octo');\n";
        // Adds one INSERT that names no identifier column. The date is `number` milliseconds
        // before now, at most 71, so no row is older than the 900 seconds used as the cutoff
        // below; age alone does not bring these rows to a lookup.
        const auto row = [&](const QString& repository, int number, bool involved) {
            rowsSql += QStringLiteral("INSERT INTO github_pull_requests (integration_id, number, title, url, "
                                      "repository_name, involves_me, synced_at) VALUES (3, %1, 'cached', "
                                      "'%2', '%3', %4, %5);\n")
                           .arg(number)
                           .arg(urlOf(repository, number), repository)
                           .arg(involved ? 1 : 0)
                           .arg(now - number)
                           .toStdString();
        };
        github = FakeGithub();
        for (int n = 1; n <= count; ++n) {
            row(before, n, c.involved);
            row(after, n, c.involved);
            const FakeGithub::Pull renamed{QStringLiteral("Pull %1").arg(n), false, urlOf(after, n), after,
                                           QStringLiteral("PR_%1").arg(n)};
            github.pulls[{before, n}] = renamed; // the old name still answers
            github.pulls[{after, n}] = renamed;
            github.searchResult.append({after, n});
        }
        // Numbers 1 and 2 also exist in the renamed repository, so folding by number alone would
        // swallow these rows. `gone` gets no entry in the fake and is therefore answered with
        // null.
        row(unrelated, 1, false);
        row(gone, 2, false);
        github.pulls[{unrelated, 1}] = {QStringLiteral("Unrelated")};
        writeStoreOfVersion(storePath(), previousVersion, rowsSql);
        persistence = Persistence::setup(storePath());
        // Refers to the integration inserted by the SQL above. `account` belonged to the store
        // that was just removed and cannot be used here.
        const PersistentIdentifier integration{QStringLiteral("GithubIntegration"), 3};
        // 2 * 71 + 2 = 144: opening the old store keeps the doubled rows, so the folding seen
        // below is the work of the sync and the refresh.
        ASSERT_EQ(rows().size(), size_t(2 * count + 2));

        await(service().syncPullRequests(host, user, c.filter, std::nullopt, integration));
        await(service().refreshStalePullRequests(host, user, c.filter, integration,
                                                 QDateTime::currentDateTimeUtc().addSecs(-900), 50));

        const auto stored = rows();
        // 71 folded rows and the two of the other repositories make 73.
        EXPECT_EQ(stored.size(), size_t(count + 2));
        for (int n = 1; n <= count; ++n) {
            ASSERT_TRUE(stored.count(urlOf(after, n))) << n;
            EXPECT_EQ(stored.at(urlOf(after, n)).title, QStringLiteral("Pull %1").arg(n));
            EXPECT_EQ(stored.at(urlOf(after, n)).involvesMe, c.involved) << n;
        }
        ASSERT_TRUE(stored.count(urlOf(unrelated, 1)));
        // The search did not return this row, so its new title can only have come from a lookup.
        EXPECT_EQ(stored.at(urlOf(unrelated, 1)).title, QStringLiteral("Unrelated"));
        EXPECT_FALSE(stored.at(urlOf(unrelated, 1)).involvesMe);
        ASSERT_TRUE(stored.count(urlOf(gone, 2)));
        EXPECT_FALSE(stored.at(urlOf(gone, 2)).involvesMe);

        // What GitHub did not answer is not asked again with every page.
        const qsizetype from = server.requests().size();
        await(service().syncPullRequests(host, user, c.filter, std::nullopt, integration));
        // The sync does send its search, which adds no numbers here; an empty list means that no
        // batch lookup went with it.
        EXPECT_EQ(lookedUp(from), QList<int>());
        EXPECT_EQ(rows().size(), size_t(count + 2));
    }
}

// A title of megabytes is kept cut to what a row shows; an answer larger
// than any page (a 50 MB title) is refused with a sentence and stores
// nothing; a host that trickles ends at the deadline.
TEST_F(GithubServiceTest, AnswersAreBoundedInSizeFieldLengthAndTime) {
    const QString repo = QStringLiteral("o/r");
    // Four megabytes stay below the 8 MB limit on an answer, so this one is accepted and the title
    // is cut when it is kept.
    give(repo, 1, QString(4 * 1024 * 1024, QLatin1Char('t')));
    github.searchResult = {{repo, 1}};
    await(service().syncPullRequests(host, user, mine, std::nullopt, account));
    EXPECT_EQ(rows().at(urlOf(repo, 1)).title, QString(TextTrim::rowTextLimit, QLatin1Char('t')));

    // Gives the error's text, or "succeeded" when nothing was thrown, so a missing error shows up
    // as a plain mismatch in the comparison.
    const auto failure = [](auto task) {
        try {
            await(std::move(task));
        } catch (const GithubClientError& error) {
            return error.description();
        }
        return QStringLiteral("succeeded");
    };
    // Filled with another letter than the first title, so the checks below can tell the kept row
    // from one overwritten with a cut version of this answer.
    give(repo, 1, QString(50 * 1024 * 1024, QLatin1Char('u')));
    EXPECT_EQ(failure(service().syncPullRequests(host, user, mine, std::nullopt, account)),
              QStringLiteral("Github's answer was too large: The response was larger than 8 MB."));
    EXPECT_EQ(rows().at(urlOf(repo, 1)).title.size(), TextTrim::rowTextLimit);
    EXPECT_TRUE(rows().at(urlOf(repo, 1)).title.startsWith(QLatin1Char('t')));

    // This is not tied to one service or request, so it is set back to zero below, before the
    // checks are made.
    Http::setRequestDeadlineForTesting(std::chrono::milliseconds(400));
    // Replaces the fixture's handler for the rest of the test, so both the search and the lookup
    // meet the slow host and `github` is no longer asked.
    server.setHandler([](const LocalHttpServer::Request&) {
        LocalHttpServer::Response trickle = LocalHttpServer::Response::json(200, {});
        trickle.body = LocalHttpServer::split(QByteArray(10000, ' '), {1}, 50);
        return trickle;
    });
    const QString late = failure(service().syncPullRequests(host, user, mine, std::nullopt, account));
    // The cutoff lies ahead so that the stored row counts as stale. With nothing stale, the
    // refresh would return 0 without a request and could not time out.
    const QString lateLookup = failure(service().refreshStalePullRequests(
        host, user, mine, account, QDateTime::currentDateTimeUtc().addSecs(60), 50));
    Http::setRequestDeadlineForTesting(std::chrono::milliseconds(0));
    EXPECT_EQ(late, QStringLiteral("Network error: The request timed out."));
    EXPECT_EQ(lateLookup, QStringLiteral("Network error: The request timed out."));
}
