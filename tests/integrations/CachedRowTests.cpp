/*
 * Checks how cached GitHub and Linear rows take over their payloads and what of it reaches the
 * database. A test inserts rows into a persistence context, updates them and saves, then reads
 * back with plain SQL or through a second context, so the stored values are checked and not just
 * the objects in memory. For repositories and teams, update also reports whether anything
 * differed, and an update that changes nothing must leave the context clean.
 */
#include "IntegrationStore.h"

// One row goes through a chain of updates, each judged against the state the one before left
// behind, so the steps cannot be reordered.
TEST_F(IntegrationStore, RepositoryUpdateWritesOnlyWhatDiffers) {
    auto context = persistence->makeContext();
    // The context takes ownership of the row and hands back a plain pointer to work with.
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("me"), GithubIntegrationSelectedContent::pulls));
    GithubRepositoryPayload payload = repository(42);
    payload.pushedAt.reset();
    auto* row = context->insert(std::make_unique<GithubRepository>(payload));
    EXPECT_EQ(row->integration(), nullptr);
    // The payload does not say which integration a row belongs to; the link has to be set
    // separately.
    row->setIntegration(github);
    context->save();

    // Equal in every field: nothing written, the context stays clean.
    EXPECT_FALSE(row->update(payload));
    EXPECT_FALSE(context->hasChanges());

    // pushedAt none -> date -> none, each a change that reaches the store.
    GithubRepositoryPayload pushed = payload;
    pushed.pushedAt = at(5);
    EXPECT_TRUE(row->update(pushed));
    context->save();
    // Dates are stored as milliseconds since the epoch.
    EXPECT_EQ(sql(QStringLiteral("SELECT pushed_at FROM github_repositories")),
              QStringList{QString::number(at(5).toMSecsSinceEpoch())});
    // The same instant in another zone is the same date.
    pushed.pushedAt = at(5).toOffsetFromUtc(3600);
    // The offset of 3600 seconds changes how the time is written, not the instant, so it must not
    // count as a difference.
    EXPECT_FALSE(row->update(pushed));
    // The first payload has no date, so the stored one is cleared and the column goes back to
    // NULL.
    EXPECT_TRUE(row->update(payload));
    context->save();
    EXPECT_EQ(sql(QStringLiteral("SELECT pushed_at FROM github_repositories")),
              QStringList{QStringLiteral("NULL")});

    // Another id never renumbers the row.
    GithubRepositoryPayload renamed{7, QStringLiteral("world"), QStringLiteral("octo/world"), true,
                                    std::nullopt};
    EXPECT_TRUE(row->update(renamed));
    context->save();
    // The payload came with id 7, but the row keeps 42 and takes only the new full name and the
    // private flag.
    EXPECT_EQ(sql(QStringLiteral("SELECT repository_id || ' ' || full_name || ' ' || is_private FROM "
                                 "github_repositories")),
              QStringList{QStringLiteral("42 octo/world 1")});
    // The link also reads from the other side: the integration lists this very row, once.
    EXPECT_EQ(github->repositories(), std::vector<GithubRepository*>{row});
}

// The results match a cut at the first slash with text needed on both sides. "a/b/c" gives "a" and
// "b/c", "a//b" gives "a" and "/b", while "/a" and "a/" each leave one side empty and have no
// owner.
TEST_F(IntegrationStore, RepositoryOwnerIsTheFirstOfExactlyTwoPieces) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QStringLiteral("a/b"), QStringLiteral("a")},
        {QStringLiteral("a"), std::nullopt},
        {QStringLiteral("/a"), std::nullopt},
        {QStringLiteral("a/"), std::nullopt},
        {QStringLiteral("a/b/c"), QStringLiteral("a")},
        {QStringLiteral("a//b"), QStringLiteral("a")},
        {QString(), std::nullopt},
    };
    for (const auto& [fullName, owner] : cases)
        EXPECT_EQ(
            GithubRepository(GithubRepositoryPayload{1, QStringLiteral("x"), fullName, false, std::nullopt})
                .owner(),
            owner)
            << fullName.toStdString();
}

