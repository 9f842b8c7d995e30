/*
 * Opens stores written with older schemas and checks what bringing them up to the current one does
 * to their rows. A test passes a schema version and INSERT statements to openStoreOf, which swaps
 * the fixture's store for that old one and opens it again; the results are then read through model
 * objects and SQL. The first test folds cached rows that share a key, the second folds pull
 * requests stored under two URLs. In both, the most recently synced row survives whole and takes
 * over only the involvement of the older one, and unique indexes then keep new duplicates out.
 */
#include "IntegrationStore.h"

#include "model/Schema.h"

#include <QFile>

#include <SQLiteCpp/Database.h>

#include <map>

namespace {

// The last step before cached rows were kept one per key.
constexpr int beforeOneRowPerKey = 3;
// The last step before a pull request was kept by repository and number.
constexpr int beforePullIdentity = 6;

// Builds on the store that the base fixture has already set up and replaces it, so openStoreOf has
// to run before a context is made.
class ContentMigration : public IntegrationStore {
protected:
    // Writes a store of the schema `version` holding `rows`, as a build of
    // that schema left it, then opens it with the current schema.
    void openStoreOf(int version, const std::string& rows) {
        // The store is closed before its files are removed.
        persistence.reset();
        const QString path = storePath();
        // The write-ahead log and shared-memory files go along with the database. A log left from
        // the former store must not end up beside the new file of the same name.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        writeStoreOfVersion(path, version, rows);
        // Opening is the step that migrates, so a failure in the migration shows up here, before
        // the assertions.
        persistence = Persistence::setup(path);
    }
};

} // namespace

