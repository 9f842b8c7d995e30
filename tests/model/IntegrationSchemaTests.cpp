/*
 * Builds stores at older schema versions with raw SQL, opens them through Persistence::setup and
 * checks the rows through the model classes. Both tests first let go of the fixture's own store,
 * write the old file under another path, then set `persistence` to the store opened from it. After
 * checking what the migration left, they update a migrated row and save, to show that such rows
 * can still be written.
 */
#include "StoreFixture.h"

#include "model/Integration.h"
#include "support/TextTrim.h"

namespace {

// The last step before integrations and their cached rows had their attributes.
constexpr int previousVersion = 2;

} // namespace

// The row ids differ from table to table (3 and 5 for the accounts, 11 to 17 for what hangs on
// them), so a row attached to the wrong parent or read from the wrong table shows up as a wrong
// number.
TEST_F(StoreTest, IntegrationRowsOfThePreviousSchemaKeepEverything) {
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("old/default.store"));
    writeStoreOfVersion(path, previousVersion, R"sql(
INSERT INTO integrations (id, kind, uid, host, username) VALUES
  (3, 'GithubIntegration', 'github-https://GHE.example/x/-mona', 'https://GHE.example/x/', 'mona');
INSERT INTO integrations (id, kind, uid, workspace_url_key, user_email) VALUES
  (5, 'LinearIntegration', 'linear-acme-ada@acme.io', 'acme', 'ada@acme.io');
INSERT INTO github_repositories (id, integration_id) VALUES (11, 3);
INSERT INTO github_pull_requests (id, integration_id) VALUES (12, 3), (13, 3);
INSERT INTO github_pull_detail_caches (id) VALUES (14);
INSERT INTO linear_issues (id, integration_id) VALUES (15, 5);
INSERT INTO linear_teams (id, integration_id) VALUES (16, 5);
INSERT INTO pinned_items (id, kind, integration_id) VALUES (17, 'LinearIssuesPinnedItem', 5);
)sql");

    // The inserted rows carry no creation time, so the migration has to supply one. Two seconds of
    // slack on either side absorb rounding of the stored time.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    persistence = Persistence::setup(path);
    auto context = persistence->makeContext();

    // Sorted by id, so that index 0 is row 3 and index 1 is row 5.
    auto integrations = context->fetch<Integration>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(integrations.size(), 2u);
    // The casts check that the `kind` text picked the right class; the assertion below stops the
    // test before a null pointer is used.
    auto* github = dynamic_cast<GithubIntegration*>(integrations[0]);
    auto* linear = dynamic_cast<LinearIntegration*>(integrations[1]);
    ASSERT_TRUE(github && linear);
    EXPECT_EQ(github->rowId(), 3);
    EXPECT_EQ(github->uid(), QStringLiteral("github-https://GHE.example/x/-mona"));
    // The mixed case and the trailing slash must survive: the host is kept as the old row wrote
    // it, not normalised.
    EXPECT_EQ(github->hostText(), QStringLiteral("https://GHE.example/x/"));
    EXPECT_EQ(github->username(), QStringLiteral("mona"));
    EXPECT_EQ(github->kind(), IntegrationType::github);
    EXPECT_EQ(github->displayName(), QStringLiteral("Github (mona)"));
    EXPECT_EQ(github->selectedContent(), GithubIntegrationSelectedContent::pulls);
    EXPECT_TRUE(github->enabled());
    EXPECT_GE(github->createdAt(), before);
    EXPECT_LE(github->createdAt(), QDateTime::currentDateTimeUtc().addSecs(2));
    EXPECT_EQ(linear->rowId(), 5);
    EXPECT_EQ(linear->uid(), QStringLiteral("linear-acme-ada@acme.io"));
    EXPECT_EQ(linear->workspaceUrlKey(), QStringLiteral("acme"));
    EXPECT_EQ(linear->userEmail(), QStringLiteral("ada@acme.io"));
    EXPECT_EQ(linear->kind(), IntegrationType::linear);
    EXPECT_EQ(linear->displayName(), QStringLiteral("Linear (acme)"));

    ASSERT_EQ(github->repositories().size(), 1u);
    EXPECT_EQ(github->repositories()[0]->rowId(), 11);
    ASSERT_EQ(github->pullRequests().size(), 2u);
    const GithubPullRequest* pull = github->pullRequests()[0];
    EXPECT_EQ(pull->rowId(), 12);
    // From here on the checks are of values the old rows never held, so they show what a migrated
    // row reads as until a sync fills it.
    EXPECT_EQ(pull->syncedAt(), Conversation::distantPast());
    EXPECT_FALSE(pull->involvesMe());
    // Not known is std::nullopt here, which differs from an empty name.
    EXPECT_EQ(pull->authorUsername(), std::nullopt);
    ASSERT_EQ(context->fetch<GithubPullDetailCache>().size(), 1u);
    // An empty JSON array rather than empty bytes.
    EXPECT_EQ(context->fetch<GithubPullDetailCache>()[0]->filesData(), QByteArray("[]"));
    ASSERT_EQ(linear->issues().size(), 1u);
    EXPECT_EQ(linear->issues()[0]->rowId(), 15);
    ASSERT_EQ(linear->teams().size(), 1u);
    EXPECT_EQ(linear->teams()[0]->colorHex(), std::nullopt);
    ASSERT_EQ(linear->pinnedItems().size(), 1u);
    EXPECT_EQ(linear->pinnedItems()[0]->rowId(), 17);

    // The migrated rows take new values and still go with their account.
    github->pullRequests()[1]->update(GithubPullRequestPayload{QStringLiteral("PR_1"), 1, QStringLiteral("t"),
                                                               QStringLiteral("u"), false, false, false,
                                                               QStringLiteral("o/r")},
                                      true, at(1));
    // Saved before the removal, so that row 13 is written once as an ordinary update and then
    // deleted, not merely dropped while still pending.
    context->save();
    context->remove(github);
    context->save();
    // Rows 12 and 13 both belonged to account 3 and go with it, as does repository 11.
    EXPECT_EQ(context->count<GithubPullRequest>(), 0);
    EXPECT_EQ(context->count<GithubRepository>(), 0);
    // Cache 14 was inserted without a parent, so removing the account leaves it in place.
    EXPECT_EQ(context->count<GithubPullDetailCache>(), 1);
    // Issue 15 belongs to account 5, which was not removed.
    EXPECT_EQ(context->count<LinearIssue>(), 1);
}

