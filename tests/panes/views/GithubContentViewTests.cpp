/*
 * Drives the pull request pane and its list section as real widgets, and checks both what their
 * models report and what they draw. A test usually fills the cache or the served pages first, then
 * builds a view with pane() or section() and shows it, because showing is what starts the paging.
 * From there until() waits for a condition, often idle(), before rows, state and the number of
 * search requests are compared. Server behaviour such as failWith and delayMs lives in the
 * fixture, so a test can change it between two steps.
 */
#include "../GithubPaneFixture.h"

#include "panes/GithubContentFilterSheet.h"
#include "panes/views/GithubContentFilterView.h"
#include "panes/views/GithubContentPullsSection.h"
#include "panes/views/GithubContentView.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"
#include "shell/views/ViewTask.h"
#include "support/TextTrim.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include "RowPaint.h"

#include <SQLiteCpp/Database.h>

using Status = GithubContentPullsState::Status;
using Section = GithubContentPullsSection;

namespace {

class GithubContentViewTest : public GithubPaneFixture {
protected:
    void SetUp() override {
        GithubPaneFixture::SetUp();
        // Set before a test body runs, because pane() and section() both hand this window to the
        // view they build.
        window.setResolver(std::make_shared<ModelContextResolver>(persistence->mainContext()));
    }
    // The whole pane, with content picker, filter button and section. It comes back hidden, so a
    // test can look at it before anything has been requested.
    std::unique_ptr<GithubContentView> pane() {
        std::unique_ptr<GithubContentView> view(GithubContentView::make(persistence, window, account));
        view->resize(360, 400);
        return view;
    }
    // The list alone, for tests that need no picker or filter button. The size is a parameter
    // because the visible height matters to a test that scrolls to the end of the list to get the
    // next page.
    std::unique_ptr<Section> section(GithubContentFilter filter = {}, QSize size = {360, 400}) {
        std::unique_ptr<Section> view(Section::make(persistence, window, account, std::move(filter)));
        view->resize(size);
        return view;
    }
    // True once nothing is left to wait for. The status alone is not enough: a retry over cached
    // rows stays "ready" while its task runs, and the rows follow the state through a scheduled
    // refetch, so they can lag behind a status that has already settled.
    static bool idle(const Section& view) {
        return !view.task().isRunning() && view.state().status().kind != Status::Kind::loadingMore &&
               view.state().status().kind != Status::Kind::loading && !view.rows().isRefetchScheduled();
    }
    // Gives -1 when no row has the identifier, which the tests use to show that a row is gone.
    static int rowOf(const Section& view, const QString& identifier) {
        return view.rows().rowOfIdentifier(identifier);
    }

