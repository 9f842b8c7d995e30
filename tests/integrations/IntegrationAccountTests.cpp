/*
 * Checks the account objects first as plain values (identifiers, display names, stored texts,
 * payload equality) and then through a store on disk. The store tests insert accounts and their
 * content through a context, save, and look at the result from another context, a reopened store
 * or raw SQL, so stored values are checked as well as objects in memory. An account is known by an
 * identifier built from its kind, its host or workspace key, and its login or email. Saving an
 * equal identifier folds into the stored row; deleting an account takes its content along.
 */
#include "IntegrationStore.h"

#include "model/GithubPullReference.h"

#include <QSignalSpy>

TEST(IntegrationAccounts, InitialisersFormIdentifierAndDisplayName) {
    // An absent host and a null QString must give the same account, so both have a row here.
    struct Case {
        std::optional<QString> host;
        QString login;
        QString id;
        QString hostText;
    };
    const Case cases[] = {
        {std::nullopt, QStringLiteral("octocat"), QStringLiteral("github-https://github.com-octocat"),
         QStringLiteral("https://github.com")},
        {QString(), QStringLiteral("octocat"), QStringLiteral("github-https://github.com-octocat"),
         QStringLiteral("https://github.com")},
        // Kept verbatim: case, path, trailing slash; nothing escaped.
        {QStringLiteral("https://GHE.Example.com:8443/Git/"), QStringLiteral("mona-lisa"),
         QStringLiteral("github-https://GHE.Example.com:8443/Git/-mona-lisa"),
         QStringLiteral("https://GHE.Example.com:8443/Git/")},
    };
    // The second of slack lets a creation time cut to whole seconds still pass: made at 05.700 and
    // kept as 05.000, it is later than 04.700.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    for (const Case& c : cases) {
        GithubIntegration github(c.host, c.login, GithubIntegrationSelectedContent::issues);
        EXPECT_EQ(github.uid(), c.id);
        EXPECT_EQ(github.hostText(), c.hostText);
        EXPECT_EQ(github.username(), c.login);
        // The host is left out of the display name, so equal logins on two hosts show the same
        // text and only uid() tells them apart.
        EXPECT_EQ(github.displayName(), QStringLiteral("Github (") + c.login + QLatin1Char(')'));
        EXPECT_EQ(github.kindString(), QStringLiteral("github"));
        EXPECT_EQ(github.kind(), IntegrationType::github);
        EXPECT_EQ(github.lastSelectedContent(), QStringLiteral("issues"));
        EXPECT_TRUE(github.enabled());
        EXPECT_GE(github.createdAt(), before);
        EXPECT_TRUE(github.repositories().empty());
        EXPECT_TRUE(github.pullRequests().empty());
        EXPECT_TRUE(github.pinnedItems().empty());
    }

    // All four texts differ, which shows which one goes where: the identifier takes the workspace
    // key and email, the display name takes the workspace name.
    LinearIntegration linear(QStringLiteral("acme-corp"), QStringLiteral("Acme Corp"), QStringLiteral("Ada"),
                             QStringLiteral("ada-l@acme-corp.com"));
    EXPECT_EQ(linear.uid(), QStringLiteral("linear-acme-corp-ada-l@acme-corp.com"));
    EXPECT_EQ(linear.displayName(), QStringLiteral("Linear (Acme Corp)"));
    EXPECT_EQ(linear.kind(), IntegrationType::linear);
    EXPECT_EQ(linear.workspaceName(), QStringLiteral("Acme Corp"));
    EXPECT_EQ(linear.userName(), QStringLiteral("Ada"));
    EXPECT_TRUE(linear.enabled());
    EXPECT_GE(linear.createdAt(), before);
    EXPECT_TRUE(linear.teams().empty());
    EXPECT_TRUE(linear.issues().empty());
}

