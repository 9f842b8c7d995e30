/*
 * Drives the model actors that write fetched GitHub and Linear content into the local store, and
 * checks both what they return and which rows they leave. The fixture saves one account of either
 * service, and the tests hand those identifiers to actors built on the same persistence. An
 * actor's answer is awaited, and the tables are then read with plain SQL, so a wrong row shows
 * even when the returned value is right. Sync times come from at(n), where a larger n is a later
 * time.
 */
#include "IntegrationStore.h"
#include "TestSupport.h"

#include "model/GithubPullDetailCacheModelActor.h"
#include "model/GithubPullRequestModelActor.h"
#include "model/GithubRepositoryModelActor.h"
#include "model/LinearIssueModelActor.h"
#include "model/LinearTeamModelActor.h"

using TestSupport::await;

namespace {

// The default repository is the one the tests use as their scope, so prURL(1) ends in
// octo/hello/pull/1.
QString prURL(int n, const QString& repository = QStringLiteral("octo/hello")) {
    return QStringLiteral("https://github.com/") + repository + QStringLiteral("/pull/") + QString::number(n);
}

// The URL is built from repository and number, while the id depends on the number alone. Keeping
// both and changing only the title sends a known pull request again under a new name.
GithubPullRequestPayload pullIn(const QString& repository, int n, const QString& title) {
    GithubPullRequestPayload payload;
    payload.id = QStringLiteral("PR_%1").arg(n);
    payload.number = n;
    payload.title = title;
    payload.url = prURL(n, repository);
    payload.repositoryName = repository;
    return payload;
}

// Both accounts are saved before a test body runs, because the actors write nothing for an account
// they cannot find.
class ContentActors : public IntegrationStore {
protected:
    void SetUp() override {
        IntegrationStore::SetUp();
        auto context = persistence->makeContext();
        auto* githubAccount = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
        auto* linearAccount = context->insert(
            std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                                QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
        context->save();
        // Only the identifiers outlive this method. The inserted objects were handed to the local
        // context, so their pointers must not be kept in the fixture.
        github = githubAccount->id();
        linear = linearAccount->id();
    }

    // Returns the titles the actor would announce. An empty repository set stands for the
    // involvement scope, a filled one for a search in those repositories. Each call builds a new
    // actor, so whatever one call knows of an earlier one has to come from the store and not from
    // an actor's memory.
    QStringList storePulls(const QList<GithubPullRequestPayload>& pulls, const QSet<QString>& repositories,
                           bool firstPage, const QDateTime& syncedAt) {
        GithubPullRequestModelActor actor(persistence);
        return await(actor.store(pulls, repositories, github, firstPage, syncedAt));
    }

    PersistentIdentifier github;
    PersistentIdentifier linear;
};

} // namespace

// Pull requests 1 to 6 arrive over five calls, and two of these may announce something: the second
// with number 3 and the fourth with number 5. The rest are a first fill, a later page and a
// repository seen for the first time.
TEST_F(ContentActors, NewTitlesOnlyOnAFirstPageIntoAFilledScope) {
    const QString repo = QStringLiteral("octo/hello");
    // First fill of the involvement scope: all stored, nothing announced.
    EXPECT_EQ(storePulls({pullIn(repo, 1, QStringLiteral("one")), pullIn(repo, 2, QStringLiteral("two"))}, {},
                         true, at(1)),
              QStringList{});
    // A later first page: the new one by title, the known one not (even renamed),
    // a URL given twice once.
    EXPECT_EQ(
        storePulls({pullIn(repo, 3, QStringLiteral("three")), pullIn(repo, 1, QStringLiteral("renamed")),
                    pullIn(repo, 3, QStringLiteral("three"))},
                   {}, true, at(2)),
        QStringList{QStringLiteral("three")});
    // Not a first page: nothing announced.
    EXPECT_EQ(storePulls({pullIn(repo, 4, QStringLiteral("four"))}, {}, false, at(3)), QStringList{});
    // A repository scope counts the account's rows of its repositories,
    // whichever search brought them; a repository without rows is a first fill.
    EXPECT_EQ(
        storePulls({pullIn(repo, 5, QStringLiteral("five")), pullIn(repo, 1, QStringLiteral("renamed"))},
                   {repo}, true, at(4)),
        QStringList{QStringLiteral("five")});
    // The account holds five rows by now, yet none of octo/other. That a first fill is judged by
    // repository and not by account is what keeps this call silent.
    EXPECT_EQ(storePulls({pullIn(QStringLiteral("octo/other"), 6, QStringLiteral("six"))},
                         {QStringLiteral("octo/other")}, true, at(5)),
              QStringList{});
    // One row per URL: the repeated URL and the rewrites made no second row.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_requests")),
              QStringList{QStringLiteral("6")});
    // Number 1 was sent as renamed in the second and fourth calls. It was announced in neither,
    // but its title was still rewritten.
    EXPECT_EQ(sql(QStringLiteral("SELECT title FROM github_pull_requests WHERE number = 1")),
              QStringList{QStringLiteral("renamed")});
}