    // Views are locals of a test body, so they are destroyed before this window goes with the
    // fixture.
    WindowState window;
};

TEST_F(GithubContentViewTest, TheContentChoiceIsKeptOnTheAccount) {
    auto first = pane();
    EXPECT_EQ(first->content(), GithubIntegrationSelectedContent::pulls);
    auto* picker = first->findChild<QComboBox*>(QStringLiteral("github.content"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->itemText(0), QStringLiteral(" Pull Requests "));
    EXPECT_EQ(picker->itemText(1), QStringLiteral(" Issues "));
    first->show();
    // Setting the index from code does not emit activated(), which Qt keeps for a choice made by
    // the user, so the signal is emitted by hand on the next line.
    picker->setCurrentIndex(1);
    Q_EMIT picker->activated(1);
    // Issues have no filter and no pull request section: both are hidden and an empty list takes
    // their place.
    EXPECT_FALSE(first->findChild<QToolButton*>(QStringLiteral("github.filter"))->isVisible());
    EXPECT_FALSE(first->section().isVisible());
    EXPECT_TRUE(first->findChild<QListView*>(QStringLiteral("github.emptyList"))->isVisible());

    // Read through a context of its own, and then by a second pane, so a choice held only in the
    // first pane's memory would not pass.
    auto check = persistence->makeContext();
    EXPECT_EQ(check->object<GithubIntegration>(account)->lastSelectedContent(), QStringLiteral("issues"));
    EXPECT_EQ(pane()->content(), GithubIntegrationSelectedContent::issues);
}

TEST_F(GithubContentViewTest, AnUnknownStoredChoiceOpensOnPullRequests) {
    {
        // Plain SQL puts in a value that the pane itself has no choice for. The block closes this
        // connection before the pane reads the store.
        SQLite::Database db(dir.filePath(QStringLiteral("default.store")).toStdString(),
                            SQLite::OPEN_READWRITE);
        db.exec("UPDATE integrations SET last_selected_content = 'bogus'");
    }
    // Drops what the main context has already loaded; otherwise the account could still carry the
    // choice it had before the update.
    persistence->mainContext().reset();
    auto view = pane();
    EXPECT_EQ(view->content(), GithubIntegrationSelectedContent::pulls);
}

TEST_F(GithubContentViewTest, TheFilterButtonShowsWhetherTheFilterIsTheDefault) {
    auto view = pane();
    auto* button = view->findChild<QToolButton*>(QStringLiteral("github.filter"));
    EXPECT_EQ(button->property("symbol"), QStringLiteral("line.3.horizontal.decrease"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Filter"));
    GithubContentFilter filter;
    // One field away from the default is enough to switch the button to its filled symbol.
    filter.draft = GithubFilterDraft::hideDrafts;
    view->setFilter(filter);
    EXPECT_EQ(button->property("symbol"), QStringLiteral("line.3.horizontal.decrease.circle.fill"));
    // The pane passes its filter on to the section, so the list and the button cannot disagree
    // about it.
    EXPECT_EQ(view->section().state().filter(), filter);
    view->setFilter({});
    EXPECT_EQ(button->property("symbol"), QStringLiteral("line.3.horizontal.decrease"));
}

TEST_F(GithubContentViewTest, PagesLoadOnShowAndAtTheEndOfTheList) {
    // Four pages with 95 pulls in all. The last one is short and ends the paging.
    servePages({30, 30, 30, 5});
    auto view = section({}, {360, 300});
    EXPECT_EQ(server.requests().size(), 0); // nothing before it shows
    view->show();
    // Waiting for idle() as well as for the third request lets a fourth one, started by mistake,
    // show up in the count below.
    until([&] { return searchRequests() >= 3 && idle(*view); });
    EXPECT_EQ(searchRequests(), 3);
    // The summary row, three pages of 30 pulls and the "load more" row make 92 rows, which puts
    // "load more" at index 91.
    EXPECT_EQ(view->rows().rowCount(), 1 + 90 + 1);
    EXPECT_EQ(view->rows().index(0).data(Qt::DisplayRole), GithubContentFilter().summary());
    const int more = rowOf(*view, QStringLiteral("github.pulls.loadMore"));
    ASSERT_EQ(more, 91);
    EXPECT_EQ(view->rows().index(more).data(Section::StatusKindRole).toInt(), int(Status::Kind::ready));

    // Reaching the thin line loads the fourth page; then the row is gone.
    view->scrollToBottom();
    until([&] { return searchRequests() >= 4 && idle(*view); });
    EXPECT_EQ(searchRequests(), 4);
    EXPECT_EQ(rowOf(*view, QStringLiteral("github.pulls.loadMore")), -1);
    EXPECT_EQ(view->rows().rowCount(), 1 + 95);

    // Shown again with the same filter: the run that showing starts ends without a request.
    const int runs = view->task().runCount();
    view->hide();
    view->show();
    ASSERT_TRUE(until([&] { return view->task().runCount() > runs && idle(*view); }));
    EXPECT_EQ(searchRequests(), 4);
}

TEST_F(GithubContentViewTest, HiddenDuringAPageAndShownAgainItKeepsPaging) {
    servePages({30, 30, 30, 5});
    // Slows the answers down so that the list can be hidden while its second page is still on the
    // way.
    delayMs = 200;
    auto view = section({}, {360, 300});
    view->show();
    until([&] { return view->state().status().kind == Status::Kind::loadingMore; });
    // Hiding does not throw the running page away: it still arrives and the status settles at
    // "ready", but no third page is asked for, so the count stays at two.
    view->hide();
    until([&] { return view->state().status().kind == Status::Kind::ready; });
    EXPECT_EQ(searchRequests(), 2);
    const int runs = view->task().runCount();
    view->show();
    ASSERT_TRUE(until([&] { return view->task().runCount() > runs && idle(*view); }));
    EXPECT_EQ(view->state().status(), Status{Status::Kind::ready});
    // The cursor that came with the second page is kept. Showing the list again neither starts
    // over nor skips ahead, and the third page below moves it on to "c3".
    EXPECT_EQ(view->state().nextCursor(), QStringLiteral("c2"));
    // Nothing shows "Loading…" for good, and the end of the list pages on.
    view->scrollToBottom();
    until([&] { return searchRequests() >= 3 && idle(*view); });
    EXPECT_EQ(view->state().nextCursor(), QStringLiteral("c3"));
}

// A failed page (a time-out, a refused answer) says so at the top of the
// list, under the summary, also while cached rows stay listed below it; a
// click on it retries.
TEST_F(GithubContentViewTest, AFailedPageShowsAtTheTopAboveTheCachedRowsAndAClickRetries) {
    // Two cached pulls, so that the failure has rows to appear above.
    cache(pulls(1, 2), QDateTime::currentDateTimeUtc());
    failWith = 500;
    servePages({2});
    auto view = section();
    view->show();
    until([&] { return view->state().status().kind == Status::Kind::failure; });
    // A second wait, because the status turns to failure before the refetch has put the row for it
    // into the list.
    ASSERT_TRUE(until([&] { return rowOf(*view, QStringLiteral("github.pulls.failure")) >= 0; }));
    const int row = rowOf(*view, QStringLiteral("github.pulls.failure"));
    EXPECT_EQ(row, 1);
    EXPECT_EQ(view->rows().index(row).data(Qt::DisplayRole).toString(), view->state().status().message);
    EXPECT_FALSE(view->rows().index(row).data(Qt::DisplayRole).toString().isEmpty());
    // The row is there to be clicked, not selected, so the click below can only mean a retry.
    EXPECT_FALSE(view->rows().index(row).flags() & Qt::ItemIsSelectable);
    // Summary, failure and the two cached pulls. The failure takes the place of "load more", so
    // the two are not listed together.
    EXPECT_EQ(view->rows().rowCount(), 1 + 1 + 2);
    EXPECT_EQ(rowOf(*view, QStringLiteral("github.pulls.loadMore")), -1);
    EXPECT_TRUE(view->visualRect(view->rows().index(row)).intersects(view->viewport()->rect()));

    // The server has to answer properly before the click, as the retry starts from it.
    failWith = 0;
    const int before = searchRequests();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->rows().index(row)).center());
    // A retry over cached rows keeps the status "ready" while it runs.
    ASSERT_TRUE(until([&] {
        return searchRequests() > before && rowOf(*view, QStringLiteral("github.pulls.failure")) < 0 &&
               idle(*view);
    }));
    EXPECT_EQ(searchRequests(), before + 1); // the one retry
    EXPECT_EQ(view->rows().rowCount(), 1 + 2);
}

TEST_F(GithubContentViewTest, RowsShowChecksAndRepositoriesAndAClickSelectsThePull) {
    // Numbers 1 to 3 spread over two repositories in turn: #1 and #3 are in octo/repo0, #2 is in
    // octo/repo1.
    QList<Pull> list = pulls(1, 3, 2);
    list[0].checkState = QStringLiteral("ERROR");
    list[1].checkState = QStringLiteral("EXPECTED");
    // The rows under test come from this cache; the served page is empty.
    cache(list, QDateTime::currentDateTimeUtc());
    servePages({0});
    auto view = section();
    view->show();
    until([&] { return idle(*view); });
    const int error = rowOf(*view, QStringLiteral("github.pull.octo/repo0#1"));
    const int expected = rowOf(*view, QStringLiteral("github.pull.octo/repo1#2"));
    const int none = rowOf(*view, QStringLiteral("github.pull.octo/repo0#3"));
    ASSERT_GE(error, 0);
    EXPECT_EQ(view->rows().index(error).data(Section::CheckSymbolRole), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(view->rows().index(error).data(Qt::ToolTipRole), QStringLiteral("Checks failed"));
    EXPECT_EQ(view->rows().index(expected).data(Qt::ToolTipRole), QStringLiteral("Checks pending"));
    // The third pull has no check state, so its role holds no value at all rather than an empty
    // name.
    EXPECT_FALSE(view->rows().index(none).data(Section::CheckSymbolRole).isValid());
    EXPECT_EQ(view->rows().index(error).data(Section::RepositoryRole), QStringLiteral("octo/repo0"));
    EXPECT_EQ(view->rows().index(error).data(Section::NumberRole), QStringLiteral("#1"));

    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(view->rows().index(none)).center());
    // A click on a pull's row reaches the window, which then has a detail to show.
    ASSERT_TRUE(window.detail().has_value());
    EXPECT_EQ(window.detail()->kind(), DetailViewType::Kind::githubPull);

    // One repository in the filter: the rows name none.
    GithubContentFilter one;
    one.repositoryFullNames = {QStringLiteral("octo/repo0")};
    // Widened to anyone, as the filter sheet also does when a repository is picked.
    one.involvement = GithubFilterInvolvement::anyone;
    view->setFilter(one);
    // Looked up right after setFilter() without waiting, so the rows have to follow the new filter
    // at once.
    const int only = rowOf(*view, QStringLiteral("github.pull.octo/repo0#1"));
    ASSERT_GE(only, 0);
    EXPECT_EQ(view->rows().index(only).data(Section::RepositoryRole), QString());
}

// Rows with and without a check state start their titles at the same place,
// so the titles line up down the list.
TEST_F(GithubContentViewTest, TitlesLineUpWhetherOrNotARowHasAChecksIcon) {
    QList<Pull> list = pulls(1, 3);
    // The first and third rows get an icon and the second gets none, so a title that moved with
    // the icon would differ between neighbours.
    list[0].checkState = QStringLiteral("SUCCESS");
    list[2].checkState = QStringLiteral("FAILURE");
    cache(list, QDateTime::currentDateTimeUtc());
    auto view = section();
    // Where a row's title begins: its leftmost dark pixel (the icons are
    // coloured, the title is drawn black on white).
    const auto titleStart = [&](int number) {
        const QModelIndex index =
            view->rows().index(rowOf(*view, QStringLiteral("github.pull.octo/repo0#%1").arg(number)));
        QStyleOptionViewItem option;
        option.initFrom(view.get());
        // Enabled and nothing else: a selected or focused row could bring other colours into the
        // pixel test.
        option.state = QStyle::State_Enabled;
        option.palette.setColor(QPalette::Text, Qt::black);
        option.rect = QRect(QPoint(0, 0), view->itemDelegate()->sizeHint(option, index));
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        view->itemDelegate()->paint(&painter, option, index);
        // The painter has to let go of the image before its pixels are read.
        painter.end();
        // Columns are the outer loop, so the first hit is the smallest x on any line of the row.
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y) {
                const QColor c = image.pixelColor(x, y);
                // All three channels must be dark. This leaves out the coloured icons and the pale
                // edges of smoothed letters.
                if (c.red() < 90 && c.green() < 90 && c.blue() < 90)
                    return x;
            }
        return -1;
    };
    const int withIcon = titleStart(1);
    // Also rules out -1, so the two comparisons below cannot pass merely because no title was
    // found.
    EXPECT_GT(withIcon, 20); // after the icon's column
    EXPECT_EQ(titleStart(2), withIcon);
    EXPECT_EQ(titleStart(3), withIcon);
}

TEST_F(GithubContentViewTest, TheSheetAppliesOnDoneOrPinAndNotOnCancel) {
    repositories = {{"octo/hello"}};
    auto view = pane();
    view->show();
    view->showFilter();
    GithubContentFilterView* sheet = view->filterSheet();
    ASSERT_TRUE(sheet);
    // The sheet opens before its repositories have arrived, and there is no row to click until
    // they have.
    until([&] { return !sheet->sheet().cachedRepositories().isEmpty(); });
    ASSERT_EQ(sheet->list().model()->rowCount(), 1);
    QTest::mouseClick(sheet->list().viewport(), Qt::LeftButton, {},
                      sheet->list().visualRect(sheet->list().model()->index(0, 0)).center());
    // The click changes the sheet's pending filter; the pane takes it over when Done is clicked.
    EXPECT_EQ(sheet->sheet().pending().repositoryFullNames, QSet<QString>{"octo/hello"});
    EXPECT_TRUE(sheet->list().selectionModel()->isSelected(sheet->list().model()->index(0, 0)));
    // The Scope chip now reads "Anyone".
    sheet->findChild<QAbstractButton*>(QStringLiteral("github.filter.chip.involvement"))->click();
    // A click on a chip picks which facet the sheet lists.
    EXPECT_EQ(sheet->sheet().facet(), GithubFilterFacet::involvement);

    sheet->findChild<QToolButton*>(QStringLiteral("github.filter.done"))->click();
    EXPECT_EQ(view->filter().repositoryFullNames, QSet<QString>{"octo/hello"});
    // Nobody chose this value directly: picking a repository moved the scope to "Anyone", and Done
    // carried both to the pane.
    EXPECT_EQ(view->filter().involvement, GithubFilterInvolvement::anyone);

    // Cancel after Reset leaves the pane's filter as it was.
    view->showFilter();
    until([&] { return view->filterSheet() != nullptr; });
    // Reset works on the pending filter alone, which is why Cancel can still discard it.
    view->filterSheet()->findChild<QPushButton*>(QStringLiteral("github.filter.reset"))->click();
    view->filterSheet()->findChild<QPushButton*>(QStringLiteral("github.filter.cancel"))->click();
    EXPECT_EQ(view->filter().repositoryFullNames, QSet<QString>{"octo/hello"});

    // Pin applies the sheet's filter and pins it.
    view->showFilter();
    view->filterSheet()->findChild<QPushButton*>(QStringLiteral("github.filter.reset"))->click();
    view->filterSheet()->findChild<QAction*>(QStringLiteral("github.filter.pin"))->trigger();
    EXPECT_EQ(view->filter(), GithubContentFilter());
    auto context = persistence->makeContext();
    // Counted by the base type first, so a pin of another kind would be noticed too; the fetch
    // below then asks for the exact type.
    until([&] { return context->count<PinnedItem>() == 1; });
    ASSERT_EQ(context->fetch<GithubPullRequestsPinnedItem>().size(), 1u);
    EXPECT_EQ(context->fetch<GithubPullRequestsPinnedItem>().front()->filter(), GithubContentFilter());
}

} // namespace

