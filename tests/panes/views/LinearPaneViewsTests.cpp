/*
 * Runs the Linear issue list, its row painting, the pane around it and the team sheet against a
 * store and a server whose answers the tests set through answeredIssues, answeredTeams and
 * failWith. Showing a view or changing a visible view's team starts a sync, and what it stores
 * reaches the row model the tests read back, so answers have to be set before that step. Results
 * that arrive later are awaited with settle, while sorting, searching and selection are checked at
 * once. Painting tests leave the section unshown, so its rows come from the stored issues alone,
 * and they judge a row by its rectangles or by pixels painted into an image.
 */
#include "../LinearPaneFixture.h"
#include "RowPaint.h"

#include "model/Integration.h"
#include "panes/views/LinearContentIssuesSection.h"
#include "panes/views/LinearContentView.h"
#include "panes/views/LinearIssueRowDelegate.h"
#include "panes/views/LinearIssuesFilterView.h"
#include "panes/views/PinViewButton.h"
#include "shell/DetailViewType.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"
#include "shell/views/Typography.h"
#include "shell/views/ViewTask.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

namespace {

using Kind = LinearContentIssuesSection::Kind;

// Adds to the base fixture a window that the views under test share with the test body. The
// resolver is built from the persistence's main context, so the base SetUp has to run first.
// GoogleTest makes a fresh fixture object for each test, so a selection left in the window does
// not reach the next one.
class LinearPaneViews : public LinearPaneFixture {
protected:
    void SetUp() override {
        LinearPaneFixture::SetUp();
        window.setResolver(std::make_shared<ModelContextResolver>(persistence->mainContext()));
    }

    // Returns the display text of the rows in model order, including the caption and any status
    // row. Callers that care only about issues drop the caption with mid(1).
    static QStringList texts(const LiveQueryListModel& model) {
        QStringList result;
        for (const LiveQueryListModel::Row& row : model.rows())
            result << row.values.value(Qt::DisplayRole).toString();
        return result;
    }
    // Finds the status row by its identifier, because its position and presence vary. A missing
    // row gives an empty string, so isEmpty() on the result serves as the test for "no status
    // shown".
    static QString statusText(const LiveQueryListModel& model) {
        const int row = model.rowOfIdentifier(QStringLiteral("linear.status"));
        return row < 0 ? QString() : model.rows()[row].values.value(Qt::DisplayRole).toString();
    }

    WindowState window;
};

} // namespace

TEST_F(LinearPaneViews, AnEmptyStoreShowsLoadingThenNoIssues) {
    LinearContentIssuesSection section(persistence, window, linear);
    // Read before show(), so this is the state the constructor leaves: with nothing stored, a
    // loading row stands under the caption before any answer can have come.
    EXPECT_EQ(texts(section.rows()), (QStringList{"Assigned to me", "Loading issues…"}));
    section.show();
    ASSERT_TRUE(
        settle([&] { return statusText(section.rows()) == QStringLiteral("No issues assigned to you."); }));
    EXPECT_EQ(issueRequests(), 1);

    // Issues a sync stores replace the status row.
    answeredIssues = {issue(1, 2, 5), issue(2, 0, 9)};
    // The section is visible, so changing the team starts a second sync, which picks up the
    // answers set just above. The team has no name here, so the caption falls back to the key.
    section.setTeam(QStringLiteral("ENG"), std::nullopt);
    // Three rows are the caption and two issues; a status row left behind would make four and the
    // wait would fail.
    ASSERT_TRUE(settle([&] { return section.rows().rowCount() == 3; }));
    // Issue 2 comes first although it is answered second: its last argument is 9 against 5, and
    // the default order puts the latest update on top.
    EXPECT_EQ(texts(section.rows()), (QStringList{"Assigned to me in: ENG", "Issue 2", "Issue 1"}));
    EXPECT_EQ(section.rows().rowOfIdentifier(QStringLiteral("linear.status")), -1);
}

