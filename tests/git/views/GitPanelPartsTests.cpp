/*
 * Exercises the widgets of the git panel one at a time: the diff view, the branch list, the footer
 * with its tab chips, the overlay that holds a panel, and the toolbar item. The diff tests feed
 * hand-built changes to the view and read them back through its row model or through children
 * found by object name. Tests on GitViewsFixture use a real repository and share its store,
 * windowState and config, so the overlay and the toolbar item react to state set elsewhere. Store
 * results and transitions arrive through the event loop, so these tests wait for them before
 * checking.
 */
#include "GitViewsFixture.h"

#include "RowPaint.h"
#include "git/views/GitBranchList.h"
#include "git/views/GitChangesDiffView.h"
#include "git/views/GitChangesOverlay.h"
#include "git/views/GitChangesPanel.h"
#include "git/views/GitChangesToolbarItem.h"
#include "git/views/GitDiffRowModel.h"
#include "git/views/GitPanelFooter.h"
#include "support/DisplayBudget.h"
#include "support/FontCoverage.h"

#include <QLabel>
#include <QListView>
#include <QShortcut>
#include <QSignalSpy>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace {

// The two numbers follow the kind: a context line has both, a deletion only the old one, an
// addition only the new one. The callers keep to this, since the rows print whatever numbers are
// given.
GitDiffLine line(qint64 index, GitDiffLine::Kind kind, std::optional<qint64> oldNumber,
                 std::optional<qint64> newNumber, const QString& content) {
    return GitDiffLine{index, kind, oldNumber, newNumber, content};
}

// Builds one side, staged or not, of a change to a.txt. The counts are given apart from the hunks
// and need not agree with them; tests set the binary flag, limit, status or old path on the result
// where they need it.
GitFileChange change(bool staged, qint64 insertions, qint64 deletions, QList<GitDiffHunk> hunks = {}) {
    GitFileChange result;
    result.path = QStringLiteral("a.txt");
    result.staged = staged;
    result.insertions = insertions;
    result.deletions = deletions;
    result.hunks = std::move(hunks);
    return result;
}

QStringList rowTexts(const GitDiffRowModel& rows) {
    QStringList texts;
    for (int i = 0; i < rows.rowCount(); ++i) {
        const QModelIndex index = rows.index(i);
        texts << index.data(GitDiffRowModel::OldNumberRole).toString() + QLatin1Char('|') +
                     index.data(GitDiffRowModel::NewNumberRole).toString() + QLatin1Char('|') +
                     index.data(GitDiffRowModel::PrefixRole).toString() + index.data().toString();
    }
    return texts;
}

