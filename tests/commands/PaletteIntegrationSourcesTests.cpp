// The palette's pinned views, integrations, Linear issues and pull requests,
// over a real store.

#include "IntegrationContentFixture.h"
#include "commands/PaletteItemIDs.h"

namespace {

// Fills a store through the fixture's add and pin helpers, calls configure(), and compares the
// rows each source returns, first at an empty query and then at typed ones. Pinned views and
// accounts are listed without a query, while issues and pull requests need one. Where a row's
// action is run, its effect is read back from the window's content and detail. When addIssue or
// addPull is given false as its last argument, the test saves the context itself before it
// queries.
class PaletteIntegrationSourcesTest : public IntegrationContentFixture {};

TEST_F(PaletteIntegrationSourcesTest, EmptyQueryListsPinnedViewsAndEnabledAccountsOnly) {
    GithubIntegration* octo = addGithub(QStringLiteral("octo"));
    LinearIntegration* acme = addLinear(QStringLiteral("Acme"));
    GithubIntegration* off = addGithub(QStringLiteral("offline"), false);
    LinearIntegration* beta = addLinear(QStringLiteral("Beta"));
    // Sidebar order, the newest first on a tie.
    auto* third = pinIssues(acme, QStringLiteral("ENG"), 2);
    auto* first = pinPulls(octo, 0, QStringLiteral("Mine"));
    // Both pull request views have sidebar order 0, so newest-first has to decide between them;
    // the pause keeps their creation times from falling in the same millisecond.
    QThread::msleep(2);
    auto* second = pinPulls(off, 0); // its account is disabled: still listed
    addIssue(acme, QStringLiteral("ENG-1"), QStringLiteral("Crash"), 1);
    addPull(octo, QStringLiteral("octo/app"), 1, QStringLiteral("Fix"));
    configure();

    const QList<CommandPaletteItem> pinned = palette.matchingPinnedItems();
    // The view on ENG was pinned first of all but has order 2, so it comes last: order decides
    // before age does.
    EXPECT_EQ(ids(pinned), (QStringList{PaletteItemIDs::pinned(*second), PaletteItemIDs::pinned(*first),
                                        PaletteItemIDs::pinned(*third)}));
    // Each kind's own title and symbol.
    EXPECT_EQ(titles(pinned), (QStringList{QStringLiteral("My Pull Requests"), QStringLiteral("Mine"),
                                           third->displayTitle()}));
    EXPECT_EQ(pinned[0].subtitle, QStringLiteral("Pinned"));
    EXPECT_EQ(pinned[0].image, CommandPaletteItemImage::system(QStringLiteral("arrow.trianglehead.pull")));
    EXPECT_EQ(pinned[2].image, CommandPaletteItemImage::system(third->systemImage()));
    // The id is spelled out once here, because the comparison above uses the same helper as the
    // palette and would not notice a change of format.
    EXPECT_EQ(ids(pinned)[0], QStringLiteral("pinned.") + second->id().toText());

    const QList<CommandPaletteItem> accounts = palette.matchingIntegrations();
    // "offline" was added between Acme and Beta and is the one account missing; the others keep
    // the order in which they were added.
    EXPECT_EQ(ids(accounts), (QStringList{QStringLiteral("integration.") + octo->uid(),
                                          QStringLiteral("integration.") + acme->uid(),
                                          QStringLiteral("integration.") + beta->uid()}));
    EXPECT_EQ(titles(accounts),
              (QStringList{QStringLiteral("octo"), QStringLiteral("Acme"), QStringLiteral("Beta")}));
    EXPECT_EQ(accounts[0].subtitle, QStringLiteral("GitHub"));
    EXPECT_EQ(accounts[0].image, CommandPaletteItemImage::asset(QStringLiteral("github")));
    EXPECT_EQ(accounts[1].subtitle, QStringLiteral("Linear"));
    EXPECT_EQ(accounts[1].image, CommandPaletteItemImage::asset(QStringLiteral("linear")));

    // The store holds a matching issue and pull request for enabled accounts, so these lists are
    // empty because of the empty query and not for lack of data.
    EXPECT_TRUE(palette.matchingLinearIssues().isEmpty());
    EXPECT_TRUE(palette.matchingGithubPulls().isEmpty());
    // A source without rows adds no section, so issues and pull requests leave no empty heading
    // behind.
    EXPECT_EQ(sectionIDs(), (QStringList{QStringLiteral("commands"), QStringLiteral("pinned"),
                                         QStringLiteral("integrations")}));

    // The rows open what they stand for.
    accounts[1].action();
    EXPECT_EQ(window.content(), ContentViewType::linear(acme->id()));
    pinned[1].action();
    EXPECT_EQ(window.content(), ContentViewType::pinned(first->id()));
}

TEST_F(PaletteIntegrationSourcesTest, AQueryFiltersAccountsAndPinnedViewsKeepTheirPlace) {
    GithubIntegration* octo = addGithub(QStringLiteral("octo"));
    LinearIntegration* acme = addLinear(QStringLiteral("Acme"));
    LinearIntegration* beta = addLinear(QStringLiteral("Beta"));
    pinIssues(acme, QStringLiteral("Design"), 0, QStringLiteral("Zeta issues"));
    pinIssues(beta, QStringLiteral("ENG"), 1, QStringLiteral("Issues of mine"));
    pinPulls(octo, 2, QStringLiteral("Irrelevant"));
    configure();

    // Neither "Acme" nor "Beta" contains "linear", so the query has to reach the kind shown in the
    // subtitle as well as the title.
    palette.setQuery(QStringLiteral("linear"));
    EXPECT_EQ(titles(palette.matchingIntegrations()),
              (QStringList{QStringLiteral("Acme"), QStringLiteral("Beta")}));
    palette.setQuery(QStringLiteral("octo"));
    EXPECT_EQ(titles(palette.matchingIntegrations()), QStringList{QStringLiteral("octo")});

    // "issues" scores 1 for the first and 0 for the second: sidebar order still holds.
    palette.setQuery(QStringLiteral("issues"));
    // "Irrelevant" has no "s", so it does not match even letter by letter and drops out.
    EXPECT_EQ(titles(palette.matchingPinnedItems()),
              (QStringList{QStringLiteral("Zeta issues"), QStringLiteral("Issues of mine")}));

    // Disabling an account takes it out of the list; its pinned view stays.
    beta->setEnabled(false);
    context().save();
    // The query is cleared first, since "issues" would go on filtering both lists and hide the
    // effect of disabling the account.
    palette.setQuery(QString());
    EXPECT_EQ(titles(palette.matchingIntegrations()),
              (QStringList{QStringLiteral("octo"), QStringLiteral("Acme")}));
    EXPECT_EQ(palette.matchingPinnedItems().size(), 3);
}

TEST_F(PaletteIntegrationSourcesTest, IssuesAreFoundRankedAndCut) {
    LinearIntegration* acme = addLinear(QStringLiteral("Acme"));
    LinearIssue* eng12 = addIssue(acme, QStringLiteral("ENG-12"), QStringLiteral("Crash on launch"), 5);
    addIssue(nullptr, QStringLiteral("ENG-120"), QStringLiteral("Orphan"), 50); // no account: never listed
    configure();

    // "eng-12" also begins ENG-120, so a single row proves that the orphan is left out and not
    // merely unmatched.
    palette.setQuery(QStringLiteral("eng-12"));
    QList<CommandPaletteItem> rows = palette.matchingLinearIssues();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].title, QStringLiteral("Crash on launch"));
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("ENG-12"));
    // The row id is built from the issue's own id, here "issue-ENG-12", and not from the
    // identifier "ENG-12" that the subtitle shows.
    EXPECT_EQ(rows[0].id, QStringLiteral("linearIssue.issue-ENG-12"));
    EXPECT_EQ(rows[0].image, CommandPaletteItemImage::asset(QStringLiteral("linear")));
    rows[0].action();
    // One action sets both panes: the issue goes in the detail, and its account's list in the
    // content.
    EXPECT_EQ(window.detail(), DetailViewType::linearIssue(eng12->id()));
    EXPECT_EQ(window.content(), ContentViewType::linear(acme->id()));

    // Equal scores: the latest update first; a better score before both; ten matches, six rows.
    for (int i = 0; i < 9; ++i)
        addIssue(acme, QStringLiteral("OPS-%1").arg(i), QStringLiteral("Slow sync"), 10 + i, false);
    context().save();
    palette.setQuery(QStringLiteral("slow"));
    rows = palette.matchingLinearIssues();
    EXPECT_EQ(rows.size(), 6);
    // The update value is 10 + i, so OPS-8 leads with 18 and the sixth row is OPS-3 with 13;
    // OPS-2, OPS-1 and OPS-0 are cut.
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("OPS-8"));
    EXPECT_EQ(rows[5].subtitle, QStringLiteral("OPS-3"));
    palette.setQuery(QStringLiteral("crash"));
    // This issue has the oldest update value, 5, yet is still found: the limit of six applies to
    // the matches, not to the newest issues in the store.
    EXPECT_EQ(titles(palette.matchingLinearIssues()), QStringList{QStringLiteral("Crash on launch")});
}