TEST_F(LinearPaneViews, ARejectedKeyWithNothingStoredShowsTheClientsText) {
    // Has to be set before show(), which sends the request that this status answers.
    failWith = 401;
    LinearContentIssuesSection section(persistence, window, linear);
    section.show();
    // Waits for any text other than the loading one, so that a wrong message fails in the
    // comparison below with both texts printed instead of as a timeout.
    ASSERT_TRUE(settle([&] { return statusText(section.rows()) != QStringLiteral("Loading issues…"); }));
    const int row = section.rows().rowOfIdentifier(QStringLiteral("linear.status"));
    EXPECT_EQ(section.rows().index(row).data(LinearContentIssuesSection::StatusKindRole).toInt(),
              int(LinearIssuesSectionState::Status::Kind::failure));
    EXPECT_EQ(statusText(section.rows()),
              QStringLiteral("Linear rejected the API key. Check that the key is correct and not revoked."));
    // The rejected request must leave the store as it was, with no issue written.
    EXPECT_EQ(persistence->mainContext().count<LinearIssue>(), 0);
}

// A sync that fails while issues are stored says so at the top, under the
// caption, and the stored issues stay listed below it.
TEST_F(LinearPaneViews, AFailedSyncShowsAtTheTopAboveTheStoredIssues) {
    store({issue(1, 2, 5), issue(2, 0, 9)});
    failWith = 500;
    LinearContentIssuesSection section(persistence, window, linear);
    section.show();
    // With issues stored there is no loading row to begin with, so the first status text to appear
    // is the outcome of the sync.
    ASSERT_TRUE(settle([&] { return !statusText(section.rows()).isEmpty(); }));
    EXPECT_EQ(texts(section.rows()),
              (QStringList{"Assigned to me", "Linear returned HTTP 500.", "Issue 2", "Issue 1"}));
    // Row 0 is the caption, so index 1 is the place directly under it, ahead of the first issue.
    EXPECT_EQ(section.rows().index(1).data(LinearContentIssuesSection::StatusKindRole).toInt(),
              int(LinearIssuesSectionState::Status::Kind::failure));

    // Both the failure and the answer are changed before setTeam, since that call starts the next
    // sync. The answer repeats the stored issues, so the only differences left to see are the
    // caption and the vanished status row.
    failWith.reset();
    answeredIssues = {issue(1, 2, 5), issue(2, 0, 9)};
    section.setTeam(QStringLiteral("ENG"), std::nullopt); // syncs again
    ASSERT_TRUE(settle([&] { return statusText(section.rows()).isEmpty(); }));
    EXPECT_EQ(texts(section.rows()), (QStringList{"Assigned to me in: ENG", "Issue 2", "Issue 1"}));
}