TEST(GitChangesDiffViewTest, SectionsLinesAndTotals) {
    GitChangesDiffView view;
    view.resize(600, 400);
    // The view is not shown, so isVisible would be false for all its children; isHidden tells
    // whether the widget itself was hidden.
    EXPECT_FALSE(view.findChild<QWidget*>(QStringLiteral("gitDiffEmptyState"))->isHidden());

    // One line of each kind. The context line has empty content, yet its row still ends in two
    // spaces, from prefix and text together.
    GitDiffHunk hunk{0,
                     QStringLiteral("@@ -1,2 +1,2 @@"),
                     {line(0, GitDiffLine::Kind::context, 1, 1, QString()),
                      line(1, GitDiffLine::Kind::deletion, 2, std::nullopt, QStringLiteral("old")),
                      line(2, GitDiffLine::Kind::addition, std::nullopt, 2, QStringLiteral("new"))}};
    // A binary side with a count, so that both sides add to the totals: 2 + 3 = 5 insertions and 0
    // + 1 = 1 deletion.
    GitFileChange staged = change(true, 2, 0);
    staged.isBinary = true;
    GitFileEntry entry{QStringLiteral("a.txt"), staged, change(false, 3, 1, {hunk})};
    view.setEntry(entry);
    // Unstaged comes first although the entry holds the staged side first, and an empty row parts
    // the two sections. The binary side has a single note where its hunks would be. The minus sign
    // is U+2212, not a hyphen.
    EXPECT_EQ(rowTexts(*view.rows()),
              (QStringList{"||Unstaged", "||@@ -1,2 +1,2 @@", "1|1|  ", "2||\u2212old", "|2|+new", "||",
                           "||Staged", "||Binary file"}));
    // Header totals are the sums of both sides; a zero count shows nothing.
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("gitDiffInsertions"))->text(), QStringLiteral("+5"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("gitDiffDeletions"))->text(), QStringLiteral("\u22121"));
    // With one side only there is no other section and no parting row, and a side without hunks is
    // its heading alone.
    view.setEntry(GitFileEntry{QStringLiteral("a.txt"), change(true, 0, 0), std::nullopt});
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("gitDiffInsertions"))->isHidden());
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("gitDiffDeletions"))->isHidden());
    EXPECT_EQ(rowTexts(*view.rows()), QStringList{"||Staged"});

    // A rename shows old → new; a long path loses its start, not the file name.
    GitFileChange renamed = change(true, 0, 0);
    // The file name alone is short, while the whole path is far wider than the 150 pixels given to
    // the label below.
    renamed.path = QStringLiteral("very/long/folder/name/that/goes/on/and/on/new-name.txt");
    renamed.oldPath = QStringLiteral("old.txt");
    renamed.status = GitFileStatus::renamed;
    view.setEntry(GitFileEntry{renamed.path, renamed, std::nullopt});
    auto* path = view.findChild<QLabel*>(QStringLiteral("gitDiffPath"));
    // The tooltip keeps the full old and new paths, whatever the label has to cut.
    EXPECT_EQ(path->toolTip(), QStringLiteral("old.txt \u2192 ") + renamed.path);
    path->resize(150, path->height());
    EXPECT_TRUE(path->text().endsWith(QStringLiteral("new-name.txt")));
    EXPECT_TRUE(path->text().startsWith(QStringLiteral("\u2026")));
}

// What the hunks leave out stands where it is left out: after a line kept in
// part, after the last line held, or in place of the lines of a file too
// large (which the listing may have called binary).
TEST(GitChangesDiffViewTest, NotesOfWhatIsNotShown) {
    GitDiffLine cutLine = line(0, GitDiffLine::Kind::addition, std::nullopt, 1, QStringLiteral("abc"));
    // The count goes into a note of its own right after "+abc" and before "+def", with its digits
    // grouped as 1,234,567.
    cutLine.hiddenCharacters = 1234567;
    GitFileChange cut = change(false, 2, 0,
                               {GitDiffHunk{0,
                                            QStringLiteral("@@ -0,0 +1,2 @@"),
                                            {cutLine, line(1, GitDiffLine::Kind::addition, std::nullopt, 2,
                                                           QStringLiteral("def"))}}});
    // The last two values give the closing note: the diff was cut, and 2 lines of it are held.
    cut.limit = GitDiffLimit{false, false, 0, true, 2};
    GitFileChange large = change(true, 0, 0);
    large.isBinary = true;
    // The second value marks the file as too large and the third is its size in bytes. Megabytes
    // are decimal here: 60,000,000 bytes read as 60.0 MB. With isBinary set as well, the size note
    // must win over "Binary file".
    large.limit = GitDiffLimit{false, true, 60 * 1000 * 1000, false, 0};
    GitChangesDiffView view;
    view.setEntry(GitFileEntry{QStringLiteral("a.txt"), large, cut});
    EXPECT_EQ(rowTexts(*view.rows()),
              (QStringList{"||Unstaged", "||@@ -0,0 +1,2 @@", "|1|+abc",
                           "||\u2026 1,234,567 more characters of this line not shown", "|2|+def",
                           "||\u2026 the rest of this diff is not shown, only its first 2 lines", "||",
                           "||Staged", "||File too large to show its lines (60.0 MB)"}));
}

