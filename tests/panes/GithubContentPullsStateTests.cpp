/*
 * Drives a GithubContentPullsState against the fixture's loopback server and checks what it
 * exposes after each step: status, next cursor, loaded filter and stored rows. A test sets the
 * pages to serve, then awaits refresh, loadMore or retry and counts the requests that arrived. A
 * delay keeps an answer in flight, so that a cancellation, a new filter or a second call can
 * overlap it, and a failure status turns answers into errors. The last test needs neither store
 * nor server: it checks how stored check states map to icons.
 */
#include "GithubPaneFixture.h"

#include "model/GithubPullRequest.h"
#include "panes/GithubContentPullsState.h"

#include <QCoroTimer>
#include <QTimer>

using TestSupport::await;
using Status = GithubContentPullsState::Status;

namespace {

class GithubContentPullsStateTest : public GithubPaneFixture {
protected:
    // Looks the account up by the identifier SetUp kept, because the context that inserted it is
    // gone by now. The filter defaults to the one that tests later compare loadedFilter with.
    std::unique_ptr<GithubContentPullsState> state(GithubContentFilter filter = {}) {
        auto context = persistence->makeContext();
        auto* integration = context->object<GithubIntegration>(account);
        return std::make_unique<GithubContentPullsState>(
            persistence, GithubContentPullsState::Account::of(*integration), std::move(filter));
    }
    // Counts through the main context, so a row is seen here only once a sync's changes have
    // reached that context.
    size_t shown(const GithubContentPullsState& section) {
        return section.pulls(persistence->mainContext()).size();
    }
};

// The sizes number the pulls 1 to 95. The refresh takes three pages, 30 + 30 + 30 = 90 rows, and
// stops at cursor c3; loadMore fetches the last five, whose page has no further cursor.
TEST_F(GithubContentPullsStateTest, ARefreshLoadsThreePagesAndTheEndOfTheListLoadsTheFourth) {
    servePages({30, 30, 30, 5});
    auto section = state();
    EXPECT_EQ(section->status(), Status{Status::Kind::loading});
    EXPECT_FALSE(section->showsLoadMoreRow());

    await(section->refresh(false));
    EXPECT_EQ(searchRequests(), 3);
    EXPECT_EQ(shown(*section), 90u);
    EXPECT_EQ(section->status(), Status{Status::Kind::ready});
    EXPECT_EQ(section->nextCursor(), QStringLiteral("c3"));
    EXPECT_EQ(section->loadedFilter(), GithubContentFilter());
    EXPECT_TRUE(section->showsLoadMoreRow()); // the thin line

    await(section->loadMore());
    EXPECT_EQ(searchRequests(), 4);
    EXPECT_EQ(shown(*section), 95u);
    EXPECT_EQ(section->nextCursor(), std::nullopt);
    EXPECT_FALSE(section->showsLoadMoreRow());

    // Nothing further to page, and the same filter again asks for nothing.
    await(section->loadMore());
    await(section->refresh(false));
    EXPECT_EQ(searchRequests(), 4);
    // The list is sorted by repository, then the newest number first.
    const auto rows = section->pulls(persistence->mainContext());
    // All rows belong to octo/repo0, so the number alone decides the order here.
    EXPECT_EQ(rows.front()->number(), 95);
    EXPECT_EQ(rows.back()->number(), 1);
}

TEST_F(GithubContentPullsStateTest, ARefreshStartsLoadingOnlyWithoutCachedRows) {
    servePages({1});
    auto section = state();
    // Pulls 100 and 101 are cached as fresh and the page brings number 1, which makes the three
    // rows at the end.
    cache(pulls(100, 2), QDateTime::currentDateTimeUtc());
    delayMs = 200;
    auto running = section->refresh(false);
    // The delay keeps the answer away during these checks: cached rows make the status ready at
    // once, yet no filter counts as loaded before the search has answered.
    EXPECT_EQ(section->status(), Status{Status::Kind::ready});
    EXPECT_EQ(section->loadedFilter(), std::nullopt);
    await(std::move(running));
    EXPECT_EQ(shown(*section), 3u);
}

TEST_F(GithubContentPullsStateTest, StaleRowsAreLookedUpAgainAndLogged) {
    // One empty page: the search succeeds but returns none of the cached pulls, which leaves the
    // look-up as the way to renew them.
    servePages({0});
    const QList<Pull> old = pulls(7, 3);
    cache(old, QDateTime::currentDateTimeUtc().addSecs(-1000));
    // Lets the look-up find 7, 8 and 9; a single request covers all three.
    known = old;
    TestSupport::LogCapture log;
    auto section = state();
    await(section->refresh(false));
    EXPECT_EQ(searchRequests(), 1);
    EXPECT_EQ(lookupRequests(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("refreshed 3 stale pulls")));

    // Rows synced just now are not stale: no look-up and no record.
    TestSupport::LogCapture again;
    // Passing true makes the refresh run although this filter is already loaded.
    await(section->refresh(true));
    EXPECT_EQ(lookupRequests(), 1);
    EXPECT_FALSE(again.contains(QStringLiteral("stale pulls")));
}

TEST_F(GithubContentPullsStateTest, AFailedFirstPageShowsItsErrorAndARetryRefreshesOnce) {
    servePages({2});
    failWith = 500;
    auto section = state();
    await(section->refresh(false));
    ASSERT_EQ(section->status().kind, Status::Kind::failure);
    EXPECT_FALSE(section->status().message.isEmpty());
    EXPECT_EQ(section->loadedFilter(), std::nullopt);
    EXPECT_TRUE(section->showsLoadMoreRow());
    // Counts requests of every kind, so the failed first page was followed by neither another page
    // nor a look-up.
    EXPECT_EQ(server.requests().size(), 1);

    failWith = 0;
    await(section->retry());
    // One failed search and one from the retry; with a single page there is no more to ask for.
    EXPECT_EQ(searchRequests(), 2);
    EXPECT_EQ(section->status(), Status{Status::Kind::ready});
    EXPECT_EQ(shown(*section), 2u);
}

TEST_F(GithubContentPullsStateTest, AFailedFurtherPageIsRetriedByItself) {
    servePages({30, 30, 30, 30, 5});
    auto section = state();
    await(section->refresh(false));
    failWith = 500;
    await(section->loadMore());
    EXPECT_EQ(section->status().kind, Status::Kind::failure);
    // The failure leaves the cursor in place, which lets the retry ask for the same page instead
    // of starting over.
    EXPECT_EQ(section->nextCursor(), QStringLiteral("c3"));
    failWith = 0;
    await(section->retry());
    EXPECT_EQ(section->nextCursor(), QStringLiteral("c4"));
    const QByteArray last = server.requests().last().body;
    EXPECT_EQ(nlohmann::json::parse(last.toStdString())["variables"]["after"], "c3");
}

TEST_F(GithubContentPullsStateTest, LoadMoreWhileAPageIsOnItsWaySendsNothing) {
    servePages({30, 30, 30, 30, 5});
    auto section = state();
    await(section->refresh(false));
    delayMs = 100;
    auto first = section->loadMore();
    EXPECT_EQ(section->status(), Status{Status::Kind::loadingMore});
    // This call comes while the status is loadingMore and ends without a request. Three pages from
    // the refresh and one from the first call make the 4 below.
    auto second = section->loadMore();
    await(std::move(second));
    await(std::move(first));
    EXPECT_EQ(searchRequests(), 4);
}

// The task is cancelled while page 2 is on its way: the page still records
// its cursor, nothing stays loading, and paging goes on.
TEST_F(GithubContentPullsStateTest, ACancelledRefreshNeverStrandsTheList) {
    servePages({30, 30, 30, 5});
    auto section = state();
    delayMs = 150;
    CancelToken token;
    auto running = section->refresh(false, token);
    // Page 1 is in and page 2 has been asked for once this status shows, which is the moment to
    // cancel.
    until([&] { return section->status().kind == Status::Kind::loadingMore; });
    token.cancel();
    await(std::move(running));
    // Page 2 is kept, which gives cursor c2, but the refresh does not go on to its third page.
    EXPECT_EQ(searchRequests(), 2);
    EXPECT_EQ(section->status(), Status{Status::Kind::ready});
    EXPECT_EQ(section->nextCursor(), QStringLiteral("c2"));
    EXPECT_EQ(section->loadedFilter(), GithubContentFilter());

    // Started again for the same filter it does nothing; paging works.
    await(section->refresh(false));
    EXPECT_EQ(searchRequests(), 2);
    await(section->loadMore());
    EXPECT_EQ(section->nextCursor(), QStringLiteral("c3"));

    // A failure after cancellation is nobody's to see.
    failWith = 500;
    CancelToken other;
    // The 500 arrives after the cancel and leaves the status ready, but the filter no longer
    // counts as loaded.
    auto failing = section->refresh(true, other);
    other.cancel();
    await(std::move(failing));
    EXPECT_EQ(section->status(), Status{Status::Kind::ready});
    EXPECT_EQ(section->loadedFilter(), std::nullopt);
}

TEST_F(GithubContentPullsStateTest, AnAnswerOvertakenByANewFilterChangesNothing) {
    servePages({30, 5});
    auto section = state();
    delayMs = 100;
    auto old = section->refresh(false);
    GithubContentFilter closed;
    closed.state = GithubFilterState::closed;
    // The answer for the old filter is still pending here. When it comes, it may record neither
    // the cursor c1 nor its filter as loaded.
    section->setFilter(closed);
    await(std::move(old));
    EXPECT_EQ(section->loadedFilter(), std::nullopt);
    EXPECT_EQ(section->nextCursor(), std::nullopt);
}

// Failure and error share an icon, as do pending and expected. The raw text must match exactly:
// lower-case success gives no icon, just like an absent state.
TEST(GithubPullCheckIcon, ByState) {
    using Icon = GithubContentPullsState::CheckIcon;
    const struct {
        std::optional<QString> stored;
        std::optional<Icon> icon;
    } cases[] = {
        {QStringLiteral("SUCCESS"), Icon{"checkmark.circle.fill", Icon::Tone::green, "Checks passed"}},
        {QStringLiteral("FAILURE"), Icon{"xmark.circle.fill", Icon::Tone::red, "Checks failed"}},
        {QStringLiteral("ERROR"), Icon{"xmark.circle.fill", Icon::Tone::red, "Checks failed"}},
        {QStringLiteral("PENDING"), Icon{"clock.fill", Icon::Tone::orange, "Checks pending"}},
        {QStringLiteral("EXPECTED"), Icon{"clock.fill", Icon::Tone::orange, "Checks pending"}},
        {QStringLiteral("success"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto state = c.stored ? GithubCheckStates::fromRaw(*c.stored) : std::nullopt;
        EXPECT_EQ(GithubContentPullsState::checkIcon(state), c.icon)
            << c.stored.value_or("none").toStdString();
    }
}

} // namespace