TEST_F(LinearPaneViews, RowsCarryTheirIssueAndFollowTheWindowsDetail) {
    LinearIssuePayload described = issue(1, 3, 5);
    described.projectName = QStringLiteral("Launch");
    described.stateColor = QStringLiteral("#FF8800");
    // The identifiers come back in the order of the payloads: ids[0] is ENG-1 and ids[1] is ENG-2,
    // which the detail checks below depend on.
    const QList<PersistentIdentifier> ids = store({described, issue(2, 0, 1)});
    LinearContentIssuesSection section(persistence, window, linear);
    const LiveQueryListModel& rows = section.rows();
    const QModelIndex first = rows.index(rows.rowOfIdentifier(QStringLiteral("linear.issue.ENG-1")));
    EXPECT_EQ(first.data(LinearContentIssuesSection::ProjectRole).toString(), QStringLiteral("Launch"));
    EXPECT_EQ(first.data(LinearContentIssuesSection::PriorityLabelRole).toString(), QStringLiteral("P3"));
    // The hexadecimal pairs FF, 88 and 00 are 255, 136 and 0.
    EXPECT_EQ(first.data(LinearContentIssuesSection::StateColorRole).value<QColor>(), QColor(255, 136, 0));
    const QModelIndex second = rows.index(rows.rowOfIdentifier(QStringLiteral("linear.issue.ENG-2")));
    // Priority 0 means no priority, so the role gives an invalid QVariant and not a label such as
    // "P0". A missing project is likewise invalid, which lets a reader of the role tell "absent"
    // from "empty".
    EXPECT_FALSE(second.data(LinearContentIssuesSection::PriorityLabelRole).isValid());
    EXPECT_FALSE(second.data(LinearContentIssuesSection::ProjectRole).isValid());
    // The caption can never be selected.
    EXPECT_FALSE(rows.index(0).flags().testFlag(Qt::ItemIsSelectable));

    // Checks both directions of the link: selecting a row sets the window's detail, and then
    // assigning a detail moves the selection back to the first row. The size check of 1 shows that
    // the earlier row was deselected and not merely joined by another.
    section.selectionModel()->setCurrentIndex(second, QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(window.detail(), DetailViewType::linearIssue(ids[1]));
    window.assignDetail(DetailViewType::linearIssue(ids[0]));
    ASSERT_EQ(section.selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(section.selectionModel()->selectedIndexes().constFirst(), first);
}

TEST_F(LinearPaneViews, ASelectedRowOfAFocusedListDrawsItsIconWhite) {
    LinearIssuePayload red = issue(1);
    red.stateColor = QStringLiteral("#ff0000");
    store({red});
    LinearContentIssuesSection section(persistence, window, linear);
    // Index 1 is the issue itself: row 0 is the caption, and with an issue stored and no sync
    // started there is no status row between them.
    const QModelIndex index = section.rows().index(1);
    LinearIssueRowDelegate delegate;

    // Paints the row in the given state and returns how many pixels of the icon area are white and
    // how many are red. The black fill counts as neither, so untouched background cannot affect
    // either number.
    auto iconPixels = [&](QStyle::State state) {
        QStyleOptionViewItem option;
        option.initFrom(&section);
        // Rectangle and state are assigned after initFrom, which fills both from the widget and
        // would overwrite them if it came later.
        option.rect = QRect(0, 0, 360, 60);
        option.state = state;
        QImage image(360, 60, QImage::Format_ARGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        painter.end();
        int white = 0;
        int red = 0;
        // Looks only at columns 8 to 23 of the top 30 lines, 480 pixels around the icon, so that
        // white title text elsewhere in a selected row is not counted. Blended edge pixels fall
        // between the colour limits and count as neither.
        for (int y = 0; y < 30; ++y)
            for (int x = 8; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                white += c.red() > 200 && c.green() > 200 && c.blue() > 200;
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return std::pair{white, red};
    };
    // Selected together with active is how a focused list presents its current row. Without the
    // selected flag, the second call below must give the reverse result: red from the issue's
    // state colour and no white.
    const auto selected = iconPixels(QStyle::State_Enabled | QStyle::State_Selected | QStyle::State_Active);
    EXPECT_GT(selected.first, 0);
    EXPECT_EQ(selected.second, 0);
    const auto plain = iconPixels(QStyle::State_Enabled | QStyle::State_Active);
    EXPECT_EQ(plain.first, 0);
    EXPECT_GT(plain.second, 0);
}

// One description of 9 MB among 50 issues passes the answer limit: the
// list still shows all 50, and says which description it left out.
TEST_F(LinearPaneViews, AnIssueTooLargeToReadCostsOnlyItsDescription) {
    // Issue n gets 100 - n as its last argument, so the values fall from 100 to 51 and no two
    // issues tie. Only number 17 carries the long text, 9 * 1024 * 1024 = 9,437,184 one-byte
    // characters.
    for (int n = 0; n < 50; ++n) {
        LinearIssuePayload payload = issue(n, 0, 100 - n);
        payload.description =
            n == 17 ? QString(9 * 1024 * 1024, QLatin1Char('d')) : QStringLiteral("Details");
        answeredIssues.append(payload);
    }
    LinearContentIssuesSection section(persistence, window, linear);
    section.show();
    // 52 rows are the caption, the status row and 50 issues. Both conditions are awaited together
    // because the list and its message need not appear at the same moment.
    ASSERT_TRUE(
        settle([&] { return !statusText(section.rows()).isEmpty() && section.rows().rowCount() == 52; }));
    EXPECT_EQ(statusText(section.rows()), LinearIssuesSectionState::leftOutText({QStringLiteral("ENG-17")}));
    EXPECT_FALSE(statusText(section.rows()).contains(QStringLiteral("Network error")));
    // The notice about the omitted description is of kind ready, not failure: the sync itself
    // succeeded, and a reader of the role must not present it as an error.
    EXPECT_EQ(section.rows().index(1).data(LinearContentIssuesSection::StatusKindRole).toInt(),
              int(LinearIssuesSectionState::Status::Kind::ready));
    int described = 0;
    // The oversized description has to be absent from the store, not cut short or empty. The other
    // 49 of the 50 must still have theirs, so leaving one out may not cost its neighbours
    // anything.
    for (const LinearIssue* stored : LinearIssue::listed(persistence->mainContext(), linear, std::nullopt)) {
        if (stored->identifier() == QStringLiteral("ENG-17"))
            EXPECT_EQ(stored->descriptionText(), std::nullopt);
        else
            described += stored->descriptionText() == QStringLiteral("Details");
    }
    EXPECT_EQ(described, 49);
}

// A priority's name is shown whole where its badge has room: the badge takes
// the whole pixel the name's advance reaches into.
TEST_F(LinearPaneViews, AShortPriorityNameIsShownWhole) {
    const QStringList names{QStringLiteral("High"), QStringLiteral("Urgent"), QStringLiteral("Medium")};
    QList<LinearIssuePayload> issues;
    for (int i = 0; i < names.size(); ++i) {
        // Names and rows are tied by position: names[i] belongs to issue i + 1, so "High" is on
        // ENG-1 and the lookup below uses the same offset.
        issues << issue(i + 1, i + 1);
        issues.back().priorityLabel = names[i];
    }
    store(issues);
    LinearContentIssuesSection section(persistence, window, linear);
    QStyleOptionViewItem option;
    option.initFrom(&section);
    option.font = section.font();
    option.rect = QRect(0, 0, 400, 60);
    const QFont badgeFont = Typography::sized(option.font, Typography::caption2);
    for (int i = 0; i < names.size(); ++i) {
        const QModelIndex index = section.rows().index(
            section.rows().rowOfIdentifier(QStringLiteral("linear.issue.ENG-%1").arg(i + 1)));
        // The 12 pixels taken off are the part of the badge's width not available to its text. The
        // room is a whole number while the advance is fractional: a name 27.3 pixels wide needs a
        // room of 28, because at 27 it would be elided.
        const int room = LinearIssueRowDelegate::badgeRect(option, index).width() - 12;
        EXPECT_GE(room, QFontMetricsF(badgeFont).horizontalAdvance(names[i])) << i;
        EXPECT_EQ(Typography::elided(badgeFont, names[i], room), names[i]) << i;
    }
}

// A priority named at length (300 characters) is cut within its badge,
// which keeps off the title's rectangle; the row paints only itself.
TEST_F(LinearPaneViews, ALongPriorityNameKeepsOffTheTitle) {
    LinearIssuePayload named = issue(1, 2);
    // "Urgent " has 7 characters, so 43 copies make 301 and left(300) trims the last one. The
    // state name works the same way, from 38 * 8 = 304 characters.
    named.priorityLabel = QStringLiteral("Urgent ").repeated(43).left(300);
    named.stateName = QStringLiteral("Waiting ").repeated(38).left(300);
    // With an empty title, a painted pixel inside the title's rectangle can only come from some
    // other part of the row.
    named.title = QString();
    store({named});
    LinearContentIssuesSection section(persistence, window, linear);
    const QModelIndex index =
        section.rows().index(section.rows().rowOfIdentifier(QStringLiteral("linear.issue.ENG-1")));
    LinearIssueRowDelegate delegate;
    // From a narrow sidebar to a wide one. The title must keep at least a third of the row, which
    // is 80, 120 and 300 pixels for these widths, however long the names beside it are.
    for (const int width : {240, 360, 900}) {
        QStyleOptionViewItem option;
        option.initFrom(&section);
        option.font = section.font();
        option.rect = QRect(0, 0, width, delegate.sizeHint(option, index).height());
        const QRect title = LinearIssueRowDelegate::titleRect(option, index);
        const QRect badge = LinearIssueRowDelegate::badgeRect(option, index);
        EXPECT_FALSE(badge.isEmpty()) << width;
        EXPECT_FALSE(badge.intersects(title)) << width;
        EXPECT_TRUE(option.rect.contains(badge)) << width;
        EXPECT_GE(title.width(), width / 3) << width;
        // Nothing is painted where the title (empty here) would be.
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // The inner block destroys the painter before the pixels are read, so the painting is
            // finished by then.
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
        }
        int inTitle = 0;
        // QRect's bottom() and right() are the last coordinates inside the rectangle, hence the
        // inclusive comparisons: a rectangle at 0 that is 80 wide ends at 79.
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                inTitle += qAlpha(image.pixel(x, y)) != 0;
        EXPECT_EQ(inTitle, 0) << width;
    }
}

// Names with stacked marks (a project, a state, a team's name and key)
// paint only inside their own row, in the issue list and the team sheet.
TEST_F(LinearPaneViews, StackedMarksInNamesStayInTheirRows) {
    const QString marks = RowPaint::stackedMarks();
    LinearIssuePayload marked = issue(1, 2);
    marked.projectName = marks;
    marked.stateName = marks;
    marked.teamName = marks;
    marked.priorityLabel = marks;
    store({marked, issue(2)});
    storeTeam(QStringLiteral("t1"), marks, marks);
    LinearContentIssuesSection section(persistence, window, linear);
    // Puts the marks into the caption too, so row 0 of the loop below is tested along with the
    // issues.
    section.setTeam(QStringLiteral("ENG"), marks);
    for (int row = 0; row < section.rows().rowCount(); ++row)
        EXPECT_EQ(RowPaint::pixelsOutside(section, section.rows().index(row), 360), 0) << row;

    answeredTeams = nlohmann::json::array();
    LinearContentView pane(persistence, window, linear);
    LinearIssuesFilterView* sheet = pane.showFilter();
    // The sheet's rows are awaited first, because the loop after this would pass without checking
    // anything on an empty list.
    ASSERT_TRUE(settle([&] { return sheet->rows().rowCount() > 0; }));
    for (int row = 0; row < sheet->rows().rowCount(); ++row)
        EXPECT_EQ(RowPaint::pixelsOutside(sheet->list(), sheet->rows().index(row), 360), 0) << row;
}

// Marks stacked on the identifier line's letters (a project's name, an
// identifier) leave the row's own title as a plain line leaves it.
TEST_F(LinearPaneViews, StackedMarksInTheIdentifierLineLeaveTheTitleAlone) {
    LinearIssuePayload plain = issue(1);
    plain.projectName = QStringLiteral("row e text");
    LinearIssuePayload marked = issue(2);
    marked.projectName = RowPaint::stackedMarks();
    LinearIssuePayload markedIdentifier = issue(3);
    markedIdentifier.identifier = RowPaint::stackedMarks(60);
    // All three issues share one title, so any difference between the cropped images has to come
    // from the identifier line.
    for (LinearIssuePayload* payload : {&plain, &marked, &markedIdentifier})
        payload->title = QStringLiteral("Same title");
    store({plain, marked, markedIdentifier});
    LinearContentIssuesSection section(persistence, window, linear);
    LinearIssueRowDelegate delegate;
    // Paints the payload's row and returns the columns of the title, from the top of the row down
    // to the title's last line. The crop starts at 0 and not at the title's top, so stray paint
    // above the title in those columns is caught as well. Its height is bottom() + 1 because
    // bottom() is itself a line of the title.
    const auto titlePart = [&](const LinearIssuePayload& payload) {
        const QModelIndex index = section.rows().index(
            section.rows().rowOfIdentifier(QStringLiteral("linear.issue.") + payload.identifier));
        QStyleOptionViewItem option;
        option.initFrom(&section);
        option.font = section.font();
        option.rect = QRect(0, 0, 360, delegate.sizeHint(option, index).height());
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
        }
        const QRect title = LinearIssueRowDelegate::titleRect(option, index);
        return image.copy(title.left(), 0, title.width(), title.bottom() + 1);
    };
    const QImage expected = titlePart(plain);
    // Two null images compare equal, so without this check an empty crop would let the comparisons
    // below pass.
    EXPECT_FALSE(expected.isNull());
    EXPECT_TRUE(titlePart(marked) == expected);
    EXPECT_TRUE(titlePart(markedIdentifier) == expected);
}

TEST_F(LinearPaneViews, SortingSendsNothingAndATeamSyncsOnce) {
    // The sync answers what is stored, so the list keeps both issues.
    answeredIssues = {issue(1, 0, 9), issue(2, 1, 1)};
    store(answeredIssues);
    LinearContentView pane(persistence, window, linear);
    // Every sync of the list is a run of its view task: a run that ended sends nothing more.
    auto* sync = pane.section().findChild<ViewTask*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(sync, nullptr);
    // Waits for an exact number of runs with the last one ended. One run too many makes the wait
    // fail, so the request counts read after it are final.
    const auto synced = [&](int runs) {
        return settle([&] { return sync->runCount() == runs && !sync->isRunning(); });
    };
    pane.show();
    ASSERT_TRUE(synced(1));
    EXPECT_EQ(issueRequests(), 1);
    const LiveQueryListModel& rows = pane.section().rows();
    ASSERT_TRUE(settle([&] { return texts(rows).mid(1) == QStringList{"Issue 1", "Issue 2"}; }));

    auto* sort = pane.findChild<QToolButton*>(QStringLiteral("linear.sort"));
    ASSERT_NE(sort, nullptr);
    QAction* priority = sort->menu()->findChild<QAction*>(QStringLiteral("linear.sort.priority"));
    ASSERT_NE(priority, nullptr);
    priority->trigger();
    EXPECT_TRUE(priority->isChecked());
    // Checked without waiting: sorting reorders the stored rows within the click. Issue 2 has
    // priority 1 and Issue 1 has 0, so 0 sorts after the real priorities although it is the
    // smaller number.
    EXPECT_EQ(texts(rows).mid(1), (QStringList{"Issue 2", "Issue 1"}));
    EXPECT_EQ(sync->runCount(), 1);
    EXPECT_FALSE(sync->isRunning());

    pane.setSelectedTeam(LinearTeamChoice{{}, QStringLiteral("ENG"), QStringLiteral("Engineering")});
    ASSERT_TRUE(synced(2));
    EXPECT_EQ(issueRequests(), 2);
    // Hidden, a new team waits for the pane to show again.
    pane.hide();
    // Three things must hold while the pane is hidden: no new run, none in progress and no
    // request. The show() that follows then accounts for exactly one run, the third.
    pane.setSelectedTeam(std::nullopt);
    EXPECT_EQ(sync->runCount(), 2);
    EXPECT_FALSE(sync->isRunning());
    EXPECT_EQ(issueRequests(), 2);
    pane.show();
    ASSERT_TRUE(synced(3));
    EXPECT_EQ(issueRequests(), 3);
    pane.setSelectedTeam(LinearTeamChoice{{}, QStringLiteral("ENG"), QStringLiteral("Engineering")});
    ASSERT_TRUE(synced(4));
    EXPECT_EQ(issueRequests(), 4);
    // The team now has a name, which the caption prefers to its key.
    EXPECT_EQ(texts(rows).constFirst(), QStringLiteral("Assigned to me in: Engineering"));
    // The pin button pins what the pane shows.
    const auto spec = std::get<PinnedItemSpec::LinearIssues>(
        pane.findChild<PinViewButton*>(QStringLiteral("pane.pin"))->spec().value);
    EXPECT_EQ(spec.integrationID, linear);
    EXPECT_EQ(spec.teamKey, QStringLiteral("ENG"));
    EXPECT_EQ(spec.teamName, QStringLiteral("Engineering"));
    // The order chosen from the menu earlier has survived two team changes and a hide, and it goes
    // into the pin together with the team.
    EXPECT_EQ(spec.sortOrder, LinearIssuesSortOrder::priority);
}

TEST_F(LinearPaneViews, PinningTwiceAddsTwoViewsOnTop) {
    auto context = persistence->makeContext();
    auto* older =
        context->insert(std::make_unique<LinearIssuesPinnedItem>(context->object<LinearIntegration>(linear)));
    context->save();
    // Taken after save() and kept by value, because the item is looked up again below through a
    // different context, where the older pointer would not be the same object.
    const PersistentIdentifier olderID = older->id();

    LinearContentView pane(persistence, window, linear);
    auto* pin = pane.findChild<PinViewButton*>(QStringLiteral("pane.pin"));
    pin->click();
    pin->click();
    ModelContext& main = persistence->mainContext();
    // The pins are saved outside the click handler's immediate effect on the main context, so the
    // test waits for 3 items: the older one and one for each click.
    ASSERT_TRUE(settle([&] { return main.count<PinnedItem>() == 3; }));
    // Sorted by sidebar order, the older item comes last. Two items placed above it move it to
    // position 2, counting from 0, which is what "on top" means here.
    const auto pinned = main.fetch<LinearIssuesPinnedItem>({{}, {}, QStringLiteral("sidebar_order, id")});
    ASSERT_EQ(pinned.size(), 3u);
    EXPECT_EQ(pinned.back()->id(), olderID);
    EXPECT_EQ(pinned.back()->sidebarOrder(), 2);
    for (const LinearIssuesPinnedItem* item : {pinned[0], pinned[1]}) {
        // The pane was given neither a team nor a sort order, so both pins hold no team and the
        // default order.
        EXPECT_EQ(item->teamKey(), std::nullopt);
        EXPECT_EQ(item->teamName(), std::nullopt);
        EXPECT_EQ(item->sortOrder(), LinearIssuesSortOrder::lastUpdated);
    }
}

TEST_F(LinearPaneViews, TheTeamSheetSearchesAndChooses) {
    const PersistentIdentifier eng = storeTeam(QStringLiteral("t1"), QStringLiteral("ENG"),
                                               QStringLiteral("Engineering"), QStringLiteral("#5e6ad2"));
    storeTeam(QStringLiteral("t2"), QStringLiteral("DES"), QStringLiteral("Design"));
    answeredTeams = nlohmann::json::array();
    LinearContentView pane(persistence, window, linear);
    const LinearTeamChoice engineering{eng, QStringLiteral("ENG"), QStringLiteral("Engineering")};
    pane.setSelectedTeam(engineering);

    // Opens the sheet and waits until the latest request is one for teams. It uses EXPECT because
    // GoogleTest's ASSERT macros return without a value, which a lambda returning the sheet does
    // not allow.
    auto open = [&] {
        LinearIssuesFilterView* sheet = pane.showFilter();
        EXPECT_TRUE(settle(
            [&] { return !server.requests().isEmpty() && server.requests().last().body.contains("teams"); }));
        return sheet;
    };
    auto click = [](LinearIssuesFilterView* sheet, const QString& name) {
        sheet->findChild<QPushButton*>(name)->click();
    };
    // Makes the row of the given team key current and selected without activating it, so the
    // choice still depends on which button is clicked next.
    auto selectRow = [](LinearIssuesFilterView* sheet, const QString& key) {
        const int row = sheet->rows().rowOfIdentifier(QStringLiteral("linear.team.") + key);
        sheet->list().selectionModel()->setCurrentIndex(sheet->rows().index(row),
                                                        QItemSelectionModel::ClearAndSelect);
    };

    // Opened on the pane's team; search by key in other letter case; a trailing space narrows.
    LinearIssuesFilterView* sheet = open();
    // Design is listed first although it was stored second, so the sheet orders its teams itself.
    EXPECT_EQ(texts(sheet->rows()), (QStringList{"Design", "Engineering"}));
    ASSERT_EQ(sheet->list().selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(sheet->list().selectionModel()->selectedIndexes().constFirst().data().toString(),
              QStringLiteral("Engineering"));
    auto* search = sheet->findChild<QLineEdit*>(QStringLiteral("linear.teams.search"));
    search->setText(QStringLiteral("eng"));
    EXPECT_EQ(texts(sheet->rows()), QStringList{"Engineering"});
    // The search text is not trimmed: neither "Engineering" nor "ENG" contains "eng" followed by a
    // space, so no row matches, and the placeholder quotes the text with its space.
    search->setText(QStringLiteral("eng "));
    EXPECT_EQ(texts(sheet->rows()), QStringList{});
    // isVisibleTo asks whether the placeholder would show if the sheet did, so the answer does not
    // depend on the sheet being on screen.
    EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("linear.teams.placeholder"))->isVisibleTo(sheet));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("linear.teams.placeholder.title"))->text(),
              QStringLiteral("No Results for “eng ”"));
    search->clear();
    // Done without a click keeps the team.
    click(sheet, QStringLiteral("linear.teams.done"));
    EXPECT_EQ(pane.selectedTeam(), engineering);

    // Cancel after clicking another keeps the first.
    sheet = open();
    selectRow(sheet, QStringLiteral("DES"));
    click(sheet, QStringLiteral("linear.teams.cancel"));
    EXPECT_EQ(pane.selectedTeam(), engineering);

    // Clear chooses none.
    sheet = open();
    click(sheet, QStringLiteral("linear.teams.clear"));
    EXPECT_EQ(pane.selectedTeam(), std::nullopt);
    // The pane's choice has to reach the list too, since the list's state decides its caption and
    // what it asks for.
    EXPECT_EQ(pane.section().state().teamKey(), std::nullopt);

    // Done without a click and without a team leaves none.
    sheet = open();
    click(sheet, QStringLiteral("linear.teams.done"));
    EXPECT_EQ(pane.selectedTeam(), std::nullopt);

    // A double click chooses and closes.
    sheet = open();
    // The sheet is destroyed some time after it closes, and QPointer turns null when that happens.
    // The plain pointer must not be used after that.
    QPointer<LinearIssuesFilterView> watched(sheet);
    const int row = sheet->rows().rowOfIdentifier(QStringLiteral("linear.team.DES"));
    // The row is not selected first, so the team has to come from the index the signal carries.
    // The pane's team is set by the time the signal returns; only the sheet's removal is awaited.
    Q_EMIT sheet->list().doubleClicked(sheet->rows().index(row));
    EXPECT_EQ(pane.selectedTeam()->key, QStringLiteral("DES"));
    EXPECT_TRUE(settle([&] { return watched.isNull(); }));
    EXPECT_EQ(pane.section().state().caption(), QStringLiteral("Assigned to me in: Design"));
}