TEST_F(IntegrationStore, PullRequestRowsKeepGithubsTextsAndInvolvement) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("me"), GithubIntegrationSelectedContent::pulls));
    GithubPullRequestPayload payload = pull(QStringLiteral("https://github.com/octo/hello/pull/9"));
    // The accented capital tests the folded column: a fold limited to ASCII would leave the É as
    // it is.
    payload.authorLogin = QStringLiteral("ÉlodieX");
    payload.reviewDecision = GithubReviewDecision::changesRequested;
    payload.isDraft = true;
    auto* row = context->insert(std::make_unique<GithubPullRequest>(payload, false, at(1)));
    row->setIntegration(github);
    context->save();
    // The last group is four flags in a row: is_draft 1, then merged, closed and involves_me 0.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT author_username || ' ' || author_username_folded || ' ' || "
                           "review_decision_raw || ' ' || check_state_raw || ' ' || is_draft || merged || "
                           "closed || involves_me FROM github_pull_requests")),
        QStringList{QStringLiteral("ÉlodieX élodiex CHANGES_REQUESTED SUCCESS 1000")});
    EXPECT_EQ(row->checkState(), GithubCheckState::success);

    // An update without author, decision or checks clears them; involvement turns true.
    GithubPullRequestPayload bare = payload;
    bare.authorLogin.reset();
    bare.reviewDecision.reset();
    bare.checkState.reset();
    bare.title = QStringLiteral("Renamed");
    bare.merged = true;
    // A missing value in an update means "none now", not "keep the old one".
    row->update(bare, true, at(2));
    context->save();
    // The coalesce calls are needed because joining NULL to a text gives NULL, which would blank
    // the whole result. The four dashes are the four cleared columns, and "11" is merged and
    // involves_me.
    EXPECT_EQ(sql(QStringLiteral(
                  "SELECT coalesce(author_username, '-') || coalesce(author_username_folded, '-') || "
                  "coalesce(review_decision_raw, '-') || coalesce(check_state_raw, '-') || ' ' || "
                  "title || ' ' || merged || involves_me || ' ' || synced_at FROM github_pull_requests")),
              QStringList{QStringLiteral("---- Renamed 11 ") + QString::number(at(2).toMSecsSinceEpoch())});
    EXPECT_EQ(row->checkState(), std::nullopt);

    // A repository-scoped page never takes involvement away.
    row->update(payload, false, at(3));
    // The update passed false after an earlier true, and the row stays true. The other fields
    // still follow the payload, as the author's return shows.
    EXPECT_TRUE(row->involvesMe());
    EXPECT_EQ(row->authorUsername(), QStringLiteral("ÉlodieX"));
    context->save();
    EXPECT_EQ(sql(QStringLiteral("SELECT involves_me FROM github_pull_requests")),
              QStringList{QStringLiteral("1")});

    // The check state reads GitHub's exact text only.
    const std::pair<QString, std::optional<GithubCheckState>> states[] = {
        {QStringLiteral("SUCCESS"), GithubCheckState::success},
        {QStringLiteral("EXPECTED"), GithubCheckState::expected},
        {QStringLiteral("success"), std::nullopt},
        {QStringLiteral("NEUTRAL"), std::nullopt},
    };
    // Lower case and unknown texts both give no value, so a state not known here reads as absent
    // and not as an error.
    for (const auto& [text, state] : states)
        EXPECT_EQ(GithubCheckStates::fromRaw(text), state) << text.toStdString();
    EXPECT_EQ(GithubReviewDecisions::fromRaw(QStringLiteral("REVIEW_REQUIRED")),
              GithubReviewDecision::reviewRequired);
    EXPECT_EQ(GithubReviewDecisions::fromRaw(QStringLiteral("approved")), std::nullopt);
}

// The body goes from none to a text and back to none, with a save after each step, so the last one
// has to overwrite a stored text with NULL and not merely leave it out.
TEST_F(IntegrationStore, DetailCacheRowsRewriteBodyFilesAndDateButNotTheirUrl) {
    auto context = persistence->makeContext();
    const QString url = QStringLiteral("https://github.com/octo/hello/pull/9");
    auto* row =
        context->insert(std::make_unique<GithubPullDetailCache>(url, std::nullopt, QByteArray("[]"), at(1)));
    context->save();
    EXPECT_EQ(sql(QStringLiteral(
                  "SELECT coalesce(body_text, '-') || ' ' || files_data FROM github_pull_detail_caches")),
              QStringList{QStringLiteral("- []")});
    row->update(QStringLiteral("Body"), QByteArray("[{}]"), at(2));
    context->save();
    row->update(std::nullopt, QByteArray("[]"), at(3));
    context->save();
    // A second context reads the row from the store, independent of the object changed above.
    auto fresh = persistence->makeContext();
    auto rows = fresh->fetch<GithubPullDetailCache>();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->pullURL(), url);
    EXPECT_EQ(rows[0]->bodyText(), std::nullopt);
    EXPECT_EQ(rows[0]->filesData(), QByteArray("[]"));
    EXPECT_EQ(rows[0]->fetchedAt(), at(3));
}