TEST(IntegrationAccounts, StoredTextsReadAsKindsExactly) {
    using Content = GithubIntegrationSelectedContent;
    // Matching is by exact case, and text that is unknown or null falls back to pulls, so "Issues"
    // reads as pulls and not as issues.
    const std::pair<QString, Content> contents[] = {
        {QStringLiteral("issues"), Content::issues},
        {QStringLiteral("actions"), Content::actions},
        {QStringLiteral("pulls"), Content::pulls},
        {QStringLiteral("Issues"), Content::pulls},
        {QString(), Content::pulls},
        {QStringLiteral("bogus"), Content::pulls},
    };
    for (const auto& [text, content] : contents)
        EXPECT_EQ(GithubIntegrationSelectedContents::fromStored(text), content) << text.toStdString();

    // Kinds have no fallback: an unknown text gives nullopt, since a wrong guess would pick the
    // wrong class of account.
    const std::pair<QString, std::optional<IntegrationType>> kinds[] = {
        {QStringLiteral("github"), IntegrationType::github},
        {QStringLiteral("linear"), IntegrationType::linear},
        {QStringLiteral("GitHub"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, kind] : kinds)
        EXPECT_EQ(IntegrationTypes::fromRaw(text), kind) << text.toStdString();
    EXPECT_EQ(GithubIntegrationSelectedContents::title(Content::pulls), QStringLiteral("Pull Requests"));
}

TEST_F(IntegrationStore, AReopenedStoreGivesBothKindsWithTheirAttributes) {
    // Declared outside the block because the identifiers are needed after the context that made
    // them is gone.
    PersistentIdentifier githubId, linearId;
    {
        auto context = persistence->makeContext();
        auto* github = context->insert(std::make_unique<GithubIntegration>(
            QStringLiteral("https://GHE.example.com/"), QStringLiteral("Mona"),
            GithubIntegrationSelectedContent::pulls));
        auto* linear = context->insert(
            std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                                QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
        // Both changes come after construction and before the save, so the reopened store must
        // show actions and disabled, not the constructor's values.
        github->setLastSelectedContent(GithubIntegrationSelectedContent::actions);
        linear->setEnabled(false);
        context->save();
        githubId = github->id();
        linearId = linear->id();
    }
    // Reset comes first because a plain assignment would run setup() while the old store was still
    // held; this way the values have to come back from disk.
    persistence.reset();
    persistence = Persistence::setup(storePath());
    auto context = persistence->makeContext();
    // Fetching by the base class must give each row as its own concrete class. Sorting by id puts
    // the GitHub account, inserted first, at index 0, which the casts below depend on.
    auto all = context->fetch<Integration>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(all.size(), 2u);
    auto* github = dynamic_cast<GithubIntegration*>(all[0]);
    auto* linear = dynamic_cast<LinearIntegration*>(all[1]);
    ASSERT_TRUE(github && linear);
    EXPECT_EQ(github->id(), githubId);
    EXPECT_EQ(github->uid(), QStringLiteral("github-https://GHE.example.com/-Mona"));
    EXPECT_EQ(github->hostText(), QStringLiteral("https://GHE.example.com/"));
    EXPECT_EQ(github->username(), QStringLiteral("Mona"));
    EXPECT_EQ(github->selectedContent(), GithubIntegrationSelectedContent::actions);
    EXPECT_EQ(github->displayName(), QStringLiteral("Github (Mona)"));
    EXPECT_TRUE(github->enabled());
    EXPECT_EQ(linear->id(), linearId);
    EXPECT_EQ(linear->workspaceUrlKey(), QStringLiteral("acme"));
    EXPECT_EQ(linear->workspaceName(), QStringLiteral("Acme"));
    EXPECT_EQ(linear->userName(), QStringLiteral("Ada"));
    EXPECT_EQ(linear->userEmail(), QStringLiteral("ada@acme.io"));
    EXPECT_EQ(linear->kindString(), QStringLiteral("linear"));
    EXPECT_FALSE(linear->enabled());
    // The row exists but is of the other kind, so a typed lookup gives null instead of a wrongly
    // cast object; a row number that was not stored gives null too.
    EXPECT_EQ(context->object<LinearIntegration>(githubId), nullptr);
    EXPECT_EQ(context->object<Integration>(PersistentIdentifier{QStringLiteral("GithubIntegration"), 999}),
              nullptr);
}

TEST_F(IntegrationStore, TheSameAccountAddedTwiceIsOneRowThatKeepsItsContent) {
    ModelContext& main = persistence->mainContext();
    auto* first = main.insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octocat"),
                                                                  GithubIntegrationSelectedContent::pulls));
    main.save();
    const PersistentIdentifier id = first->id();
    // The pull request and the pinned item show whether a later duplicate updates the row in
    // place: replacing the row would lose them.
    auto* pr = main.insert(std::make_unique<GithubPullRequest>(
        pull(QStringLiteral("https://github.com/o/h/pull/1")), true, at(0)));
    pr->setIntegration(first);
    main.insert(std::make_unique<GithubPullRequestsPinnedItem>(first));
    main.save();

    // Added again from another context, disabled before the first save there.
    auto other = persistence->makeContext();
    auto* again = other->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("octocat"), GithubIntegrationSelectedContent::issues));
    again->setEnabled(false);
    // The spy has to be connected before the save, or the change signal could be missed.
    QSignalSpy changed(&main, &ModelContext::changed);
    EXPECT_NO_THROW(other->save());
    // After the save the duplicate object has taken over the stored row's identifier and remains
    // usable.
    EXPECT_EQ(again->id(), id);
    EXPECT_FALSE(again->isDeleted());

    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM integrations")), QStringList{QStringLiteral("1")});
    // The query helper returns one column, so both values are joined: enabled 0 and content issues
    // read as "0issues".
    EXPECT_EQ(sql(QStringLiteral("SELECT enabled || last_selected_content FROM integrations")),
              QStringList{QStringLiteral("0issues")});
    // A new context holds no objects yet, so the account and its content are read from the store.
    auto fresh = persistence->makeContext();
    auto* stored = fresh->object<GithubIntegration>(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pullRequests().size(), 1u);
    EXPECT_EQ(stored->pinnedItems().size(), 1u);

    // The main context's object for the row takes the new values.
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_TRUE(changed.at(0).at(0).value<StoreChanges>().updated.contains(id));
    EXPECT_FALSE(first->enabled());
    EXPECT_EQ(first->selectedContent(), GithubIntegrationSelectedContent::issues);

    // In the context that holds the row, the second insert folds in too; the
    // context keeps its own object for the row, with the stored values.
    auto* third = main.insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octocat"),
                                                                  GithubIntegrationSelectedContent::pulls));
    // The last save wins: the third object is enabled with pulls, so the row goes from disabled
    // and issues back to enabled and pulls.
    main.save();
    EXPECT_EQ(third->id(), id);
    EXPECT_EQ(main.fetch<Integration>().size(), 1u);
    // Pointers to the older object stay good: the fetch hands back first, not third, though both
    // carry the same identifier.
    EXPECT_EQ(main.fetch<Integration>().front(), first);
    EXPECT_TRUE(first->enabled());
    EXPECT_EQ(first->pullRequests().size(), 1u);

    // Another account is another row.
    main.insert(std::make_unique<GithubIntegration>(QStringLiteral("https://ghe.example"),
                                                    QStringLiteral("octocat"),
                                                    GithubIntegrationSelectedContent::pulls));
    main.save();
    EXPECT_EQ(main.count<Integration>(), 2);

    // Removed and added again in one save: a new account, without the old content.
    main.remove(first);
    // The identifier equals that of the account just removed. The removal has to count before the
    // insert is matched, or the new object would fold into the old row and inherit its pull
    // request.
    auto* readded = main.insert(std::make_unique<GithubIntegration>(std::nullopt, QStringLiteral("octocat"),
                                                                    GithubIntegrationSelectedContent::pulls));
    main.save();
    EXPECT_NE(readded->id(), id);
    EXPECT_TRUE(readded->pullRequests().empty());
    // Still two: the account on the other host and the one added again.
    EXPECT_EQ(main.count<Integration>(), 2);
    EXPECT_EQ(main.count<GithubPullRequest>(), 0);
}