// A store an older version filled with a 50 MB title opens the pane, its row
// laid out from the title as cut when read; a search answer with such a
// title is refused with a sentence at the top, and the rows stay.
// A title of stacked marks is drawn within its row.
TEST_F(GithubContentViewTest, RowsPaintWithinTheirRows) {
    QList<Pull> list = pulls(1, 2);
    list[0].title = RowPaint::stackedMarks();
    cache(list, QDateTime::currentDateTimeUtc());
    auto view = section();
    const int row = rowOf(*view, QStringLiteral("github.pull.octo/repo0#1"));
    ASSERT_GE(row, 0);
    // Measured at 360, the width section() gives the view.
    EXPECT_EQ(RowPaint::pixelsOutside(*view, view->rows().index(row), 360), 0);
}

// A title of stacked marks stays on its own line: what the row draws under
// the title ("#3  org/repo") is the same as under a plain title.
TEST_F(GithubContentViewTest, ATitleOfStackedMarksLeavesItsNumberLineAlone) {
    auto view = section();
    // A model of its own lets both titles go through the same delegate with the same number and
    // repository, so that the title is the one difference.
    QStandardItemModel model;
    const auto below = [&](const QString& title) {
        auto* item = new QStandardItem;
        item->setData(int(Section::Kind::pull), Section::KindRole);
        item->setData(title, Qt::DisplayRole);
        item->setData(QStringLiteral("#3"), Section::NumberRole);
        item->setData(QStringLiteral("org/repo"), Section::RepositoryRole);
        model.appendRow(item);
        const QModelIndex index = item->index();
        QStyleOptionViewItem option;
        option.initFrom(view.get());
        option.font = view->font();
        // The height comes from the delegate's own hint for this title, so a title that made its
        // row taller would give an image of another size.
        option.rect = QRect(QPoint(0, 0), view->itemDelegate()->sizeHint(option, index));
        // The width is fixed after the hint, otherwise the images could differ in width merely
        // because the titles do.
        option.rect.setWidth(360);
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // Left transparent, so a mark hanging down from the title shows as a changed pixel.
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            view->itemDelegate()->paint(&painter, option, index);
        }
        // Under the one line the title takes.
        const int titleBottom = 5 + QFontMetrics(option.font).lineSpacing();
        return image.copy(0, titleBottom, image.width(), image.height() - titleBottom);
    };
    const QImage plain = below(QStringLiteral("row e text"));
    const QImage marked = below(RowPaint::stackedMarks());
    // Sizes first, so that a difference in row height is reported as such and not just as unequal
    // pictures.
    EXPECT_EQ(plain.size(), marked.size());
    EXPECT_TRUE(plain == marked);
}