// Two issues cover the optional fields and the fractional priority; the team then goes through
// updates that change nothing, the colour, and the key.
TEST_F(IntegrationStore, LinearRowsCopyThePayloadAndTeamsUpdateWhatDiffers) {
    auto context = persistence->makeContext();
    auto* linear = context->insert(
        std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                            QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
    LinearIssuePayload bare = issue(QStringLiteral("1"));
    bare.description.reset();
    bare.projectName.reset();
    LinearIssuePayload fractional = issue(QStringLiteral("2"));
    fractional.priority = 2.5; // Linear types priority as a Float
    // Issue 2 goes in before issue 1, so the checks below fetch each by its issue id and not by
    // position.
    context->insert(std::make_unique<LinearIssue>(fractional))->setIntegration(linear);
    context->insert(std::make_unique<LinearIssue>(bare))->setIntegration(linear);
    auto* row = context->insert(std::make_unique<LinearTeam>(team(QStringLiteral("t1"))));
    row->setIntegration(linear);
    context->save();

    auto fresh = persistence->makeContext();
    auto issues = fresh->fetch<LinearIssue>({QStringLiteral("issue_id = ?"), {QStringLiteral("1")}});
    ASSERT_EQ(issues.size(), 1u);
    const LinearIssue* stored = issues[0];
    EXPECT_EQ(stored->descriptionText(), std::nullopt);
    EXPECT_EQ(stored->projectName(), std::nullopt);
    EXPECT_EQ(stored->identifier(), QStringLiteral("ENG-1"));
    EXPECT_EQ(stored->stateColorHex(), QStringLiteral("#f2c94c"));
    EXPECT_EQ(stored->stateTypeRaw(), QStringLiteral("started"));
    EXPECT_EQ(stored->priority(), 2);
    EXPECT_EQ(stored->createdAt(), at(1));
    EXPECT_EQ(stored->updatedAt(), at(2));
    // The ids are compared, not the pointers, as linear belongs to the first context and this
    // integration was loaded by the second.
    EXPECT_EQ(stored->integration()->id(), linear->id());
    const LinearIssue* second =
        fresh->fetch<LinearIssue>({QStringLiteral("issue_id = ?"), {QStringLiteral("2")}}).front();
    EXPECT_EQ(second->descriptionText(), QStringLiteral("Body"));
    // Fails if the fraction is lost anywhere between payload and column.
    EXPECT_EQ(second->priority(), 2.5);
    EXPECT_EQ(fresh->object<LinearIntegration>(linear->id())->issues().size(), 2u);

    EXPECT_FALSE(row->update(team(QStringLiteral("t1"))));
    EXPECT_FALSE(context->hasChanges());
    // The colour is left out this time; clearing a value counts as a change just as setting one
    // does.
    EXPECT_TRUE(row->update(team(QStringLiteral("t1"), std::nullopt)));
    EXPECT_EQ(row->colorHex(), std::nullopt);
    // A different team id comes with a new key. Only the key is taken: the stored row keeps its
    // row id and "t1", so it was updated in place and not replaced.
    LinearTeamPayload rekeyed = team(QStringLiteral("other-id"), std::nullopt);
    rekeyed.key = QStringLiteral("OPS");
    EXPECT_TRUE(row->update(rekeyed));
    context->save();
    // The column name is quoted because KEY is also an SQL keyword.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT id || ' ' || team_id || ' ' || \"key\" || ' ' || coalesce(color_hex, '-') "
                           "FROM linear_teams")),
        QStringList{QString::number(row->rowId()) + QStringLiteral(" t1 OPS -")});
}
