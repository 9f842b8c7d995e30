/*
 * Checks how a filter sheet turns a content kind and an applied filter into chips, rows and a
 * pending filter. The plain tests feed it repositories by hand and read its state back after each
 * step; the order of steps matters, since rows, selection and search text belong to the facet that
 * is current at that moment. The fixture tests go through a store: a refresh writes repositories
 * there, a query reads them back, and tests that need them shown hand them to the sheet
 * themselves. How the refresh ended is then read from the load error and the empty state.
 */
#include "GithubPaneFixture.h"

#include "model/PinnedItemModelActor.h"
#include "panes/GithubContentFilterSheet.h"

using TestSupport::await;
using Sheet = GithubContentFilterSheet;

namespace {

// Keeps the order of the rows, so comparing with a string list checks order as well as content;
// selectedRows() is compared as a set instead.
QStringList ids(const QList<Sheet::Row>& rows) {
    QStringList result;
    for (const Sheet::Row& row : rows)
        result << row.id;
    return result;
}

// Splits at the first slash: "octo/hello" gives the name "hello" and the owner "octo". The false
// and the missing time make a row without a lock and without an age.
QList<Sheet::Repository> cached(const QStringList& fullNames) {
    QList<Sheet::Repository> result;
    for (const QString& name : fullNames)
        result.append({name.section(QLatin1Char('/'), 1), name, name.section(QLatin1Char('/'), 0, 0), false,
                       std::nullopt});
    return result;
}

// Each chip becomes one string, with a star on the current one, so a single comparison covers
// order, titles, values and the starting facet.
TEST(GithubContentFilterSheet, DefaultChipsAndFacetsByContent) {
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    QStringList chips;
    for (const Sheet::Chip& chip : sheet.chips())
        chips << chip.title + QLatin1Char('=') + chip.value +
                     (chip.isCurrent ? QStringLiteral("*") : QString());
    EXPECT_EQ(chips,
              (QStringList{"Repository=All*", "Scope=Involving me", "State=Open", "Review=Any review state",
                           "Checks=Any check state", "Draft=Drafts and ready"}));
    EXPECT_EQ(Sheet(GithubIntegrationSelectedContent::issues, {}).chips().size(), 3);
    EXPECT_EQ(Sheet(GithubIntegrationSelectedContent::actions, {}).chips().size(), 1);

    // Another chip brings its facet to the front.
    sheet.setFacet(GithubFilterFacet::state);
    // The chips keep their places: State is still at index 2, and only the current mark has moved
    // there from index 0.
    EXPECT_TRUE(sheet.chips()[2].isCurrent);
    EXPECT_FALSE(sheet.chips()[0].isCurrent);
}

TEST(GithubContentFilterSheet, ScopeWidensAndNarrowsWithTheRepositories) {
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    sheet.setCachedRepositories(cached({"octo/hello", "acme/world"}));
    sheet.setFacet(GithubFilterFacet::involvement);
    // "Anyone" is not offered while no repository is chosen, which leaves five rows.
    EXPECT_EQ(ids(sheet.rows()),
              (QStringList{"involvement.involved", "involvement.authored", "involvement.assigned",
                           "involvement.reviewRequested", "involvement.mentioned"}));
    EXPECT_EQ(sheet.selectedRows(), QSet<QString>{"involvement.involved"});

    sheet.setFacet(GithubFilterFacet::repository);
    sheet.select(QStringLiteral("repository.octo/hello"));
    // The first repository chosen widens the scope from involved to anyone, though the scope facet
    // was not open.
    EXPECT_EQ(sheet.pending().involvement, GithubFilterInvolvement::anyone);
    EXPECT_EQ(sheet.currentTitle(GithubFilterFacet::repository), QStringLiteral("octo/hello"));
    sheet.select(QStringLiteral("repository.acme/world"));
    // One choice is titled with its full name, two with their count.
    EXPECT_EQ(sheet.currentTitle(GithubFilterFacet::repository), QStringLiteral("2 repositories"));
    EXPECT_EQ(sheet.selectedRows(), (QSet<QString>{"repository.octo/hello", "repository.acme/world"}));

    sheet.setFacet(GithubFilterFacet::involvement);
    // With repositories chosen, "Anyone" joins the five scopes as the first row.
    EXPECT_EQ(sheet.rows().size(), 6);
    EXPECT_EQ(sheet.rows().first().id, QStringLiteral("involvement.anyone"));
    EXPECT_EQ(sheet.selectedRows(), QSet<QString>{"involvement.anyone"});

    // Tapping chosen rows removes them; the last one narrows "Anyone" back.
    sheet.setFacet(GithubFilterFacet::repository);
    sheet.select(QStringLiteral("repository.octo/hello"));
    sheet.select(QStringLiteral("repository.acme/world"));
    EXPECT_TRUE(sheet.pending().repositoryFullNames.isEmpty());
    EXPECT_EQ(sheet.pending().involvement, GithubFilterInvolvement::involved);

    // Other scopes stay as they are either way.
    sheet.setFacet(GithubFilterFacet::involvement);
    sheet.select(QStringLiteral("involvement.authored"));
    // Unlike select(), this replaces the whole list. Going from none to one and back to none
    // leaves "authored" alone: only the pair involved and anyone is swapped automatically.
    sheet.setRepositories({QStringLiteral("octo/hello")});
    EXPECT_EQ(sheet.pending().involvement, GithubFilterInvolvement::authored);
    sheet.setRepositories({});
    EXPECT_EQ(sheet.pending().involvement, GithubFilterInvolvement::authored);
}

TEST(GithubContentFilterSheet, SearchAndSelection) {
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    sheet.setCachedRepositories(cached({"octo/hello", "acme/world"}));
    sheet.setFacet(GithubFilterFacet::state);
    // Mixed case on purpose: "mER" has to find "merged".
    sheet.setSearchText(QStringLiteral("mER"));
    EXPECT_EQ(ids(sheet.rows()), QStringList{"state.merged"});
    sheet.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(sheet.emptyState(), Sheet::EmptyState::noResults);

    // A new facet empties the search.
    sheet.setFacet(GithubFilterFacet::repository);
    EXPECT_EQ(sheet.searchText(), QString());
    // The search matches the owner, though the title is the name alone.
    sheet.setSearchText(QStringLiteral("ACME"));
    // Stops the test here if nothing matched, as first() must not be called on an empty list.
    ASSERT_EQ(sheet.rows().size(), 1);
    EXPECT_EQ(sheet.rows().first().title, QStringLiteral("world"));
    EXPECT_EQ(sheet.rows().first().subtitle, QStringLiteral("acme"));

    // A selection the list makes by itself goes back to the pending choices.
    sheet.setFacet(GithubFilterFacet::state);
    // State holds a single value, so this pair cannot be taken over; the pending default, open,
    // stays selected.
    sheet.setSelectedRows({QStringLiteral("state.closed"), QStringLiteral("state.open")});
    EXPECT_EQ(sheet.selectedRows(), QSet<QString>{"state.open"});
    sheet.select(QStringLiteral("state.merged"));
    EXPECT_EQ(sheet.pending().state, GithubFilterState::merged);
    EXPECT_EQ(sheet.selectedRows(), QSet<QString>{"state.merged"});
}

TEST(GithubContentFilterSheet, RepositoryRowsAndResetLeaveTheAppliedFilterAlone) {
    // A fixed clock, passed to rows(), keeps the age text stable: a push 7200 seconds earlier
    // reads "2 hours ago".
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    GithubContentFilter applied;
    applied.review = GithubFilterReview::approved;
    Sheet sheet(GithubIntegrationSelectedContent::pulls, applied);
    sheet.setCachedRepositories({{"secret", "octo/secret", "octo", true, now.addSecs(-7200)},
                                 {"open", "octo/open", "octo", false, std::nullopt}});
    const auto rows = sheet.rows(now);
    EXPECT_EQ(rows[0].systemImage, QStringLiteral("lock.fill"));
    EXPECT_EQ(rows[0].detail, QStringLiteral("2 hours ago"));
    EXPECT_EQ(rows[1].systemImage, QStringLiteral("book.closed.fill"));
    EXPECT_EQ(rows[1].detail, std::nullopt);

    sheet.reset();
    // Reset goes to the default filter, not back to the applied one, so the approved review is
    // dropped from the pending filter only.
    EXPECT_EQ(sheet.pending(), GithubContentFilter());
    EXPECT_EQ(applied.review, GithubFilterReview::approved);
    // With no change the sheet hands back what it was given.
    EXPECT_EQ(Sheet(GithubIntegrationSelectedContent::pulls, applied).pending(), applied);
}

TEST(GithubContentFilterSheet, EmptyRepositoryListShowsLoadingUntilTheRefreshEnds) {
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    // No refresh has run yet, and still the empty list counts as loading rather than as having no
    // repositories.
    EXPECT_EQ(sheet.emptyState(), Sheet::EmptyState::loading);
    sheet.setFacet(GithubFilterFacet::draft);
    // The draft facet has three rows of its own, so missing repositories do not matter to it.
    EXPECT_EQ(sheet.emptyState(), Sheet::EmptyState::none);
    EXPECT_EQ(sheet.rows().size(), 3);
}

class GithubFilterSheetStoreTest : public GithubPaneFixture {
protected:
    // The sheet is taken by reference and has to outlive the returned task, which the caller
    // awaits.
    QCoro::Task<> refresh(Sheet& sheet) {
        return sheet.refresh(persistence, QStringLiteral("github.com"), user, account);
    }
    QList<Sheet::Repository> stored() { return Sheet::repositories(persistence->mainContext(), account); }
};

TEST_F(GithubFilterSheetStoreTest, RefreshStoresRepositoriesNewestPushFirst) {
    // Given in an order that differs from the expected one, so the result shows real sorting:
    // 2025, then 2024, then the repository with no push time.
    repositories = {{"octo/old", false, "2024-01-01T00:00:00Z"},
                    {"octo/never", false, std::nullopt},
                    {"octo/new", true, "2025-01-01T00:00:00Z"}};
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    await(refresh(sheet));
    EXPECT_EQ(repositoryRequests(), 1);
    EXPECT_EQ(sheet.loadError(), std::nullopt);
    QStringList names;
    for (const auto& repository : stored())
        names << repository.fullName;
    EXPECT_EQ(names, (QStringList{"octo/new", "octo/old", "octo/never"}));
}

TEST_F(GithubFilterSheetStoreTest, ASuccessfulRefreshOfNoRepositoriesSaysSo) {
    Sheet sheet(GithubIntegrationSelectedContent::pulls, {});
    await(refresh(sheet));
    // An empty list again, but now after a finished refresh, which turns loading into
    // noRepositories.
    sheet.setCachedRepositories(stored());
    EXPECT_EQ(sheet.emptyState(), Sheet::EmptyState::noRepositories);
}

TEST_F(GithubFilterSheetStoreTest, ARejectedRefreshShowsOnlyWithoutCachedRepositories) {
    failWith = 401;
    Sheet empty(GithubIntegrationSelectedContent::pulls, {});
    await(refresh(empty));
    ASSERT_TRUE(empty.loadError().has_value());
    EXPECT_EQ(empty.emptyState(), Sheet::EmptyState::failed);

    // Zero lets requests succeed again, so this second sheet fills the store for the third.
    failWith = 0;
    repositories = {{"octo/hello"}};
    Sheet first(GithubIntegrationSelectedContent::pulls, {});
    await(refresh(first));
    failWith = 401;
    Sheet withCache(GithubIntegrationSelectedContent::pulls, {});
    // Set before the refresh: with a row to show, the same 401 that failed the first sheet leaves
    // no load error.
    withCache.setCachedRepositories(stored());
    await(refresh(withCache));
    EXPECT_EQ(withCache.loadError(), std::nullopt);
    EXPECT_EQ(withCache.emptyState(), Sheet::EmptyState::none);
}

TEST_F(GithubFilterSheetStoreTest, PinPutsTheFilterOnTopOfThePinnedViews) {
    auto context = persistence->makeContext();
    // Awaited, so this unfiltered item is surely in place before the second pin has to go above
    // it.
    await(PinnedItemModelActor(persistence).pin(PinnedItemSpec::githubPulls(account, {})));

    GithubContentFilter filter;
    filter.repositoryFullNames = {QStringLiteral("octo/hello")};
    filter.involvement = GithubFilterInvolvement::anyone;
    Sheet::pin(persistence, account, filter);
    // The sheet's pin is not awaited here, so the test polls until both items are counted.
    until([&] { return context->count<PinnedItem>() >= 2; });
    context->reset();
    auto pinned = context->fetch<GithubPullRequestsPinnedItem>();
    // Sorted by sidebar order, so the checks do not depend on the order of the fetch.
    std::sort(pinned.begin(), pinned.end(),
              [](auto* a, auto* b) { return a->sidebarOrder() < b->sidebarOrder(); });
    ASSERT_EQ(pinned.size(), 2u);
    // The new filter takes place 0 and the earlier item moves down to 1.
    EXPECT_EQ(pinned[0]->sidebarOrder(), 0);
    EXPECT_EQ(pinned[0]->filter(), filter);
    EXPECT_EQ(pinned[1]->sidebarOrder(), 1);
}

} // namespace
