/*
 * Checks what stands at the foot of the sidebar: the host that turns stored widgets into pages and
 * cards, the resources card and the updater activity card. The host tests save widgets through the
 * writer first and build the host afterwards, so its first pages come from the store. The
 * resources card gets a made-up sampler whose readings are counted, which shows exactly when it
 * samples. The activity card is driven by begin and end calls on an UpdaterActivity.
 */
#include "../UsageAccountsFixture.h"

#include "integrations/UpdaterActivity.h"
#include "shell/views/ElidedLabel.h"
#include "sidebar/views/SidebarAgentUsageView.h"
#include "sidebar/views/SidebarAppResourcesView.h"
#include "sidebar/views/SidebarUpdaterActivityView.h"
#include "sidebar/views/SidebarWidgetsHost.h"

#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <deque>

namespace {

// Widgets go in through the writer, while the host is given the persistence and has to find them
// there.
class SidebarWidgetsHostTest : public UsageAccountsFixture {
protected:
    // Each call saves, so a host built afterwards finds the widget. The last argument sets the
    // creation time, which matters only where two widgets share an order.
    SidebarWidget* addWidget(SidebarWidgetKind kind, qint64 order, bool enabled = true, int createdAt = 0) {
        auto* widget = writer->insert(std::make_unique<SidebarWidget>(kind, order, enabled, at(createdAt)));
        writer->save();
        return widget;
    }
    // The accounts are set between insert and save, so the widget is never stored without them.
    AgentUsageWidget* addUsageWidget(qint64 order, const std::vector<AgentUsageWidgetAccount*>& accounts) {
        auto* widget = writer->insert(std::make_unique<AgentUsageWidget>(order, true, at(0)));
        widget->setAccounts(accounts);
        writer->save();
        return widget;
    }
    // The host is neither shown nor kept by the fixture: the test owns it and calls show itself
    // where being on screen matters.
    std::unique_ptr<SidebarWidgetsHost> host() {
        auto made = std::make_unique<SidebarWidgetsHost>(persistence);
        made->resize(280, 200);
        return made;
    }
    // Lists the stored kind strings rather than enum values, so a kind the enum can't express
    // still appears.
    static QStringList kinds(const SidebarWidgetsHost& host) {
        QStringList result;
        for (const SidebarWidgetsHost::Page& page : host.pages())
            result << page.kindString;
        return result;
    }
};

} // namespace

TEST_F(SidebarWidgetsHostTest, ShowsNothingWithoutAnEnabledWidget) {
    // Three ways to have nothing to show: a disabled widget, a usage widget whose one account is
    // disabled, and a usage widget with no accounts. The last two are enabled themselves, so the
    // host has to look at their accounts as well.
    addWidget(SidebarWidgetKind::appResources, 0, false);
    auto* off = addAccount({AgentType::codex, QStringLiteral("a"), std::nullopt, false});
    addUsageWidget(1, {off});
    addUsageWidget(2, {});
    auto view = host();
    EXPECT_TRUE(view->pages().isEmpty());
    EXPECT_TRUE(view->isHidden());
    EXPECT_TRUE(view->cards().isEmpty());
    EXPECT_EQ(view->sizeHint().height(), 0);
}

TEST_F(SidebarWidgetsHostTest, PagesByOrderThenNewestFirst) {
    // These two share order 1, so creation time decides: 20 is newer than 10 and puts appResources
    // first. The usage widget is added last but has order 0, so it leads.
    addWidget(SidebarWidgetKind::outageTracked, 1, true, 10);
    addWidget(SidebarWidgetKind::appResources, 1, true, 20);
    auto* on = addAccount({AgentType::codex, QStringLiteral("a")});
    addUsageWidget(0, {on});
    auto view = host();
    EXPECT_EQ(kinds(*view), (QStringList{QStringLiteral("agentUsage"), QStringLiteral("appResources"),
                                         QStringLiteral("outageTracked")}));
    EXPECT_EQ(view->pages().first().accountIDs, QStringList{QStringLiteral("codex/a")});
    ASSERT_TRUE(view->strip());
    EXPECT_TRUE(qobject_cast<SidebarAgentUsageView*>(view->cards()[0]));
    EXPECT_TRUE(qobject_cast<SidebarAppResourcesView*>(view->cards()[1]));
    EXPECT_EQ(qobject_cast<QLabel*>(view->cards()[2])->text(), QStringLiteral("Outage Tracked 🔥"));
}