// A store an older version filled with a title of 50 MB opens with the title
// cut to what a row shows, and its pull requests take GitHub's identifier
// from the next answer that brings it.
TEST_F(StoreTest, PullRequestsOfTheStepBeforeIdentifiersOpenWithTheirTitlesCut) {
    persistence.reset();
    const QString path = dir.filePath(QStringLiteral("old/default.store"));
    // The first title is 52428800 times 'é', which takes two bytes in UTF-8, so about 100 MB are
    // stored. A cut that counted bytes instead of characters would give half the expected length
    // or split a character. The issue's title is plain ASCII, and its missing integration shows
    // that rows without an account are cut too.
    writeStoreOfVersion(path, 9, R"sql(
INSERT INTO integrations (id, kind, uid, host, username) VALUES (3, 'GithubIntegration', 'github-mona', 'github.com', 'mona');
INSERT INTO github_pull_requests (id, integration_id, number, title, url, repository_name, involves_me)
  VALUES (12, 3, 1, replace(printf('%.*c', 52428800, 'x'), 'x', 'é'), 'https://github.com/o/r/pull/1', 'o/r', 1),
         (13, 3, 2, 'Short', 'https://github.com/o/r/pull/2', 'o/r', 1);
INSERT INTO linear_issues (id, integration_id, title) VALUES (15, NULL, printf('%.*c', 52428800, 'y'));
)sql");
    persistence = Persistence::setup(path);
    auto context = persistence->makeContext();
    const auto pulls = context->fetch<GithubPullRequest>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(pulls.size(), 2u);
    // Compared as a whole string, so a broken character at the cut would fail as well as a wrong
    // length.
    EXPECT_EQ(pulls[0]->title(), QString(TextTrim::rowTextLimit, QChar(u'é')));
    // A title under the limit stays as it was.
    EXPECT_EQ(pulls[1]->title(), QStringLiteral("Short"));
    // A null QString equals an empty one, so this accepts either form of "no identifier yet".
    EXPECT_EQ(pulls[0]->nodeID(), QString());
    const auto issues = context->fetch<LinearIssue>();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0]->title().size(), TextTrim::rowTextLimit);

    // The payload's first value is the identifier the last check looks for.
    pulls[0]->update(GithubPullRequestPayload{QStringLiteral("PR_1"), 1, QStringLiteral("t"),
                                              QStringLiteral("u"), false, false, false,
                                              QStringLiteral("o/r")},
                     true, at(1));
    context->save();
    // Read through a new context, so the value comes from the store and not from the object just
    // changed.
    EXPECT_EQ(
        persistence->makeContext()->fetch<GithubPullRequest>({{}, {}, QStringLiteral("id")})[0]->nodeID(),
        QStringLiteral("PR_1"));
}