TEST_F(ContentMigration, CachedRowsStoredTwiceAreFoldedAndTheRestKept) {
    // The ids are written out so that the assertions can name the surviving row. Rows 20 and 21
    // share account 3 and URL and are to be folded; row 23 has the same URL under account 4 and
    // has to stay.
    openStoreOf(beforeOneRowPerKey, R"sql(
INSERT INTO integrations (id, kind, uid, host, username, kind_string, display_name) VALUES
  (3, 'GithubIntegration', 'github-h-mona', 'https://github.com', 'mona', 'github', 'Github (mona)'),
  (4, 'GithubIntegration', 'github-h-other', 'https://github.com', 'other', 'github', 'Github (other)');
INSERT INTO integrations (id, kind, uid, workspace_url_key, user_email, kind_string) VALUES
  (5, 'LinearIntegration', 'linear-acme-ada', 'acme', 'ada', 'linear');
INSERT INTO github_pull_requests (id, integration_id, number, title, url, repository_name, author_username,
    review_decision_raw, check_state_raw, involves_me, synced_at, is_draft, merged, closed) VALUES
  (20, 3, 1, 'older copy', 'https://x/1', 'o/r', 'Mona', 'APPROVED', 'SUCCESS', 1, 1000, 0, 0, 0),
  (21, 3, 1, 'newer copy', 'https://x/1', 'o/r', NULL, NULL, 'ERROR', 0, 2000, 1, 0, 0),
  (22, 3, 2, 'two', 'https://x/2', 'o/r', 'Hubot', 'CHANGES_REQUESTED', NULL, 1, 1500, 0, 1, 1),
  (23, 4, 1, 'same url, other account', 'https://x/1', 'o/r', NULL, NULL, NULL, 0, 10, 0, 0, 0);
INSERT INTO github_repositories (id, integration_id, repository_id, name, full_name, is_private, pushed_at) VALUES
  (30, 3, 7, 'r', 'o/r', 1, 123), (31, 3, 8, 's', 'o/s', 0, NULL);
INSERT INTO github_pull_detail_caches (id, pull_url, body_text, files_data, fetched_at) VALUES
  (40, 'https://x/1', 'body', x'5b7b7d5d', 99);
INSERT INTO linear_issues (id, integration_id, issue_id, identifier, title, url, priority, updated_at) VALUES
  (50, 5, 'i1', 'ENG-1', 'Issue one', 'https://l/1', 2, 77);
INSERT INTO linear_teams (id, integration_id, team_id, "key", name, color_hex) VALUES
  (60, 5, 't1', 'ENG', 'Engineering', '#fff');
INSERT INTO pinned_items (id, kind, integration_id) VALUES
  (70, 'GithubPullRequestsPinnedItem', 3), (71, 'LinearIssuesPinnedItem', 5);
)sql");
    auto context = persistence->makeContext();
    auto* mona = context->object<GithubIntegration>({QStringLiteral("GithubIntegration"), 3});
    auto* other = context->object<GithubIntegration>({QStringLiteral("GithubIntegration"), 4});
    auto* linear = context->object<LinearIntegration>({QStringLiteral("LinearIntegration"), 5});
    // The pointers are used without further checks below, so the test has to stop here if an
    // account is missing.
    ASSERT_TRUE(mona && other && linear);

    // The twice-stored pull request is one row, the most recently synced copy
    // whole; the other account's row of that URL stays.
    const std::vector<GithubPullRequest*> pulls = mona->pullRequests();
    ASSERT_EQ(pulls.size(), 2u);
    // Row 21, synced at 2000, wins over row 20, synced at 1000, and keeps its own id.
    EXPECT_EQ(pulls[0]->rowId(), 21);
    EXPECT_EQ(pulls[0]->title(), QStringLiteral("newer copy"));
    // The newer copy has no author, and the older copy's Mona is not filled in. Folding picks one
    // row and does not mix the two field by field.
    EXPECT_EQ(pulls[0]->authorUsername(), std::nullopt);
    EXPECT_EQ(pulls[0]->checkStateRaw(), QStringLiteral("ERROR"));
    EXPECT_TRUE(pulls[0]->isDraft());
    EXPECT_EQ(pulls[0]->syncedAt().toMSecsSinceEpoch(), 2000);
    EXPECT_TRUE(pulls[0]->involvesMe()); // the older copy's, which never turns back
    EXPECT_EQ(pulls[1]->rowId(), 22);
    EXPECT_EQ(pulls[1]->authorUsername(), QStringLiteral("Hubot"));
    EXPECT_EQ(pulls[1]->reviewDecisionRaw(), QStringLiteral("CHANGES_REQUESTED"));
    EXPECT_TRUE(pulls[1]->merged() && pulls[1]->closed() && pulls[1]->involvesMe());
    ASSERT_EQ(other->pullRequests().size(), 1u);
    EXPECT_EQ(other->pullRequests()[0]->title(), QStringLiteral("same url, other account"));

    // From here on come rows without duplicates, which must pass through with their attributes, a
    // missing push date included.
    ASSERT_EQ(mona->repositories().size(), 2u);
    EXPECT_EQ(mona->repositories()[0]->fullName(), QStringLiteral("o/r"));
    EXPECT_TRUE(mona->repositories()[0]->isPrivate());
    EXPECT_EQ(mona->repositories()[0]->pushedAt()->toMSecsSinceEpoch(), 123);
    EXPECT_EQ(mona->repositories()[1]->pushedAt(), std::nullopt);
    const std::vector<GithubPullDetailCache*> details = context->fetch<GithubPullDetailCache>();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0]->bodyText(), QStringLiteral("body"));
    EXPECT_EQ(details[0]->filesData(), QByteArray("[{}]"));
    ASSERT_EQ(linear->issues().size(), 1u);
    EXPECT_EQ(linear->issues()[0]->identifier(), QStringLiteral("ENG-1"));
    EXPECT_EQ(linear->issues()[0]->priority(), 2);
    EXPECT_EQ(linear->issues()[0]->updatedAt().toMSecsSinceEpoch(), 77);
    ASSERT_EQ(linear->teams().size(), 1u);
    EXPECT_EQ(linear->teams()[0]->colorHex(), QStringLiteral("#fff"));

    // Pinned views stored before their attributes: untitled, on top, the
    // default filter, every team by last update.
    ASSERT_EQ(mona->pinnedItems().size(), 1u);
    // The list holds the base type. The cast succeeds only if the stored kind led to the right
    // class.
    auto* githubView = dynamic_cast<GithubPullRequestsPinnedItem*>(mona->pinnedItems()[0]);
    ASSERT_TRUE(githubView);
    EXPECT_EQ(githubView->rowId(), 70);
    EXPECT_EQ(githubView->filter(), GithubContentFilter());
    // The old row has no title, so the one shown is made up from the defaults.
    EXPECT_EQ(githubView->displayTitle(), QStringLiteral("My Pull Requests"));
    EXPECT_EQ(githubView->sidebarOrder(), 0);
    // No creation time was stored for row 70. The one it gets has to lie within the last minute,
    // which leaves room for a slow run.
    EXPECT_GT(githubView->createdAt(), QDateTime::currentDateTimeUtc().addSecs(-60));
    // Row 21 is counted only because it took over the involvement of row 20, since its own flag
    // was 0.
    EXPECT_EQ(githubView->itemCount(*context), 1); // https://x/2 is closed
    ASSERT_EQ(linear->pinnedItems().size(), 1u);
    auto* linearView = dynamic_cast<LinearIssuesPinnedItem*>(linear->pinnedItems()[0]);
    ASSERT_TRUE(linearView);
    EXPECT_EQ(linearView->sortOrderString(), QStringLiteral("lastUpdated"));
    EXPECT_EQ(linearView->teamKey(), std::nullopt);

    // From now on the store itself refuses a second row for a key.
    context.reset();
    // Five tables are named and five unique indexes expected. SQLite keeps no SQL text for the
    // indexes it creates by itself, so the pattern matches only those made by a CREATE statement.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'"
                           " AND tbl_name IN ('github_pull_requests', 'github_repositories', 'linear_teams',"
                           " 'linear_issues', 'github_pull_detail_caches')")),
        QStringList{QStringLiteral("5")});
}