TEST_F(SidebarWidgetsHostTest, OneCardStandsAloneAndIsCurrent) {
    SidebarWidget* widget = addWidget(SidebarWidgetKind::appResources, 0);
    auto view = host();
    EXPECT_FALSE(view->strip());
    ASSERT_EQ(view->cards().size(), 1);
    // With one card there is no strip and no current page id, yet isCurrentPage answers true for
    // it. Whoever needs to know whether a card is current must ask isCurrentPage, not compare ids
    // with currentPage.
    EXPECT_FALSE(view->currentPage());
    EXPECT_TRUE(view->isCurrentPage(widget->id()));
    EXPECT_TRUE(qobject_cast<SidebarAppResourcesView*>(view->cards()[0])->isCurrentPage());
}

TEST_F(SidebarWidgetsHostTest, TheStripMakesThePageInViewCurrent) {
    SidebarWidget* first = addWidget(SidebarWidgetKind::appResources, 0);
    SidebarWidget* second = addWidget(SidebarWidgetKind::appResources, 1);
    auto view = host();
    view->show();
    ASSERT_TRUE(view->strip());
    // Casts each card without a check, so it may be called only while all cards are resources
    // cards, that is, before the outage widget is added below.
    auto current = [&] {
        QList<bool> flags;
        for (QWidget* card : view->cards())
            flags << qobject_cast<SidebarAppResourcesView*>(card)->isCurrentPage();
        return flags;
    };
    EXPECT_EQ(current(), (QList<bool>{true, false}));
    // A card is as wide as the strip's viewport, so one page fills the view at a time.
    EXPECT_EQ(view->cards()[0]->width(), view->strip()->viewport()->width());

    view->scrollToPage(1);
    EXPECT_EQ(view->currentPage(), second->id());
    EXPECT_EQ(current(), (QList<bool>{false, true}));

    // The current widget goes: the page now in view becomes current.
    addWidget(SidebarWidgetKind::outageTracked, 2);
    writer->object<SidebarWidget>(second->id())->setEnabled(false);
    writer->save();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pages().size() == 2; }, 20000));
    EXPECT_EQ(view->currentPage(), view->pages()[1].id);
    EXPECT_NE(view->currentPage(), first->id());
}

TEST_F(SidebarWidgetsHostTest, AnUnknownKindKeepsAnEmptyPage) {
    addWidget(SidebarWidgetKind::appResources, 0);
    // Stored under a known kind and then renamed in the table with SQL. The host is built only
    // after that, so it reads "calendar" from the start.
    SidebarWidget* odd = addWidget(SidebarWidgetKind::outageTracked, 1);
    // Written by a later version of the app.
    execSql("UPDATE sidebar_widgets SET kind_string = 'calendar' WHERE id = " + std::to_string(odd->rowId()));
    auto view = host();
    EXPECT_EQ(kinds(*view), (QStringList{QStringLiteral("appResources"), QStringLiteral("calendar")}));
    EXPECT_EQ(view->cards()[1]->objectName(), QStringLiteral("sidebar.unknownWidget"));
}

namespace {

using Usage = AppResourceSampler::Usage;

// Readings that advance by a quarter core and a mebibyte each time.
AppResourceSampler steadySampler(std::shared_ptr<int> calls) {
    // The count is shared because the lambda moves into the sampler and from there into the card,
    // while the test goes on reading the same number.
    return AppResourceSampler(
        [calls]() -> std::optional<Usage> {
            // Counting starts at 1, so the first reading holds 101 << 20 bytes, shown as "101 MB".
            // From one reading to the next 250,000,000 is used out of 1,000,000,000 passed, which
            // gives "25%".
            const quint64 n = quint64(++*calls);
            return Usage{n * 250'000'000ull, n * 1'000'000'000ull, (100 + n) << 20};
        },
        1.0);
}

// The card must have a QLabel with this object name.
QString textOf(QWidget& card, const char* name) {
    return card.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

} // namespace

TEST(SidebarAppResources, SamplesOnlyAsTheCurrentPageOnScreen) {
    auto calls = std::make_shared<int>(0);
    QWidget window;
    // The window owns the card and deletes it. The card starts off the current page, so the
    // exposure below must not be enough to make it sample.
    auto* card = new SidebarAppResourcesView(false, steadySampler(calls), &window);
    EXPECT_EQ(textOf(*card, "cpuValue"), QStringLiteral("—"));
    EXPECT_EQ(textOf(*card, "memoryValue"), QStringLiteral("—"));
    EXPECT_FALSE(card->toolTip().isEmpty());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The card looks at the exposure on the next turn of the event loop.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_TRUE(SidebarAppResourcesView::appIsOnScreen());
    EXPECT_FALSE(card->isSampling());
    EXPECT_EQ(*calls, 0);

    // Sampling starts inside this call, so the first memory figure is there at once. A CPU share
    // is a difference between two readings and still shows the dash after one.
    card->setCurrentPage(true);
    ASSERT_TRUE(card->isSampling());
    EXPECT_EQ(textOf(*card, "cpuValue"), QStringLiteral("—"));
    EXPECT_EQ(textOf(*card, "memoryValue"), QStringLiteral("101 MB"));
    // The next tick's reading gives the first share.
    ASSERT_TRUE(QTest::qWaitFor([&] { return textOf(*card, "cpuValue") == QStringLiteral("25%"); }, 20000));

    // Off the page the sampler's clock is stopped: no tick is due, however
    // long the test would wait, and nothing already queued reads again.
    card->setCurrentPage(false);
    EXPECT_FALSE(card->isSampling());
    // Taken after the stop, so any reading made while the queued events run would show as a higher
    // count.
    const int before = *calls;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    EXPECT_FALSE(card->isSampling());
    EXPECT_EQ(*calls, before);

    // Back in view: a new run whose first share is not shown.
    card->setCurrentPage(true);
    EXPECT_EQ(*calls, before + 1);
    EXPECT_TRUE(card->isSampling());

    // The page stays current through hiding and showing, so the card must stop and resume by
    // itself, without another setCurrentPage call.
    window.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !card->isSampling(); }, 20000));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->isSampling(); }, 20000));

    window.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([] { return !SidebarAppResourcesView::appIsOnScreen(); }, 20000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !card->isSampling(); }, 20000));
}