TEST_F(GithubContentViewTest, AFiftyMegabyteTitleNeitherFreezesThePaneNorHidesItsRows) {
    // The rows must be in the store before the SQL below can give one of them its long title.
    cache(pulls(1, 2), QDateTime::currentDateTimeUtc());
    {
        SQLite::Database db(dir.filePath(QStringLiteral("default.store")).toStdString(),
                            SQLite::OPEN_READWRITE);
        // SQLite builds the title itself: 52428800 is 50 times 1024 times 1024 characters, so the
        // statement stays short.
        db.exec("UPDATE github_pull_requests SET title = printf('%.*c', 52428800, 'x') WHERE number = 1");
    }
    servePages({2});
    // Changed after servePages(), which is what fills the pages. This title makes the answer too
    // large, while the one above tests reading from the store.
    pages[0][0].title = QString(52428800, QLatin1Char('y'));
    auto view = section();
    view->show();
    until([&] { return view->state().status().kind == Status::Kind::failure; });
    // The summary, the two cached pulls and the failure.
    EXPECT_EQ(view->rows().rowCount(), 1 + 2 + 1);
    const QModelIndex first = view->rows().index(rowOf(*view, QStringLiteral("github.pull.octo/repo0#1")));
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QString(TextTrim::rowTextLimit, QLatin1Char('x')));
    QStyleOptionViewItem option;
    option.initFrom(view.get());
    const QSize size = view->itemDelegate()->sizeHint(option, first);
    // Two lines of text with 5 above and below, plus 40 to spare. A row laid out from the whole
    // title would be far taller.
    EXPECT_LE(size.height(), 5 + 2 * QFontMetrics(option.font).lineSpacing() + 5 + 40);
    const QModelIndex failure = view->rows().index(rowOf(*view, QStringLiteral("github.pulls.failure")));
    EXPECT_EQ(failure.row(), 1);
    EXPECT_TRUE(failure.data(Qt::DisplayRole).toString().contains(QStringLiteral("larger than 8 MB")))
        << failure.data(Qt::DisplayRole).toString().toStdString();
}