// Follows the involvement flag through three stores of pull request 1, while number 2 appears only
// in the first of them.
TEST_F(ContentActors, InvolvementOnlyTurnsTrueAndMissingRowsKeepTheirDate) {
    const QString repo = QStringLiteral("octo/hello");
    // Stored through a repository scope, which says nothing about involvement, so the flag starts
    // at 0.
    storePulls({pullIn(repo, 1, QStringLiteral("a")), pullIn(repo, 2, QStringLiteral("b"))}, {repo}, true,
               at(1));
    EXPECT_EQ(sql(QStringLiteral("SELECT involves_me FROM github_pull_requests WHERE number = 1")),
              QStringList{QStringLiteral("0")});
    // The same pull request now comes through the involvement scope, which turns the flag of the
    // existing row to 1.
    storePulls({pullIn(repo, 1, QStringLiteral("a"))}, {}, true, at(2));
    EXPECT_EQ(sql(QStringLiteral("SELECT involves_me FROM github_pull_requests WHERE number = 1")),
              QStringList{QStringLiteral("1")});
    storePulls({pullIn(repo, 1, QStringLiteral("a"))}, {repo}, true, at(3));
    // Number 1 was in the last page: it has the date at(3) and keeps its 1 although that page had
    // a repository scope. Number 2 was missing from the last two pages, which neither removed it
    // nor moved its date from at(1).
    EXPECT_EQ(sql(QStringLiteral(
                  "SELECT involves_me || ' ' || synced_at FROM github_pull_requests ORDER BY number")),
              (QStringList{QStringLiteral("1 %1").arg(at(3).toMSecsSinceEpoch()),
                           QStringLiteral("0 %1").arg(at(1).toMSecsSinceEpoch())}));
}