TEST_F(PaletteIntegrationSourcesTest, PullRequestsAreFoundInRepositoryOrderAndCut) {
    GithubIntegration* octo = addGithub(QStringLiteral("octo"));
    GithubPullRequest* fix =
        addPull(octo, QStringLiteral("octo/app"), 42, QStringLiteral("Fix crash on launch"));
    addPull(nullptr, QStringLiteral("octo/app"), 43, QStringLiteral("Orphan")); // no account
    configure();

    // The title has no number in it, so the match comes from the reference "octo/app #42".
    palette.setQuery(QStringLiteral("#42"));
    QList<CommandPaletteItem> rows = palette.matchingGithubPulls();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].title, QStringLiteral("Fix crash on launch"));
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("octo/app #42"));
    // The id joins repository and number without the blank that the subtitle puts between them.
    EXPECT_EQ(rows[0].id, QStringLiteral("githubPull.octo/app#42"));
    EXPECT_EQ(rows[0].image, CommandPaletteItemImage::asset(QStringLiteral("github")));
    rows[0].action();
    EXPECT_EQ(window.detail(), DetailViewType::githubPull(fix->id()));
    EXPECT_EQ(window.content(), ContentViewType::github(octo->id()));
    // Both pull requests are in octo/app; the one without an account is left out, which leaves one
    // row.
    palette.setQuery(QStringLiteral("octo/app"));
    EXPECT_EQ(palette.matchingGithubPulls().size(), 1);
    palette.setQuery(QStringLiteral("orphan"));
    EXPECT_TRUE(palette.matchingGithubPulls().isEmpty());

    // Equal scores keep repository order (as people read it: digits by value,
    // case second), then the higher number first.
    addPull(octo, QStringLiteral("octo/Repo10"), 1, QStringLiteral("Bump"), false);
    addPull(octo, QStringLiteral("octo/repo2"), 3, QStringLiteral("Bump"), false);
    addPull(octo, QStringLiteral("octo/repo2"), 7, QStringLiteral("Bump"), false);
    addPull(octo, QStringLiteral("octo/repo10"), 5, QStringLiteral("Bump"), false);
    for (int i = 0; i < 6; ++i)
        addPull(octo, QStringLiteral("octo/zed"), 100 + i, QStringLiteral("Bump"), false);
    context().save();
    palette.setQuery(QStringLiteral("bump"));
    rows = palette.matchingGithubPulls();
    EXPECT_EQ(rows.size(), 6);
    // All these titles are "Bump", so the rows are told apart by their subtitle. It is optional,
    // and the dereference relies on each pull request row having one.
    QStringList references;
    for (const CommandPaletteItem& row : rows)
        references.append(*row.subtitle);
    // repo2 precedes repo10 because 2 is less than 10, and within repo2 number 7 precedes 3.
    // Repo10 and repo10 differ only in case, which is settled before the number, so #1 stands
    // ahead of #5. The remaining two of the six rows can only come from octo/zed.
    EXPECT_EQ(references.mid(0, 4),
              (QStringList{QStringLiteral("octo/repo2 #7"), QStringLiteral("octo/repo2 #3"),
                           QStringLiteral("octo/Repo10 #1"), QStringLiteral("octo/repo10 #5")}));
}

} // namespace
