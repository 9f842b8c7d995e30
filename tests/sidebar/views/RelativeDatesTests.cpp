// Relative dates on screen come from one clock and stay true: a label and a
// list row showing one date read alike, and turn when the clock passes the
// unit's boundary, not when they were built.

#include "../SidebarFixture.h"

#include "shell/views/LiveQueryListModel.h"
#include "shell/views/RelativeDateLabel.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/ProjectContentView.h"
#include "support/RelativeDateClock.h"

#include <QTest>

namespace {

class RelativeDatesTest : public SidebarFixture {
protected:
    void SetUp() override {
        SidebarFixture::SetUp();
        clock.setNowSource([this] { return now; });
        clock.tick(); // forget what earlier tests asked for
    }
    void TearDown() override { clock.setNowSource({}); }

    RelativeDateClock& clock = RelativeDateClock::shared();
    QDateTime now;
};

TEST_F(RelativeDatesTest, ALabelAndAListRowAgreeAndTurnAtTheUnitBoundary) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime created = addConversation(project)->createdAt();
    now = created.addSecs(59);

    ProjectContentView page(persistence, runs, window, project->id());
    page.resize(300, 300);
    page.show();
    RelativeDateLabel label;
    label.setDate(created);
    label.show();
    auto* list = page.findChild<ConversationListView*>();
    auto subtitle = [&] { return list->rows().index(0).data(ConversationListView::SubtitleRole).toString(); };

    EXPECT_EQ(label.text(), QStringLiteral("now"));
    EXPECT_EQ(subtitle(), label.text());
    // Both wait for the minute, not longer and not sooner.
    EXPECT_EQ(clock.nextTick(), created.addSecs(60));

    const struct {
        qint64 seconds;
        const char* reads;
    } steps[] = {{60, "1 minute ago"}, {119, "1 minute ago"}, {120, "2 minutes ago"}, {3600, "1 hour ago"}};
    for (const auto& step : steps) {
        now = created.addSecs(step.seconds);
        clock.tick();
        EXPECT_EQ(label.text(), QLatin1String(step.reads)) << step.seconds;
        EXPECT_EQ(subtitle(), label.text()) << step.seconds;
    }
    EXPECT_EQ(clock.nextTick(), created.addSecs(7200));

    // Hidden, they ask the clock for nothing, and read true again once shown.
    page.hide();
    label.hide();
    clock.tick();
    EXPECT_EQ(clock.nextTick(), std::nullopt);
    now = created.addSecs(7200);
    label.show();
    EXPECT_EQ(label.text(), QStringLiteral("2 hours ago"));
    EXPECT_EQ(clock.nextTick(), created.addSecs(3 * 3600));
}

} // namespace