TEST_F(ContentActors, StaleReferencesOldestFirstAndStampingMovesThemBack) {
    const QString repo = QStringLiteral("octo/hello");
    storePulls({pullIn(repo, 1, QStringLiteral("a"))}, {}, true, at(1));
    storePulls({pullIn(repo, 2, QStringLiteral("b"))}, {}, true, at(2));
    storePulls({pullIn(repo, 3, QStringLiteral("c"))}, {}, true, at(3));
    // Number 9 has the oldest date of the four but came through a repository scope. Were the
    // filter ignored, it would lead the lists below.
    storePulls({pullIn(repo, 9, QStringLiteral("other scope"))}, {repo}, true, at(0));
    GithubPullRequestModelActor actor(persistence);
    // The default filter picks the rows that involve the account, hence 1, 2 and 3 but not 9.
    const GithubContentFilter mine;
    // The cutoff at(10) lies after the sync dates used in this test, so account, filter and limit
    // alone shape the list.
    auto numbers = [&](qint64 limit) {
        QList<qint64> list;
        for (const GithubPullReference& reference :
             await(actor.staleReferences(mine, github, at(10), limit))) {
            EXPECT_EQ(reference.repositoryName, repo);
            list << reference.number;
        }
        return list;
    };
    EXPECT_EQ(numbers(10), (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(numbers(2), (QList<qint64>{1, 2}));
    // A limit of zero means no rows, not an unlimited list.
    EXPECT_EQ(numbers(0), QList<qint64>{});
    // Number 2 was synced exactly at the cutoff and is left out, so number 1 remains.
    EXPECT_EQ(await(actor.staleReferences(mine, github, at(2), 10)).size(), 1); // strictly earlier
    // An account of the other service gives an empty list and no error.
    EXPECT_EQ(await(actor.staleReferences(mine, linear, at(10), 10)).size(), 0);

    // A snapshot of the two rows that the stamping must leave alone.
    const QStringList before = sql(QStringLiteral("SELECT id || title || synced_at FROM github_pull_requests "
                                                  "WHERE number IN (3, 9) ORDER BY id"));
    // The third reference has the number of a stored row but another repository. Matching by
    // number alone would stamp row 3 as well.
    await(actor.markSynced({{repo, 1}, {repo, 2}, {QStringLiteral("octo/else"), 3}}, github, at(5)));
    // Numbers 1 and 2 now carry at(5), so number 3, still at at(3), moves to the front.
    EXPECT_EQ(numbers(10), (QList<qint64>{3, 1, 2}));
    EXPECT_EQ(sql(QStringLiteral("SELECT id || title || synced_at FROM github_pull_requests "
                                 "WHERE number IN (3, 9) ORDER BY id")),
              before);

    TestSupport::LogCapture log;
    await(actor.markSynced({{repo, 3}}, linear, at(6)));
    EXPECT_TRUE(log.contains(QStringLiteral("unknown integration ") + linear.toText()));
    // Had the call for the Linear account stamped number 3 with at(6), it would now be last and
    // number 1 would lead.
    EXPECT_EQ(numbers(1), QList<qint64>{3});
}

// Hands the actors accounts that do not exist or belong to the other service. Such a call ends
// normally, with a log message in place of an exception, and must leave no row without an owner.
TEST_F(ContentActors, UnknownIntegrationWritesNothing) {
    // The kind is a real one, so the lookup fails on the row number alone.
    const PersistentIdentifier gone{QStringLiteral("GithubIntegration"), 999};
    const PersistentIdentifier goneLinear{QStringLiteral("LinearIntegration"), 999};
    const QStringList before = sql(QStringLiteral("SELECT count(*) FROM github_pull_requests"));
    TestSupport::LogCapture log;
    GithubPullRequestModelActor pulls(persistence);
    EXPECT_EQ(await(pulls.store({pull(prURL(1))}, {}, gone, true, at(1))), QStringList{});
    // A Linear account is not a GitHub account.
    EXPECT_EQ(await(pulls.store({pull(prURL(1))}, {}, linear, true, at(1))), QStringList{});
    GithubRepositoryModelActor repositories(persistence);
    await(repositories.sync({repository(1)}, gone));
    LinearIssueModelActor issues(persistence);
    EXPECT_EQ(await(issues.store({issue(QStringLiteral("1"))}, goneLinear, true)), QStringList{});
    LinearTeamModelActor teams(persistence);
    // The reverse of the case above: a GitHub account given to a Linear actor.
    await(teams.sync({team(QStringLiteral("t"))}, github));
    // The message names the account as kind and row number, which tells the missing accounts apart
    // in the log.
    EXPECT_TRUE(log.contains(QStringLiteral("unknown integration GithubIntegration/999")));
    EXPECT_TRUE(log.contains(QStringLiteral("unknown integration LinearIntegration/999")));
    // The table name is streamed into the assertion, because the failing line would otherwise be
    // the same for the four tables.
    for (const char* table : {"github_pull_requests", "github_repositories", "linear_issues", "linear_teams"})
        EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(table))),
                  QStringList{QStringLiteral("0")})
            << table;
}