// A line of stacked marks is drawn within its row: the rows around it, of
// every kind, are left as they are.
TEST(GitChangesDiffViewTest, RowsPaintWithinTheirRows) {
    const QString marks = RowPaint::stackedMarks();
    // The same marks serve as hunk header and line content, and as the path below, so each place
    // that draws text from outside is tried at once.
    GitFileChange unstaged = change(
        false, 1, 0, {GitDiffHunk{0, marks, {line(0, GitDiffLine::Kind::addition, std::nullopt, 1, marks)}}});
    unstaged.path = marks;
    GitChangesDiffView view;
    view.resize(600, 400);
    view.setEntry(GitFileEntry{marks, std::nullopt, unstaged});
    auto* rows = view.findChild<QListView*>(QStringLiteral("gitDiffRows"));
    ASSERT_NE(rows, nullptr);
    // The section heading, the hunk header and the added line. Asserting the count first keeps the
    // loop from passing over an empty model.
    ASSERT_EQ(rows->model()->rowCount(), 3);
    // The row number in the message tells which kind of row painted over its neighbours.
    for (int i = 0; i < rows->model()->rowCount(); ++i)
        EXPECT_EQ(RowPaint::pixelsOutside(*rows, rows->model()->index(i, 0)), 0) << i;
}

// An emoji with a skin tone is one glyph in a diff line, as one without:
// the fixed-width face draws neither, and the two parts of the sequence
// must not fall back to two faces side by side.
TEST(GitChangesDiffViewTest, AnEmojiSequenceIsOneGlyph) {
    // Without a face that draws emoji the widths below would say nothing, so the test is skipped,
    // not failed.
    if (FontCoverage::emojiFamily().isEmpty())
        GTEST_SKIP() << "no face here draws emoji";
    // Shows a single context line in a fresh view and returns the painted runs of row 2, as rows 0
    // and 1 are the section heading and the hunk header. A context line has both numbers, so its
    // content begins at the third run.
    const auto runsOf = [](const QString& content) {
        GitFileChange unstaged = change(false, 0, 0,
                                        {GitDiffHunk{0,
                                                     QStringLiteral("@@ -1 +1 @@"),
                                                     {line(0, GitDiffLine::Kind::context, 1, 1, content)}}});
        GitChangesDiffView view;
        view.resize(600, 400);
        view.setEntry(GitFileEntry{QStringLiteral("a.txt"), std::nullopt, unstaged});
        auto* rows = view.findChild<QListView*>(QStringLiteral("gitDiffRows"));
        rows->resize(600, 300); // a line is laid out only as far as the view reaches
        return RowPaint::paintedRuns(*rows, rows->model()->index(2, 0));
    };
    // Both line numbers, then the emoji.
    const QList<int> single = runsOf(QStringLiteral("\U0001F600"));
    ASSERT_EQ(single.size(), 3);
    // A thumb followed by a skin tone modifier: two code points that must come out as one run.
    const QList<int> toned = runsOf(QStringLiteral("\U0001F44D\U0001F3FD"));
    ASSERT_EQ(toned.size(), 3);
    // The plain emoji is the measure: a single glyph stays below one and a half times its run,
    // while two side by side would come to about twice. With 20 for the plain one the limit is 30,
    // and a pair would be near 40.
    EXPECT_LT(toned.last(), single.last() * 3 / 2) << "one glyph, not a thumb beside a swatch";
    // Three people held together by zero width joiners (U+200D), five code points in all.
    const QList<int> family = runsOf(QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467"));
    ASSERT_EQ(family.size(), 3);
    EXPECT_LT(family.last(), single.last() * 3 / 2) << "a joined family is one glyph";
    // The counter-check: two emoji with a gap between them give two runs, four with the line
    // numbers, so the threes above do not come from runs being merged.
    EXPECT_EQ(runsOf(QStringLiteral("\U0001F44D\U0001F3FD    \U0001F600")).size(), 4);
}

// A branch's name and tooltip are laid out within a bound, its summary
// kept so by the reader (a first paragraph of a megabyte), and a row of
// stacked marks stays within its row; the whole name still selects.
TEST_F(GitViewsFixture, BranchRowsLayOutBoundedText) {
    // The message file lies inside .git, so it never counts as an untracked file. Git's summary is
    // the first paragraph, here a single line of 1,048,576 letters; the blank line ends it and
    // keeps "body" out.
    repo.write(QStringLiteral(".git/message"), QByteArray(1024 * 1024, 'a') + "\n\nbody\n");
    // The message is read from the file with -F, because a single argument of a megabyte is more
    // than Linux accepts.
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
              QStringLiteral("-F"), QStringLiteral(".git/message")});
    QList<GitBranch> branches = TestSupport::await(store.branches(repo.url()));
    ASSERT_EQ(branches.size(), 2);
    // The commit went onto main, so this first branch is main. Its summary is already cut when it
    // comes from the store: shownWeight letters and one character for the ellipsis.
    EXPECT_EQ(branches[0].lastCommitSummary.size(), GitBranch::shownWeight + 1);
    // Both extra rows are copies of feature and exist only in the list, not in the repository.
    // Each changes what it tests and takes the rest from a real branch.
    GitBranch longName = branches[1];
    longName.name = QString(1024 * 1024, QLatin1Char('n'));
    longName.upstream = QString(1024 * 1024, QLatin1Char('u'));
    GitBranch marked = branches[1];
    marked.name = QStringLiteral("marked");
    marked.lastCommitSummary = RowPaint::stackedMarks();
    branches << longName << marked;
    GitBranchList list;
    list.resize(500, 300);
    list.setBranches(branches);
    // The lookup takes the whole name of a megabyte, not the cut text the row shows, so an item
    // must keep its full name beside its text.
    QListWidgetItem* item = list.itemForName(longName.name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), QString(GitBranch::shownWeight, QLatin1Char('n')) + QChar(0x2026));
    // A tooltip is normally "name → upstream". The bound covers it as a whole, so this name uses
    // it up and the arrow and upstream do not appear.
    EXPECT_EQ(item->toolTip(), QString(GitBranch::shownWeight, QLatin1Char('n')) + QChar(0x2026));
    // The list must not add to a summary the store has already cut; the extra one is again the
    // ellipsis.
    EXPECT_LE(list.itemForName(QStringLiteral("main"))->data(GitBranchList::SummaryRole).toString().size(),
              GitBranch::shownWeight + 1);
    for (int i = 0; i < list.count(); ++i)
        EXPECT_EQ(RowPaint::pixelsOutside(list, list.model()->index(i, 0), 500), 0) << i;
}