TEST_F(IntegrationStore, DeletingAnAccountTakesItsRowsAndNothingElse) {
    auto context = persistence->makeContext();
    // Both GitHub accounts get a repository with id 1, so the cleanup has to go by the owning
    // account and not by the repository id.
    auto addGithub = [&](const QString& login) {
        auto* github = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, login, GithubIntegrationSelectedContent::pulls));
        context->insert(std::make_unique<GithubRepository>(repository(1)))->setIntegration(github);
        context
            ->insert(std::make_unique<GithubPullRequest>(
                pull(QStringLiteral("https://github.com/o/h/pull/") + login), true, at(0)))
            ->setIntegration(github);
        context->insert(std::make_unique<GithubPullRequestsPinnedItem>(github));
        return github;
    };
    // The key doubles as issue id and team id, so the rows left at the end tell which account they
    // belonged to.
    auto addLinear = [&](const QString& key) {
        auto* linear = context->insert(
            std::make_unique<LinearIntegration>(key, key, QStringLiteral("Ada"), QStringLiteral("ada@x.io")));
        context->insert(std::make_unique<LinearIssue>(issue(key)))->setIntegration(linear);
        context->insert(std::make_unique<LinearTeam>(team(key)))->setIntegration(linear);
        context->insert(std::make_unique<LinearIssuesPinnedItem>(linear));
        return linear;
    };
    GithubIntegration* gone = addGithub(QStringLiteral("1"));
    addGithub(QStringLiteral("2"));
    LinearIntegration* goneLinear = addLinear(QStringLiteral("a"));
    addLinear(QStringLiteral("b"));
    // The cached detail has the same URL as the pull request of account "1" but is not tied to an
    // account, so it must outlive the deletion.
    context->insert(std::make_unique<GithubPullDetailCache>(QStringLiteral("https://github.com/o/h/pull/1"),
                                                            QStringLiteral("body"), QByteArray("[]"), at(3)));
    context->save();
    // Row numbers are copied out while the objects are still there, since the queries run after
    // the removal.
    const QString goneId = QString::number(gone->rowId());
    const QString goneLinearId = QString::number(goneLinear->rowId());

    context->remove(gone);
    context->save();
    // count(*) gives one row even when nothing matches, so "none" is a list holding "0", not an
    // empty list.
    const QStringList none{QStringLiteral("0")};
    EXPECT_EQ(
        sql(QStringLiteral("SELECT count(*) FROM github_repositories WHERE integration_id = ") + goneId),
        none);
    EXPECT_EQ(
        sql(QStringLiteral("SELECT count(*) FROM github_pull_requests WHERE integration_id = ") + goneId),
        none);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM pinned_items WHERE integration_id = ") + goneId),
              none);
    const QStringList one{QStringLiteral("1")};
    // The totals guard against deleting too much: of two rows per table, the other account's one
    // must remain.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_repositories")), one);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM github_pull_requests")), one);
    EXPECT_EQ(sql(QStringLiteral("SELECT body_text FROM github_pull_detail_caches")),
              QStringList{QStringLiteral("body")});

    context->remove(goneLinear);
    context->save();
    EXPECT_EQ(
        sql(QStringLiteral("SELECT count(*) FROM linear_issues WHERE integration_id = ") + goneLinearId),
        none);
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM linear_teams WHERE integration_id = ") + goneLinearId),
              none);
    EXPECT_EQ(sql(QStringLiteral("SELECT issue_id FROM linear_issues")), QStringList{QStringLiteral("b")});
    EXPECT_EQ(sql(QStringLiteral("SELECT team_id FROM linear_teams")), QStringList{QStringLiteral("b")});
    // Four accounts with one pin each, less the two deleted, leave two pins and two accounts.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM pinned_items")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM integrations")), QStringList{QStringLiteral("2")});
}

TEST(IntegrationPayloads, PullRequestsHashByNodeIdentifierAndCompareWhole) {
    GithubPullRequestPayload a;
    a.id = QStringLiteral("PR_1");
    a.title = QStringLiteral("One");
    GithubPullRequestPayload b = a;
    // Same id, other title: the payloads are unequal yet hash alike, which a hash table allows, so
    // a set can hold both.
    b.title = QStringLiteral("Two");
    EXPECT_NE(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    const GithubRepositoryPayload repo{1, QStringLiteral("r"), QStringLiteral("o/r"), false, std::nullopt};
    GithubRepositoryPayload pushed = repo;
    // The epoch is a real date and must not compare equal to a missing one.
    pushed.pushedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    EXPECT_NE(repo, pushed);
    // Equal values have to hash equally, or lookups in a QSet or QHash would miss them.
    EXPECT_EQ(qHash(repo), qHash(GithubRepositoryPayload(repo)));
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((GithubPullReference{QStringLiteral("o/r"), 2}),
              (GithubPullReference{QStringLiteral("o/r"), 2}));
    EXPECT_NE((GithubPullReference{QStringLiteral("o/r"), 2}),
              (GithubPullReference{QStringLiteral("o/r"), 3}));
}