TEST_F(ContentActors, DetailRowsOnePerURL) {
    GithubPullDetailCacheModelActor actor(persistence);
    await(actor.store(prURL(1), QStringLiteral("first"), "[]", at(1)));
    // A second store for a URL replaces the whole row. The missing body overwrites "first" and is
    // not taken to mean that the old text should stay.
    await(actor.store(prURL(1), std::nullopt, R"([{"filename":"a"}])", at(2)));
    await(actor.store(prURL(2), QStringLiteral("other"), "[]", at(3)));
    // In SQL, joining NULL to a text gives NULL, so coalesce turns a missing body into "-" to keep
    // the rest of the row visible.
    EXPECT_EQ(
        sql(QStringLiteral(
            "SELECT pull_url || ' ' || coalesce(body_text, '-') || ' ' || files_data || ' ' || "
            "fetched_at FROM github_pull_detail_caches ORDER BY id")),
        (QStringList{prURL(1) + QStringLiteral(" - [{\"filename\":\"a\"}] %1").arg(at(2).toMSecsSinceEpoch()),
                     prURL(2) + QStringLiteral(" other [] %1").arg(at(3).toMSecsSinceEpoch())}));
}

TEST_F(ContentActors, RepositoryAndTeamListsWriteOnlyChanges) {
    // This context writes nothing. Its data version serves as the measure of whether some other
    // connection changed the store.
    auto watcher = persistence->makeContext();
    // Runs one sync and tells whether it wrote, by comparing the version before and after. The
    // callable has to await its sync, or the second reading could come before the write.
    const auto changesOf = [&](auto sync) {
        const qint64 version = watcher->dataVersion();
        sync();
        return watcher->dataVersion() != version;
    };
    // Repository 1 is listed twice, so three entries must end as two rows.
    const QList<GithubRepositoryPayload> repositories{repository(1, QStringLiteral("octo/a")),
                                                      repository(2, QStringLiteral("octo/b")),
                                                      repository(1, QStringLiteral("octo/a"))};
    // The second team has no colour, so repeating the sync also compares a missing colour with a
    // missing one.
    const QList<LinearTeamPayload> teams{team(QStringLiteral("t1")),
                                         team(QStringLiteral("t2"), std::nullopt)};
    EXPECT_TRUE(
        changesOf([&] { await(GithubRepositoryModelActor(persistence).sync(repositories, github)); }));
    // The same list again, its repeated entry included, must not touch the store.
    EXPECT_FALSE(
        changesOf([&] { await(GithubRepositoryModelActor(persistence).sync(repositories, github)); }));
    EXPECT_TRUE(changesOf([&] { await(LinearTeamModelActor(persistence).sync(teams, linear)); }));
    EXPECT_FALSE(changesOf([&] { await(LinearTeamModelActor(persistence).sync(teams, linear)); }));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_repositories")),
              QStringList{QStringLiteral("2")});

    // A renamed repository and a recoloured team are rewritten in place; one
    // missing from the list stays.
    EXPECT_TRUE(changesOf([&] {
        await(GithubRepositoryModelActor(persistence)
                  .sync({repository(2, QStringLiteral("octo/renamed"))}, github));
        await(LinearTeamModelActor(persistence)
                  .sync({team(QStringLiteral("t1"), QStringLiteral("#000"))}, linear));
    }));
    EXPECT_EQ(sql(QStringLiteral("SELECT repository_id || full_name FROM github_repositories ORDER BY id")),
              (QStringList{QStringLiteral("1octo/a"), QStringLiteral("2octo/renamed")}));
    // Team t1 still comes before t2 by row id. Deleting and inserting it again would have given it
    // a higher id and swapped the two.
    EXPECT_EQ(sql(QStringLiteral("SELECT team_id || coalesce(color_hex, '-') FROM linear_teams ORDER BY id")),
              (QStringList{QStringLiteral("t1#000"), QStringLiteral("t2-")}));
}