// A name cut inside a letter under a stack of marks keeps the letter and the
// marks that fit, not only what comes before it ("feat/…").
TEST_F(GitViewsFixture, BranchNameCutInsideAMarkStackKeepsWhatFits) {
    QList<GitBranch> branches = TestSupport::await(store.branches(repo.url()));
    ASSERT_FALSE(branches.isEmpty());
    GitBranchList list;
    list.resize(500, 300);
    // A moderate stack and an extreme one. The checks below hold for both without assuming that
    // the shorter one fits.
    for (const qsizetype marks : {qsizetype(100), qsizetype(100000)}) {
        GitBranch stacked = branches.front();
        stacked.name = QStringLiteral("feat/x") + QString(marks, QChar(0x0301));
        list.setBranches({stacked});
        const QString shown = list.itemForName(stacked.name)->text();
        // At least one mark must stay on the x, which shows that the cut falls inside the stack
        // and not before its letter.
        EXPECT_TRUE(shown.startsWith(QStringLiteral("feat/x\u0301"))) << marks;
        // Either the name fits and is shown whole, or it is cut and says so with an ellipsis. A
        // cut without a sign would look like another branch's name.
        EXPECT_TRUE(shown == stacked.name || shown.endsWith(QChar(0x2026))) << marks;
        // Measured by display weight and not by length, since the bound is one of weight; the
        // ellipsis may add one.
        EXPECT_LE(DisplayBudget::displayWeight(shown), GitBranch::shownWeight + 1) << marks;
        EXPECT_EQ(RowPaint::pixelsOutside(list, list.model()->index(0, 0), 500), 0) << marks;
    }
    // Where nothing of the character fits, the cut stays before it.
    EXPECT_EQ(GitBranch::shownLine(QStringLiteral("feat/\U0001F468\u200D\U0001F469"), 7),
              QStringLiteral("feat/\u2026"));
}