TEST_F(LinearPaneViews, TheTeamSheetSaysWhyItListsNothing) {
    failWith = 500;
    LinearIssuesFilterView failing(persistence, linear, std::nullopt);
    auto* title = failing.findChild<QLabel*>(QStringLiteral("linear.teams.placeholder.title"));
    auto* text = failing.findChild<QLabel*>(QStringLiteral("linear.teams.placeholder.text"));
    // Read before show(): the sheet starts out as loading, so an empty list is not taken for a
    // finished answer.
    EXPECT_EQ(title->text(), QStringLiteral("Loading teams…"));
    failing.show();
    ASSERT_TRUE(settle([&] { return title->text() != QStringLiteral("Loading teams…"); }));
    EXPECT_EQ(title->text(), QStringLiteral("Couldn’t load teams"));
    EXPECT_EQ(text->text(), QStringLiteral("Linear returned HTTP 500."));
    // A search shows its own placeholder over the failure; clearing it shows the failure again.
    auto* search = failing.findChild<QLineEdit*>(QStringLiteral("linear.teams.search"));
    search->setText(QStringLiteral("x"));
    EXPECT_EQ(title->text(), QStringLiteral("No Results for “x”"));
    search->clear();
    EXPECT_EQ(title->text(), QStringLiteral("Couldn’t load teams"));

    failWith.reset();
    // A second sheet is needed because the first has already had its failed sync. With the failure
    // lifted and no team stored, a successful empty answer must read differently from an error.
    LinearIssuesFilterView empty(persistence, linear, std::nullopt);
    auto* emptyTitle = empty.findChild<QLabel*>(QStringLiteral("linear.teams.placeholder.title"));
    empty.show();
    ASSERT_TRUE(settle([&] { return emptyTitle->text() != QStringLiteral("Loading teams…"); }));
    EXPECT_EQ(emptyTitle->text(), QStringLiteral("No teams"));

    // Teams from the sync show as soon as they are stored.
    answeredTeams =
        nlohmann::json::array({{{"id", "t9"}, {"key", "OPS"}, {"name", "Operations"}, {"color", "#00ff00"}}});
    LinearIssuesFilterView synced(persistence, linear, std::nullopt);
    synced.show();
    // The single row is the team from the answer just set; nothing was stored beforehand, so it
    // can only have come through the sync. Its "#00ff00" becomes QColor(0, 255, 0), and with a row
    // to show the placeholder must be hidden.
    ASSERT_TRUE(settle([&] { return synced.rows().rowCount() == 1; }));
    EXPECT_EQ(synced.rows().index(0).data(LinearIssuesFilterView::ColorRole).value<QColor>(),
              QColor(0, 255, 0));
    EXPECT_FALSE(
        synced.findChild<QWidget*>(QStringLiteral("linear.teams.placeholder"))->isVisibleTo(&synced));
}