// Rows a refresh under a new URL stored twice for one pull request are
// folded into the most recently synced; every other row stays whole, and the
// store keeps one row per repository and number from then on.
TEST_F(ContentMigration, PullRequestsStoredUnderTwoUrlsAreFoldedAndTheRestKept) {
    // Rows 20 and 21 differ in URL and in the letter case of the repository, o/r and O/R, and
    // still are one pull request. Row 22 differs by number, 23 by repository and 24 by account.
    // Rows 25 and 26 both have the number 0 and must not be folded into each other.
    openStoreOf(beforePullIdentity, R"sql(
INSERT INTO integrations (id, kind, uid, host, username, kind_string, display_name) VALUES
  (3, 'GithubIntegration', 'github-h-mona', 'https://github.com', 'mona', 'github', 'Github (mona)'),
  (4, 'GithubIntegration', 'github-h-other', 'https://github.com', 'other', 'github', 'Github (other)');
INSERT INTO github_pull_requests (id, integration_id, number, title, url, repository_name, author_username,
    review_decision_raw, check_state_raw, involves_me, synced_at, is_draft, merged, closed) VALUES
  (20, 3, 1, 'before the rename', 'https://x/o/r/pull/1', 'o/r', 'Mona', 'APPROVED', 'SUCCESS', 1, 1000,
   0, 0, 0),
  (21, 3, 1, 'after the rename', 'https://x/o/r2/pull/1', 'O/R', NULL, NULL, 'ERROR', 0, 2000, 1, 0, 0),
  (22, 3, 2, 'two', 'https://x/o/r/pull/2', 'o/r', 'Hubot', 'CHANGES_REQUESTED', NULL, 0, 1500, 0, 1, 1),
  (23, 3, 1, 'other repository', 'https://x/o/s/pull/1', 'o/s', NULL, NULL, NULL, 0, 10, 0, 0, 0),
  (24, 4, 1, 'other account', 'https://x/o/r/pull/1', 'o/r', NULL, NULL, NULL, 0, 10, 0, 0, 0),
  (25, 3, 0, 'from before the attributes', '', '', NULL, NULL, NULL, 0, 0, 0, 0, 0),
  (26, 3, 0, 'from before the attributes too', '', '', NULL, NULL, NULL, 0, 0, 0, 0, 0);
)sql");
    auto context = persistence->makeContext();
    auto* mona = context->object<GithubIntegration>({QStringLiteral("GithubIntegration"), 3});
    auto* other = context->object<GithubIntegration>({QStringLiteral("GithubIntegration"), 4});
    ASSERT_TRUE(mona && other);

    // Keyed by row id, so the checks do not depend on the order in which the account lists its
    // pull requests.
    std::map<qint64, GithubPullRequest*> byId;
    for (GithubPullRequest* row : mona->pullRequests())
        byId[row->rowId()] = row;
    // Six of the seven rows belong to account 3, and folding row 20 into 21 leaves five.
    ASSERT_EQ(byId.size(), 5u);
    EXPECT_FALSE(byId.count(20));
    // The survivor keeps its own URL and its own spelling of the repository, even though the match
    // ignored letter case.
    GithubPullRequest* renamed = byId.at(21);
    EXPECT_EQ(renamed->title(), QStringLiteral("after the rename"));
    EXPECT_EQ(renamed->url(), QStringLiteral("https://x/o/r2/pull/1"));
    EXPECT_EQ(renamed->repositoryName(), QStringLiteral("O/R"));
    EXPECT_EQ(renamed->checkStateRaw(), QStringLiteral("ERROR"));
    EXPECT_TRUE(renamed->isDraft());
    EXPECT_EQ(renamed->syncedAt().toMSecsSinceEpoch(), 2000);
    EXPECT_TRUE(renamed->involvesMe()); // the older copy's, which never turns back
    EXPECT_EQ(byId.at(22)->authorUsername(), QStringLiteral("Hubot"));
    EXPECT_EQ(byId.at(22)->reviewDecisionRaw(), QStringLiteral("CHANGES_REQUESTED"));
    EXPECT_TRUE(byId.at(22)->merged() && byId.at(22)->closed());
    // Row 22 had no duplicate to inherit from, so its flag must still be 0.
    EXPECT_FALSE(byId.at(22)->involvesMe());
    EXPECT_EQ(byId.at(23)->title(), QStringLiteral("other repository"));
    // Both rows from before the attributes are looked up by id, since their other columns hardly
    // tell them apart.
    EXPECT_EQ(byId.at(25)->title(), QStringLiteral("from before the attributes"));
    EXPECT_EQ(byId.at(26)->title(), QStringLiteral("from before the attributes too"));
    ASSERT_EQ(other->pullRequests().size(), 1u);
    EXPECT_EQ(other->pullRequests()[0]->title(), QStringLiteral("other account"));
    context.reset();

    // The store itself now refuses a second row for one pull request.
    EXPECT_EQ(sql(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'"
                                 " AND tbl_name = 'github_pull_requests' AND sql LIKE '%UNIQUE%'")),
              QStringList{QStringLiteral("github_pull_requests_identity")});
    // A connection of its own goes around the model, so a refusal can come only from the database.
    SQLite::Database raw(storePath().toStdString(), SQLite::OPEN_READWRITE);
    // The URL is new and o/R equals the stored O/R only when case is ignored. The clash therefore
    // rests on account, repository and number.
    EXPECT_THROW(raw.exec("INSERT INTO github_pull_requests (integration_id, number, url, repository_name)"
                          " VALUES (3, 1, 'https://x/elsewhere', 'o/R')"),
                 SQLite::Exception);
}