// The fixture has pushed main and then made feature without an upstream. The two empty commits
// here stay local, so main is 2 ahead and 0 behind, and its summary is that of the later commit,
// "two".
TEST_F(GitViewsFixture, BranchRowsShowUpstreamAndCounts) {
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
              QStringLiteral("-m"), QStringLiteral("one")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
              QStringLiteral("-m"), QStringLiteral("two")});
    const QList<GitBranch> branches = TestSupport::await(store.branches(repo.url()));
    GitBranchList list;
    list.setBranches(branches);
    QListWidgetItem* main = list.itemForName(QStringLiteral("main"));
    QListWidgetItem* feature = list.itemForName(QStringLiteral("feature"));
    // Both items are used through their pointers from here on, so a missing one has to stop the
    // test.
    ASSERT_TRUE(main && feature);
    EXPECT_TRUE(main->data(GitBranchList::IsCurrentRole).toBool());
    EXPECT_EQ(main->data(GitBranchList::UpstreamRole).toString(), QStringLiteral("origin/main"));
    EXPECT_EQ(main->data(GitBranchList::AheadRole).toLongLong(), 2);
    EXPECT_EQ(main->data(GitBranchList::BehindRole).toLongLong(), 0);
    EXPECT_EQ(main->data(GitBranchList::SummaryRole).toString(), QStringLiteral("two"));
    EXPECT_EQ(main->toolTip(), QStringLiteral("main \u2192 origin/main"));
    // A branch without an upstream has no value in this role at all, which differs from an empty
    // string.
    EXPECT_FALSE(feature->data(GitBranchList::UpstreamRole).isValid());
    EXPECT_EQ(feature->toolTip(), QStringLiteral("feature"));
    EXPECT_FALSE(feature->data(GitBranchList::DateTextRole).toString().isEmpty());

    // A click selects; a double click asks for the checkout; disabled, neither.
    list.resize(400, 200);
    // The list needs a size and must be shown, so that its rows are laid out and the clicks below
    // land on them.
    list.show();
    QSignalSpy selected(&list, &GitBranchList::selectionActivated);
    QSignalSpy checkout(&list, &GitBranchList::checkout);
    // Item rectangles are in viewport coordinates, and item views take their mouse input there, so
    // the clicks go to the viewport and not to the list.
    const QPoint centre = list.visualItemRect(feature).center();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, centre);
    EXPECT_EQ(list.selection(), QStringLiteral("feature"));
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, centre);
    // The spy was in place before the single click too, so a count of one also proves that a click
    // alone asks for nothing.
    ASSERT_EQ(checkout.size(), 1);
    // The signal carries the whole branch, not just its name.
    EXPECT_EQ(checkout.front().front().value<GitBranch>().name, QStringLiteral("feature"));
    list.setEnabled(false);
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(main).center());
    // Still the one from before: the double click on the disabled list added none.
    EXPECT_EQ(checkout.size(), 1);
}

// A key must match in full: "22" is no tab although it begins with "2", and neither "1" nor an
// empty key maps to one. The keys are those the chips name in their tooltips.
TEST(GitPanelFooterTest, TabKeysChipsAndHints) {
    for (const auto& [key, tab] : std::initializer_list<std::pair<const char*, std::optional<GitPanelTab>>>{
             {"2", GitPanelTab::changes},
             {"3", GitPanelTab::branches},
             {"1", std::nullopt},
             {"22", std::nullopt},
             {"", std::nullopt}})
        EXPECT_EQ(GitPanelTabs::tab(QLatin1String(key)), tab) << key;

    GitPanelFooter footer;
    QSignalSpy select(&footer, &GitPanelFooter::select);
    auto* changes = footer.findChild<QToolButton*>(QStringLiteral("gitPanelTabChip.changes"));
    auto* branches = footer.findChild<QToolButton*>(QStringLiteral("gitPanelTabChip.branches"));
    EXPECT_EQ(changes->toolTip(), QStringLiteral("Changes (2)"));
    EXPECT_EQ(branches->toolTip(), QStringLiteral("Branches (3)"));
    // The footer starts on the changes tab, before any call to setTab.
    EXPECT_TRUE(changes->property("selected").toBool());
    // Selection moves as a pair: one chip loses the property as the other gains it.
    footer.setTab(GitPanelTab::branches);
    EXPECT_FALSE(changes->property("selected").toBool());
    EXPECT_TRUE(branches->property("selected").toBool());
    branches->click();
    changes->click();
    // Exactly the two clicks. The setTab call above sent no signal, so a caller can set the tab in
    // answer to select without a loop, while a click on the chip already selected still sends one.
    ASSERT_EQ(select.size(), 2);
    EXPECT_EQ(select[0][0].value<GitPanelTab>(), GitPanelTab::branches);
    EXPECT_EQ(select[1][0].value<GitPanelTab>(), GitPanelTab::changes);

    // Each pair of key and label becomes one hint widget, so two pairs give two.
    footer.setHints(
        {{QStringLiteral("F"), QStringLiteral("fetch")}, {QStringLiteral("P"), QStringLiteral("pull")}});
    EXPECT_EQ(footer.findChildren<QWidget*>(QStringLiteral("gitPanelHint")).size(), 2);
    footer.setHints({});
    // Widgets dropped with deleteLater remain children until their deferred delete is handled. No
    // event loop runs here, so the event is delivered by hand before the hints are counted again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(footer.findChildren<QWidget*>(QStringLiteral("gitPanelHint")).isEmpty());
}