TEST(SidebarUpdaterActivity, ShowsTheLastRunningLabel) {
    UpdaterActivity activity;
    SidebarUpdaterActivityView view(&activity);
    auto* card = view.findChild<QWidget*>(QStringLiteral("sidebar.updaterActivity.card"));
    auto* label = view.findChild<ElidedLabel*>(QStringLiteral("sidebar.updaterActivity.label"));
    EXPECT_FALSE(view.shownLabel());
    EXPECT_TRUE(card->isHidden());
    EXPECT_EQ(view.sizeHint().height(), 0);

    // Two labels run at once and the one begun last is shown. Ending it brings back the earlier
    // one, which was still running.
    activity.begin(QStringLiteral("Syncing octo pull requests…"));
    activity.begin(QStringLiteral("Syncing acme…"));
    EXPECT_EQ(view.shownLabel(), QStringLiteral("Syncing acme…"));
    EXPECT_EQ(label->fullText(), QStringLiteral("Syncing acme…"));
    EXPECT_FALSE(card->isHidden());
    activity.end(QStringLiteral("Syncing acme…"));
    EXPECT_EQ(view.shownLabel(), QStringLiteral("Syncing octo pull requests…"));
    // The same label now runs twice, so one end leaves it showing and the second clears the card.
    // Labels are counted, not merely held as a set.
    activity.begin(QStringLiteral("Syncing octo pull requests…"));
    activity.end(QStringLiteral("Syncing octo pull requests…"));
    EXPECT_EQ(view.shownLabel(), QStringLiteral("Syncing octo pull requests…"));
    activity.end(QStringLiteral("Syncing octo pull requests…"));
    EXPECT_FALSE(view.shownLabel());
    EXPECT_TRUE(card->isHidden());
    EXPECT_EQ(view.sizeHint().height(), 0);
}

TEST(SidebarUpdaterActivity, OnScreenTheCardLeavesWithoutLeavingRoom) {
    UpdaterActivity activity;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Placed in a layout of a shown window, so the view's real height can be watched as well as
    // its size hint.
    auto* view = new SidebarUpdaterActivityView(&activity, &window);
    layout->addWidget(view);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // 300 characters can't fit a window 200 wide, so the label must end in an ellipsis once the
    // card has taken its room.
    activity.begin(QString(300, QLatin1Char('x')));
    auto* label = view->findChild<ElidedLabel*>(QStringLiteral("sidebar.updaterActivity.label"));
    auto* card = view->findChild<QWidget*>(QStringLiteral("sidebar.updaterActivity.card"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return view->height() > 20 && label->text().endsWith(QStringLiteral("…")); }, 20000))
        << view->height() << " " << label->text().toStdString();
    // An activity is ended by its text, so the same string is built again here.
    activity.end(QString(300, QLatin1Char('x')));
    EXPECT_TRUE(QTest::qWaitFor([&] { return card->isHidden(); }, 20000));
    EXPECT_EQ(view->sizeHint().height(), 0);
}