// A first page of issues replaces the stored list: issues missing from it are deleted, while those
// it still holds keep their rows.
TEST_F(ContentActors, LinearFirstPageKeepsTheIssuesItStillHolds) {
    LinearIssueModelActor actor(persistence);
    EXPECT_EQ(await(actor.store({issue(QStringLiteral("1")), issue(QStringLiteral("2"))}, linear, true)),
              QStringList{});
    auto context = persistence->makeContext();
    // Sorted by id, so that first[0] is issue 1, the one the next first page will hold again.
    const std::vector<LinearIssue*> first = context->fetch<LinearIssue>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(first.size(), 2u);
    const PersistentIdentifier kept = first[0]->id();

    LinearIssuePayload changed = issue(QStringLiteral("1"));
    changed.title = QStringLiteral("Renamed");
    // The payload has no description this time, which must clear the stored one.
    changed.description.reset();
    changed.priority = 4;
    // Issue 1 is known and stays unannounced despite its new title, issue 3 is announced once
    // though it was sent twice, and issue 2 is absent and loses its row.
    EXPECT_EQ(
        await(LinearIssueModelActor(persistence)
                  .store({changed, issue(QStringLiteral("3")), issue(QStringLiteral("3"))}, linear, true)),
        QStringList{QStringLiteral("Title 3")});
    // Read through a new context, so that the values come from the store and not from objects
    // loaded before the change.
    auto fresh = persistence->makeContext();
    // Finding the object under the old identifier shows that the row was updated in place.
    auto* issue1 = fresh->object<LinearIssue>(kept);
    ASSERT_TRUE(issue1);
    EXPECT_EQ(issue1->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(issue1->descriptionText(), std::nullopt);
    EXPECT_EQ(issue1->priority(), 4);
    EXPECT_EQ(sql(QStringLiteral("SELECT issue_id FROM linear_issues ORDER BY id")),
              (QStringList{QStringLiteral("1"), QStringLiteral("3")}));

    // A later page rewrites and adds; it deletes nothing.
    changed.title = QStringLiteral("Again");
    // Issue 4 is new, but a later page announces nothing. Issue 3 is absent from this page and
    // stays.
    EXPECT_EQ(
        await(LinearIssueModelActor(persistence).store({changed, issue(QStringLiteral("4"))}, linear, false)),
        QStringList{});
    EXPECT_EQ(
        sql(QStringLiteral("SELECT issue_id || title FROM linear_issues ORDER BY id")),
        (QStringList{QStringLiteral("1Again"), QStringLiteral("3Title 3"), QStringLiteral("4Title 4")}));
}

TEST_F(ContentActors, ConcurrentActorsNeitherFailNorDuplicate) {
    // Eight actors, each on its executor thread, store overlapping pages of one
    // account at once (and detail rows of one URL).
    std::vector<std::unique_ptr<GithubPullRequestModelActor>> actors;
    // The actors are declared before the task lists and are therefore destroyed after them, so no
    // task outlives the actor it runs on.
    std::vector<std::unique_ptr<GithubPullDetailCacheModelActor>> details;
    std::vector<QCoro::Task<QStringList>> tasks;
    std::vector<QCoro::Task<>> detailTasks;
    for (int a = 0; a < 8; ++a) {
        QList<GithubPullRequestPayload> page;
        // Actor a covers the numbers from a*5 to a*5+19, so actors 0 and 1 share 5 to 19. The last
        // page ends at 54, which gives 55 different pull requests.
        for (int n = a * 5; n < a * 5 + 20; ++n)
            page << pull(prURL(n), QStringLiteral("t%1").arg(n));
        actors.push_back(std::make_unique<GithubPullRequestModelActor>(persistence));
        // The tasks are collected and not awaited here, as awaiting them in the loop would run the
        // stores one after another. Odd actors use the involvement scope, even ones the repository
        // scope.
        tasks.push_back(
            actors.back()->store(page, a % 2 ? QSet<QString>{} : QSet<QString>{QStringLiteral("octo/hello")},
                                 github, true, at(a)));
        details.push_back(std::make_unique<GithubPullDetailCacheModelActor>(persistence));
        detailTasks.push_back(details.back()->store(prURL(1), QStringLiteral("b%1").arg(a), "[]", at(a)));
    }
    // Only the absence of an exception is checked, since the announced titles depend on which
    // actor wrote first.
    for (auto& task : tasks)
        EXPECT_NO_THROW(await(std::move(task)));
    for (auto& task : detailTasks)
        EXPECT_NO_THROW(await(std::move(task)));
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_requests")),
              QStringList{QStringLiteral("55")});
    // Lists the pairs of account and URL that occur more than once, and so would catch a duplicate
    // even if the total happened to fit.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM (SELECT url FROM github_pull_requests GROUP BY "
                                 "integration_id, url HAVING count(*) > 1)")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_detail_caches")),
              QStringList{QStringLiteral("1")});
}