TEST_F(GitViewsFixture, OverlayFollowsTheWindowState) {
    // The panel takes 90% of the window with a lower limit, and is held to the window where that
    // limit is larger. 1200 x 700 gives 1080 x 630; 900 x 540 would give 810 x 486, so the height
    // is raised to 500; 700 x 400 is filled completely.
    EXPECT_EQ(GitChangesOverlay::panelSize({1200, 700}), QSize(1080, 630));
    EXPECT_EQ(GitChangesOverlay::panelSize({900, 540}), QSize(810, 500));
    EXPECT_EQ(GitChangesOverlay::panelSize({700, 400}), QSize(700, 400)); // a window on a small screen

    QWidget window;
    window.resize(1200, 900);
    // The overlay takes its orders from windowState alone: the test opens, switches and closes it
    // there and never calls the overlay to do so.
    GitChangesOverlay overlay(&window, &store, &windowState, &config);
    window.show();
    EXPECT_TRUE(overlay.isHidden());
    windowState.toggleGitChanges(repo.url());
    // The panel exists as soon as the toggle returns, so no wait is needed before it is used.
    ASSERT_NE(overlay.panel(), nullptr);
    EXPECT_TRUE(overlay.isVisible());
    // It comes in scaled down and faded, and settles at its size.
    EXPECT_LT(overlay.presentation(), 1.0);
    // 1080 is the settled width, 90% of the window's 1200, so anything less shows the panel still
    // scaled down.
    EXPECT_LT(overlay.panel()->width(), 1080);
    // Presentation is 1 when fully open, and comparing it exactly waits for the end of the
    // transition. The 20 seconds are only an upper bound, as the wait ends once the condition
    // holds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.presentation() == 1.0; }, 20000));
    // Centred in the 1200 x 900 window: 90% is 1080 x 810, which leaves (1200 - 1080) / 2 = 60 at
    // the sides and (900 - 810) / 2 = 45 above and below.
    EXPECT_EQ(overlay.panel()->geometry(), QRect(60, 45, 1080, 810));
    // No graphics effect stays on the overlay once it has settled.
    EXPECT_EQ(overlay.graphicsEffect(), nullptr);

    // Another folder hands over a new panel; a click inside it keeps it.
    GitTestRepo second;
    // Toggling with a folder other than the open one switches to it; only the same folder again
    // would close.
    windowState.toggleGitChanges(second.url());
    ASSERT_NE(overlay.panel(), nullptr);
    EXPECT_EQ(overlay.panel()->projectPath(), second.url());
    // The point is in the panel's own coordinates, well inside its 1080 x 810. Such a click must
    // not reach the backdrop, where it would close the overlay.
    QTest::mouseClick(overlay.panel(), Qt::LeftButton, {}, QPoint(400, 400));
    EXPECT_TRUE(windowState.gitChangesPath().has_value());
    EXPECT_EQ(overlay.presentation(), 1.0); // no transition between folders
    // The panel begins at (60, 45), so this point lies on the backdrop, where a click clears the
    // path in windowState.
    QTest::mouseClick(&overlay, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(windowState.gitChangesPath().has_value());
    // The panel is gone at once; its image fades out with the backdrop.
    EXPECT_EQ(overlay.panel(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.isHidden(); }, 20000));
    // Nothing is left of either folder's panel once the overlay is hidden.
    EXPECT_TRUE(overlay.findChildren<GitChangesPanel*>().isEmpty());

    // Reopened half-way through closing, it comes back.
    windowState.toggleGitChanges(repo.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.presentation() == 1.0; }, 20000));
    windowState.dismissGitChanges();
    // Held half-way through its transition out.
    auto* transition = overlay.findChild<QVariantAnimation*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(transition, nullptr);
    // Paused first, so the clock cannot move it on; the half-way point is then set by hand and the
    // checks do not depend on the speed of the machine.
    transition->pause();
    transition->setCurrentTime(transition->duration() / 2);
    EXPECT_GT(overlay.presentation(), 0.0);
    EXPECT_LT(overlay.presentation(), 1.0);
    EXPECT_TRUE(overlay.isVisible());
    // Opening must work from the middle of a closing transition, even one that is paused.
    windowState.toggleGitChanges(repo.url());
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.presentation() == 1.0; }, 20000));
    EXPECT_TRUE(overlay.isVisible());
    // Just the new panel: the one dismissed before must not linger beside it.
    EXPECT_EQ(overlay.findChildren<GitChangesPanel*>().size(), 1);
}

// The item reads its counts from the store and its open state from windowState, so the test
// changes those and then looks at the item. It also follows config for its shortcut.
TEST_F(GitViewsFixture, ToolbarItemShowsCountsAndToggles) {
    QWidget window;
    GitChangesToolbarItem item(repo.url(), &store, &windowState, &config, &window);
    EXPECT_EQ(item.toolTip(), QStringLiteral("Show git changes"));
    window.show();
    // Nothing changed: the branch symbol.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.stats().contains(GitStore::key(repo.url())); }, 20000));
    // The wait above ends when the store holds figures for this repository, which the test itself
    // did not ask for. Only then does a missing count mean "no changes" and not "not known yet".
    EXPECT_FALSE(item.property("showsCounts").toBool());

    // Deletions alone show +0 as well; the label follows any store update.
    repo.write(QStringLiteral("README.md"), "one\n");
    // README.md had three lines and keeps the first, so the figures are 0 added and 2 removed. The
    // test asks the store directly and tells the item nothing.
    TestSupport::await(store.workingTreeStat(repo.url()));
    EXPECT_TRUE(item.property("showsCounts").toBool());
    EXPECT_EQ(item.findChild<QLabel*>(QStringLiteral("gitToolbarInsertions"))->text(), QStringLiteral("+0"));
    // This label uses a plain hyphen, unlike the U+2212 of the diff view's header.
    EXPECT_EQ(item.findChild<QLabel*>(QStringLiteral("gitToolbarDeletions"))->text(), QStringLiteral("-2"));

    // The first click opens this repository's panel and the second closes it again.
    item.click();
    EXPECT_EQ(windowState.gitChangesPath(), repo.url());
    item.click();
    EXPECT_FALSE(windowState.gitChangesPath().has_value());
    // With another folder's panel open, a click goes over to this repository and does not close.
    windowState.toggleGitChanges(QUrl::fromLocalFile(QStringLiteral("/elsewhere")));
    item.click();
    EXPECT_EQ(windowState.gitChangesPath(), repo.url());

    // Shortcuts: the default, a user binding, and an empty key as Space.
    EXPECT_EQ(item.shortcut()->key(), QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_G));
    // A new binding reaches the shortcut at once, without a restart or an event loop. The command
    // modifier becomes Qt's Control modifier, which Qt maps to the Command key on macOS, and
    // option becomes Alt.
    config.setKeybinding(
        Keybinding(QStringLiteral("k"), Keybinding::Modifier::command | Keybinding::Modifier::option),
        KeybindingAction::toggleGitChanges);
    EXPECT_EQ(item.shortcut()->key(), QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_K));
    config.setKeybinding(Keybinding(QString(), Keybinding::Modifier::command),
                         KeybindingAction::toggleGitChanges);
    EXPECT_EQ(item.shortcut()->key(), QKeySequence(Qt::ControlModifier | Qt::Key_Space));
}

} // namespace
