/*
 * Drives the git changes panel against a real test repository and checks what it shows and which
 * git work it starts. A test changes files or runs git in the repository, acts on the panel
 * through its state object, its keys or its buttons, then compares that state with the widgets it
 * finds by object name. Git reads and commands finish later, so a test awaits the task it was
 * handed or polls with waitFor before it looks. Tests that need a diff on screen start with
 * open(), which wants a change in the working copy first; the others build the panel themselves.
 */
#include "GitViewsFixture.h"

#include "git/GitDiffBudget.h"
#include "git/views/GitBranchList.h"
#include "git/views/GitChangesDiffView.h"
#include "git/views/GitChangesFileList.h"
#include "git/views/GitChangesPanel.h"
#include "git/views/GitDiffRowModel.h"
#include "git/views/GitPanelFooter.h"
#include "shell/views/BoundedAlert.h"
#include "shell/views/SymbolIcon.h"
#include "support/DisplayBudget.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Adds to the shared fixture the ways these tests start and drive a panel. The repository, store,
// window state and config belong to the fixture, and the panel gets pointers to the last three, so
// a panel made in a test body is gone before them.
class GitChangesPanelTest : public GitViewsFixture {
protected:
    // Registers the panel's folder with the window state, as the close keys later clear it, then
    // builds and shows the panel and waits for its first diff. The repository must already hold a
    // change with hunks: on a clean one the wait runs out and the test fails here.
    std::unique_ptr<GitChangesPanel> open() {
        windowState.toggleGitChanges(repo.url());
        auto panel = std::make_unique<GitChangesPanel>(repo.url(), &store, &windowState, &config);
        panel->resize(1000, 600);
        panel->show();
        // EXPECT rather than ASSERT, since ASSERT can only return from a function of type void.
        // The panel is returned even when the wait failed.
        EXPECT_TRUE(waitFor([&] {
            return !panel->state().changesTab().loading() &&
                   panel->state().changesTab().selectedEntryWithHunks().has_value();
        }));
        return panel;
    }
    // The footer's hints depend on the tab and the selected row, so tests compare the whole list,
    // in order, after each move.
    static QStringList hintLabels(const GitChangesPanel& panel) {
        QStringList labels;
        for (const GitPanelHint& hint : panel.state().footerHints())
            labels << hint.label;
        return labels;
    }
    // Hands the key straight to the state, without a Qt event or any focus. The result tells
    // whether the panel took the key, which can be true even when the key changed nothing.
    static bool press(GitChangesPanel& panel, const QString& key, Qt::KeyboardModifiers modifiers = {}) {
        return panel.state().handleKey(KeyPress{key, modifiers});
    }
    // Switches the tab and waits until a branch is selected, as the keys for moving, checkout and
    // delete act on the selection. A failed ASSERT leaves only this helper, not the test that
    // called it.
    static void enterBranches(GitChangesPanel& panel) {
        panel.state().setTab(GitPanelTab::branches);
        ASSERT_TRUE(waitFor([&] {
            return !panel.state().branchesTab().loading() &&
                   panel.state().branchesTab().selection().has_value();
        }));
    }
};

TEST_F(GitChangesPanelTest, OpensOnTheFirstEntryWithBadgesAndDiff) {
    makeChanges();
    auto panel = open();
    auto* list = panel->findChild<GitChangesFileList*>(QStringLiteral("gitChangesFileList"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(panel->state().changesTab().selection(), panel->state().changesTab().entries().front().path);
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("gitPanelBranch"))->text(), QStringLiteral("main"));

    // Badges: staged column, then unstaged.
    struct Row {
        // The path as the list keys it: an untracked folder is one entry whose path ends in a
        // slash, and the renamed file goes by its new name.
        const char* path;
        const char* badge;
    };
    for (const Row& row :
         {Row{"README.md", "M "}, Row{"src/app/main.c", " M"}, Row{"new.txt", "R "}, Row{"notes/", " ?"}}) {
        QTreeWidgetItem* item = list->itemForPath(QLatin1String(row.path));
        ASSERT_NE(item, nullptr) << row.path;
        // A negative number in the role means no status in that column, which statusLetter shows
        // as a space. README.md has a staged change only, so its two letters join to "M ", while
        // main.c, changed only in the working copy, gives " M".
        const auto letter = [&](int role) {
            const int raw = item->data(0, role).toInt();
            return GitChangesFileList::statusLetter(raw < 0 ? std::nullopt
                                                            : std::optional(GitFileStatus(raw)));
        };
        EXPECT_EQ(letter(GitChangesFileList::StagedStatusRole) +
                      letter(GitChangesFileList::UnstagedStatusRole),
                  QLatin1String(row.badge))
            << row.path;
    }
    // src/app is one joined folder row holding main.c.
    QTreeWidgetItem* folder = list->itemForNodeId(QStringLiteral("src/app"));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->text(0), QStringLiteral("src/app"));
    EXPECT_TRUE(folder->isExpanded());

    // Selecting main.c shows its unstaged diff. The first entry's hunks stay
    // shown until main.c's are read, so wait for the rows themselves.
    panel->state().changesTab().setSelection(QStringLiteral("src/app/main.c"));
    // The model is fetched once and read again by the lambda on each poll, so the wait sees new
    // rows as they arrive.
    GitDiffRowModel* rows = panel->findChild<GitChangesDiffView*>()->rows();
    const auto kinds = [&] {
        QStringList shown;
        for (int i = 0; i < rows->rowCount(); ++i)
            shown << rows->index(i).data(GitDiffRowModel::PrefixRole).toString() +
                         rows->index(i).data().toString();
        return shown;
    };
    // The prefix is read from its own role and joined to the text. A removed line carries the
    // minus sign U+2212, not the ASCII hyphen that git prints, while an added line carries a plain
    // plus.
    const QStringList expected{QStringLiteral("Unstaged"), QStringLiteral("@@ -1 +1 @@"),
                               QStringLiteral("\u2212int main() { return 0; }"),
                               QStringLiteral("+int main() { return 1; }")};
    // The result of the wait is dropped on purpose of the next check: comparing the lists again
    // prints the rows that differ, where a failed wait would say only false.
    waitFor([&] { return kinds() == expected; });
    EXPECT_EQ(kinds(), expected);
}

// A file whose diff is over the budget shows its row in the list and, in
// the diff, a note of what is not shown: one 50 MB line, two million added
// lines, a file of NULs (binary by its content, though never listed so).
TEST_F(GitChangesPanelTest, DiffsOverTheBudgetShowTheirRowAndANote) {
    // Committing a short version first makes the 50 MB line a change to a tracked file. The other
    // two files are added later and stay untracked, so both kinds of entry meet the budget.
    repo.write(QStringLiteral("one-line.log"), "a short file\n");
    repo.commitAll(QStringLiteral("log"));
    repo.write(QStringLiteral("one-line.log"), QByteArray(50 * 1000 * 1000, 'x'));
    repo.write(QStringLiteral("lines.txt"), QByteArray("+\n").repeated(2000000));
    repo.write(QStringLiteral("zeros.bin"), QByteArray(20 * 1000 * 1000, '\0'));
    const struct {
        const char* path;
        QString note;
    } cases[] = {
        {"one-line.log", QStringLiteral("File too large to show its lines (50.0 MB)")},
        // As many one-character rows as the budget holds beside the hunk's header.
        {"lines.txt",
         GitDiffRowModel::diffCutText((GitDiffBudget::loadWeight - GitDiffBudget::rowWeight - 21) /
                                      (GitDiffBudget::rowWeight + 1))},
        {"zeros.bin", QStringLiteral("Binary file (20.0 MB)")},
    };
    auto panel = open();
    auto* list = panel->findChild<GitChangesFileList*>(QStringLiteral("gitChangesFileList"));
    auto* diff = panel->findChild<GitChangesDiffView*>(QStringLiteral("gitChangesDiffView"));
    ASSERT_TRUE(list && diff);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const QString path = QLatin1String(c.path);
        ASSERT_NE(list->itemForPath(path), nullptr);
        panel->state().changesTab().setSelection(path);
        // The path is compared as well as the note, because rows of the file selected before can
        // still be shown while the new diff is read. More than one row is required, so the note
        // must stand below something else.
        const auto noted = [&] {
            const GitDiffRowModel* rows = diff->rows();
            const auto last = rows->index(rows->rowCount() - 1);
            return rows->rowCount() > 1 && diff->entry() && diff->entry()->path == path &&
                   last.data().toString() == c.note;
        };
        EXPECT_TRUE(waitFor(noted));
        // No row holds more than a line's budget.
        for (int i = 0; i < diff->rows()->rowCount(); ++i)
            ASSERT_LE(diff->rows()->index(i).data().toString().size(), DisplayBudget::limit);
        // A coarse ceiling, far below the two million lines of lines.txt: the view must not make a
        // row for each line of the file.
        EXPECT_LT(diff->rows()->rowCount(), 70000);
    }
}

// A file that grows while the panel is open shows as it is at each refresh:
// its new lines, then the note of a file too large with its size (the
// listing no longer counts its lines), then lines again.
TEST_F(GitChangesPanelTest, AFileGrowingWhileOpenShowsAgainAtTheNextRefresh) {
    const QString path = QStringLiteral("grow.log");
    repo.write(path, "first\n");
    repo.commitAll(QStringLiteral("log"));
    repo.write(path, "first\nsecond\n");
    auto panel = open();
    auto* diff = panel->findChild<GitChangesDiffView*>(QStringLiteral("gitChangesDiffView"));
    ASSERT_NE(diff, nullptr);
    // The last row tells the steps apart: it is either the newest line of the file or the note. An
    // empty model gives an empty string, which matches none of the expected texts, so polling
    // simply goes on.
    const auto lastRow = [&] {
        const GitDiffRowModel* rows = diff->rows();
        return rows->rowCount() > 0 ? rows->index(rows->rowCount() - 1).data().toString() : QString();
    };
    EXPECT_TRUE(waitFor([&] { return lastRow() == QStringLiteral("second"); }));
    // Two bytes past the limit, because the content grows in units of the two bytes "x\n": over /
    // 2 repeats give a file just too large. The step after adds 500000 repeats, which is 1000000
    // bytes, so the note must follow the new size although the file was too large before as well.
    const qint64 over = GitDiffBudget::fileBytes + 2;
    const struct {
        QByteArray content;
        QString last;
    } steps[] = {
        {"first\nsecond\nthird\n", QStringLiteral("third")},
        {QByteArray("x\n").repeated(over / 2), GitDiffRowModel::tooLargeText(over)},
        {QByteArray("x\n").repeated(over / 2 + 500000), GitDiffRowModel::tooLargeText(over + 1000000)},
        {"first\nfourth\n", QStringLiteral("fourth")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.last.toStdString());
        // Refresh is awaited for the listing, and the row is polled after it because the diff is
        // read separately. The failure text is cut to 80 characters so that a wrong row cannot
        // flood the log.
        repo.write(path, step.content);
        TestSupport::await(panel->state().changesTab().refresh());
        EXPECT_TRUE(waitFor([&] { return lastRow() == step.last; })) << lastRow().left(80).toStdString();
        // The file stays one entry through the steps, also when it is too large for its lines to
        // be read.
        EXPECT_EQ(panel->state().changesTab().entries().size(), 1);
    }
}

// A bidirectional override in a file name cannot reorder it: the list and
// the diff's header show it quoted as git quotes it.
TEST_F(GitChangesPanelTest, BidiControlsInFileNamesShowVisibly) {
    // U+202E turns the text after it right to left, so a plain label would show this name as if it
    // ended in "txt".
    const QString name = QStringLiteral("abc\u202Etxt.exe");
    repo.write(name, "payload\n");
    auto panel = open();
    auto* list = panel->findChild<GitChangesFileList*>(QStringLiteral("gitChangesFileList"));
    // The lookup takes the real name; only the text shown is quoted.
    QTreeWidgetItem* item = list->itemForPath(name);
    ASSERT_NE(item, nullptr);
    // The override is the three UTF-8 bytes E2 80 AE, which in octal are 342 200 256. The raw
    // string keeps the backslashes and quotes as they appear on screen.
    const QString quoted = QStringLiteral(R"("abc\342\200\256txt.exe")");
    EXPECT_EQ(item->text(0), quoted);
    panel->state().changesTab().setSelection(name);
    auto* path = panel->findChild<QLabel*>(QStringLiteral("gitDiffPath"));
    EXPECT_TRUE(waitFor([&] { return path->toolTip() == quoted; }));
}

// Walks the three outcomes of a refresh for a selection: its entry is still listed and stays
// selected, its entry is gone and the first one takes over, or nothing is listed and there is no
// selection.
TEST_F(GitChangesPanelTest, SelectionKeptOrMovedAfterRefresh) {
    makeChanges();
    auto panel = open();
    panel->state().changesTab().setSelection(QStringLiteral("src/app/main.c"));
    TestSupport::await(panel->state().changesTab().refresh());
    EXPECT_EQ(panel->state().changesTab().selection(), QStringLiteral("src/app/main.c"));

    // The change to main.c was not staged, so restoring the file from the index takes its entry
    // out of the list.
    repo.git({QStringLiteral("checkout"), QStringLiteral("--"), QStringLiteral("src/app/main.c")});
    TestSupport::await(panel->state().changesTab().refresh());
    EXPECT_EQ(panel->state().changesTab().selection(), panel->state().changesTab().entries().front().path);

    repo.git({QStringLiteral("reset"), QStringLiteral("-q"), QStringLiteral("--hard")});
    // A hard reset leaves untracked files alone, so the one in notes is removed by hand. Git does
    // not list an empty folder, so the notes/ entry goes with it.
    QFile::remove(repo.file(QStringLiteral("notes/todo.txt")));
    TestSupport::await(panel->state().changesTab().refresh());
    EXPECT_TRUE(panel->state().changesTab().entries().isEmpty());
    EXPECT_EQ(panel->state().changesTab().selection(), std::nullopt);
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("gitNoChanges"))->isHidden());
}

TEST_F(GitChangesPanelTest, RefreshesWhenAnotherReaderStoresADifferentStat) {
    makeChanges();
    auto panel = open();
    // Kept as a number, because the entries themselves are replaced by the refresh being waited
    // for.
    const qsizetype before = panel->state().changesTab().entries().size();
    repo.write(QStringLiteral("extra.txt"), "x\n");
    repo.git({QStringLiteral("add"), QStringLiteral("extra.txt")});
    // Stands in for another part of the application asking the store for the same repository's
    // stat. The test never calls the panel's own refresh, so a new entry can only come from the
    // panel reacting to the store.
    TestSupport::await(store.workingTreeStat(repo.url()));
    EXPECT_TRUE(waitFor([&] { return panel->state().changesTab().entries().size() == before + 1; }));
}

TEST_F(GitChangesPanelTest, KeyMapOnTheChangesTab) {
    makeChanges();
    auto panel = open();
    // A copy of the paths in list order, the order in which the movement keys are expected to
    // step.
    const QStringList paths = [&] {
        QStringList list;
        for (const GitFileEntry& entry : panel->state().changesTab().entries())
            list << entry.path;
        return list;
    }();
    EXPECT_EQ(hintLabels(*panel), (QStringList{"move", "fetch", "pull", "close"}));
    EXPECT_EQ(panel->state().footerHints().front().key, QStringLiteral("Meta+J/Meta+K"));

    // Control-J / control-K are Meta here; movement stops at both ends.
    EXPECT_TRUE(press(*panel, "k", Qt::MetaModifier));
    EXPECT_EQ(panel->state().changesTab().selection(), paths.front());
    // The selection starts on the first path, so paths.size() - 1 presses reach the last one. The
    // remaining three press on past the end; they count as handled and leave the selection where
    // it is.
    for (int i = 0; i < paths.size() + 2; ++i)
        EXPECT_TRUE(press(*panel, "j", Qt::MetaModifier));
    EXPECT_EQ(panel->state().changesTab().selection(), paths.back());

    // Among these are the keys that check out, create and delete on the branches tab. Here they
    // are reported as not handled, so they can go on to whoever else wants them.
    for (const char* key : {" ", "\r", "n", "d", "x"})
        EXPECT_FALSE(press(*panel, key)) << key;
    // The modifiers must match exactly: "3" alone switches to the branches tab, but with Control
    // it does not, and the close key with Shift added does not close.
    EXPECT_FALSE(press(*panel, "3", Qt::ControlModifier));
    EXPECT_EQ(panel->state().tab(), GitPanelTab::changes);
    EXPECT_FALSE(press(*panel, "c", Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_FALSE(press(*panel, "F", Qt::ShiftModifier));
    EXPECT_TRUE(windowState.gitChangesPath().has_value());
    EXPECT_TRUE(press(*panel, "c", Qt::MetaModifier));
    EXPECT_FALSE(windowState.gitChangesPath().has_value());

    // A user binding takes its key from the fixed map and renames the hint.
    config.setKeybinding(Keybinding(QStringLiteral("3"), {}), KeybindingAction::selectItemBelow);
    EXPECT_EQ(panel->state().footerHints().front().key, QStringLiteral("3/Meta+K"));
    panel->state().changesTab().setSelection(paths.front());
    EXPECT_TRUE(press(*panel, "3"));
    EXPECT_EQ(panel->state().tab(), GitPanelTab::changes);
    EXPECT_EQ(panel->state().changesTab().selection(), paths[1]);

    // Escape reaches the panel through its focused list too.
    windowState.toggleGitChanges(repo.url());
    QTest::keyClick(panel->findChild<GitChangesFileList*>(), Qt::Key_Escape);
    EXPECT_FALSE(windowState.gitChangesPath().has_value());
}

TEST_F(GitChangesPanelTest, KeyMapOnTheBranchesTab) {
    // Built without open(), which would wait for a diff that this unchanged repository cannot
    // give. Keys work all the same, since press() needs neither a visible window nor focus.
    auto panel = std::make_unique<GitChangesPanel>(repo.url(), &store, &windowState, &config);
    EXPECT_TRUE(press(*panel, "3"));
    EXPECT_EQ(panel->state().tab(), GitPanelTab::branches);
    ASSERT_TRUE(waitFor([&] {
        return !panel->state().branchesTab().loading() &&
               panel->state().branchesTab().selection().has_value();
    }));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("main")); // the current branch
    // No delete is offered for the branch checked out: git would refuse it.
    EXPECT_EQ(hintLabels(*panel), (QStringList{"move", "checkout", "new", "fetch", "pull", "close"}));
    // The key is taken although nothing is deleted: a true result here goes with no pending delete
    // and no dialog.
    EXPECT_TRUE(press(*panel, "d"));
    EXPECT_FALSE(panel->state().branchesTab().pendingDelete().has_value());
    EXPECT_EQ(panel->findChild<QMessageBox*>(QStringLiteral("gitDeleteBranchDialog")), nullptr);

    EXPECT_TRUE(press(*panel, "j", Qt::MetaModifier));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("feature"));
    EXPECT_EQ(hintLabels(*panel),
              (QStringList{"move", "checkout", "new", "delete", "fetch", "pull", "close"}));
    // Feature is the last branch, so a second step down is taken and stays on it.
    EXPECT_TRUE(press(*panel, "j", Qt::MetaModifier));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("feature"));
    EXPECT_TRUE(press(*panel, "d"));
    auto* remove = panel->findChild<QMessageBox*>(QStringLiteral("gitDeleteBranchDialog"));
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(
        remove->informativeText(),
        QStringLiteral("Deletes \u201cfeature\u201d. Commits that are not merged anywhere else are safe: git "
                       "refuses the delete rather than dropping them."));
    // The dialog and the pending delete go together: cancelling has to clear the state too, or the
    // panel would still count a delete as waiting for an answer.
    remove->findChild<QPushButton*>(QStringLiteral("gitDeleteBranchCancel"))->click();
    EXPECT_FALSE(panel->state().branchesTab().pendingDelete().has_value());

    EXPECT_TRUE(press(*panel, "k", Qt::MetaModifier));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("main"));

    // Return on the checked-out branch is handled and does nothing.
    EXPECT_TRUE(press(*panel, "\r"));
    EXPECT_FALSE(panel->state().branchesTab().busy());

    EXPECT_TRUE(press(*panel, "n"));
    auto* dialog = panel->findChild<QDialog*>(QStringLiteral("gitNewBranchDialog"));
    ASSERT_NE(dialog, nullptr);
    // The state holds a flag for the open dialog, and Cancel must reset it.
    EXPECT_TRUE(panel->state().branchesTab().creatingBranch());
    dialog->findChild<QPushButton*>(QStringLiteral("gitNewBranchCancel"))->click();
    EXPECT_FALSE(panel->state().branchesTab().creatingBranch());

    // While a branch command runs the branch keys pass on; tabs, fetch and close still work.
    panel->state().branchesTab().setSelection(QStringLiteral("feature"));
    // The checkout marks the tab busy before the key press returns. No events are processed
    // between here and the loop below, so the command cannot finish early and the refused keys are
    // sure to meet it running.
    EXPECT_TRUE(press(*panel, " "));
    EXPECT_TRUE(panel->state().branchesTab().busy());
    for (const char* key : {" ", "\r", "n", "d"})
        EXPECT_FALSE(press(*panel, key)) << key;
    ASSERT_TRUE(waitFor([&] { return !panel->state().branchesTab().busy(); }));
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("gitPanelBranch"))->text(), QStringLiteral("feature"));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("feature"));
    EXPECT_TRUE(press(*panel, "2"));
    EXPECT_EQ(panel->state().tab(), GitPanelTab::changes);

    // With no branch selected: Return is ignored, "d" is handled and opens nothing.
    panel->state().setTab(GitPanelTab::branches);
    ASSERT_TRUE(waitFor([&] { return !panel->state().branchesTab().loading(); }));
    // An empty selection has to be made by hand, since the tab selects the current branch itself
    // after loading.
    panel->state().branchesTab().setSelection(std::nullopt);
    EXPECT_FALSE(press(*panel, "\r"));
    EXPECT_TRUE(press(*panel, "d"));
    EXPECT_FALSE(panel->state().branchesTab().pendingDelete().has_value());
}

// Space on the focused branch list checks out, and the keys stay with the
// list: the list is disabled meanwhile, and its focus must not pass to a
// footer tab that the next Space would press.
TEST_F(GitChangesPanelTest, SpaceChecksOutAndTheListKeepsTheKeys) {
    auto panel = std::make_unique<GitChangesPanel>(repo.url(), &store, &windowState, &config);
    panel->show();
    panel->activateWindow();
    // Qt gives keyboard focus only within the active window, so without this wait hasFocus() could
    // stay false.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    enterBranches(*panel);
    auto* list = panel->findChild<GitBranchList*>(QStringLiteral("gitBranchList"));
    list->setFocus();
    ASSERT_TRUE(waitFor([&] { return list->hasFocus(); }));
    auto* branch = panel->findChild<QLabel*>(QStringLiteral("gitPanelBranch"));
    // The current branch leads the list: the one below it each time.
    for (const char* expected : {"feature", "main"}) {
        // The keys go to whichever widget has the focus, not to the list by name. If the focus
        // slipped to a footer tab during the first checkout, the second round would press that tab
        // and the checks on tab and focus below would fail.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        ASSERT_TRUE(waitFor([&] {
            return !panel->state().branchesTab().busy() && branch->text() == expected;
        })) << expected;
        EXPECT_EQ(panel->state().tab(), GitPanelTab::branches);
        EXPECT_EQ(QApplication::focusWidget(), list);
    }
}

TEST_F(GitChangesPanelTest, FetchStartedTwiceRunsOnceAndPullFailureAlerts) {
    makeChanges();
    auto panel = open();
    // The buttons draw the application's own symbols, whatever the icon theme.
    auto* fetch = panel->findChild<QToolButton*>(QStringLiteral("gitPanelFetch"));
    // QIcon has no comparison by content, so both icons are drawn at 16 by 16 and their pixels
    // compared.
    const auto draws = [](const QToolButton* button, const char* symbol) {
        return button->icon().pixmap(QSize(16, 16)).toImage() ==
               SymbolIcon::icon(QLatin1String(symbol)).pixmap(QSize(16, 16)).toImage();
    };
    EXPECT_TRUE(draws(fetch, "arrow.triangle.2.circlepath"));
    EXPECT_TRUE(draws(panel->findChild<QToolButton*>(QStringLiteral("gitPanelPull")), "arrow.down.circle"));
    EXPECT_TRUE(draws(panel->findChild<QToolButton*>(QStringLiteral("gitPanelClose")), "xmark"));
    // The command is marked as running before run() hands back its task, so the busy state can be
    // checked before anything is awaited. The task is kept, to be awaited once the keys have been
    // tried.
    auto first = panel->state().run(GitPanelState::RemoteCommand::fetch);
    EXPECT_EQ(panel->state().running(), GitPanelState::RemoteCommand::fetch);
    EXPECT_TRUE(fetch->property("busy").toBool());
    EXPECT_TRUE(draws(fetch, "progress.indicator"));
    EXPECT_FALSE(panel->findChild<QToolButton*>(QStringLiteral("gitPanelPull"))->isEnabled());
    EXPECT_TRUE(press(*panel, "f")); // dropped: one is running
    // Pull is dropped as well: one remote command at a time holds across both kinds. The keys
    // still count as handled, so they do not travel on to another part of the window.
    EXPECT_TRUE(press(*panel, "p"));
    TestSupport::await(std::move(first));
    EXPECT_EQ(panel->state().running(), std::nullopt);
    EXPECT_TRUE(draws(fetch, "arrow.triangle.2.circlepath"));
    EXPECT_EQ(panel->state().commandError(), std::nullopt);

    // A pull that cannot fast-forward: the remote moved on and so did we.
    GitTestRepo other;
    other.git({QStringLiteral("clone"), QStringLiteral("-q"), remote.path(), QStringLiteral("c")});
    const QString clone = other.file(QStringLiteral("c"));
    GitTestRepo::gitIn(clone,
                       {QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"),
                        QStringLiteral("-m"), QStringLiteral("theirs")});
    GitTestRepo::gitIn(clone, {QStringLiteral("push"), QStringLiteral("-q")});
    // Takes what makeChanges staged, so it needs no --allow-empty. Each side now has a commit the
    // other lacks, which rules out a fast-forward.
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("ours")});
    // The commit on disk has already taken the staged changes, but the panel has not read that
    // yet. If the failed pull read the working copy again, the list would lose those entries and
    // the comparison below would fail.
    const auto entriesBefore = panel->state().changesTab().entries();
    TestSupport::await(panel->state().run(GitPanelState::RemoteCommand::pull));
    ASSERT_TRUE(panel->state().commandError().has_value());
    EXPECT_EQ(panel->state().commandError()->title, QStringLiteral("Pull failed"));
    EXPECT_FALSE(panel->state().commandError()->message.isEmpty());
    EXPECT_EQ(panel->state().changesTab().entries(), entriesBefore); // nothing re-read
    auto* alert = panel->findChild<BoundedAlert*>(QStringLiteral("gitCommandErrorAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), QStringLiteral("Pull failed"));
    EXPECT_EQ(alert->message(), panel->state().commandError()->message);
    EXPECT_FALSE(alert->isCut());
    EXPECT_EQ(alert->findChild<QPlainTextEdit*>(QStringLiteral("message"))->toPlainText(),
              panel->state().commandError()->message);
    // Closing the alert also clears the error in the state, so the two cannot disagree about
    // whether an error is open.
    alert->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_EQ(panel->state().commandError(), std::nullopt);
}

// A post-checkout hook that prints 1 MB (an install step) and fails: the
// checkout fails with all of it, and the alert shows its start and its end
// (the verdict, a scroll away) within the display budget and the screen,
// with its buttons in reach; Copy takes every character.
TEST_F(GitChangesPanelTest, AHookPrintingAMegabyteFailsTheCheckoutWithinBounds) {
    // The repeated line is 34 bytes with its newline, and 1000000 is no multiple of that, so head
    // stops in the middle of a line. The bare echo ends that line, which puts the verdict on a
    // line of its own. A post-checkout hook's exit status becomes that of git checkout, so exit 1
    // fails the command after the branch was switched.
    repo.write(
        QStringLiteral(".git/hooks/post-checkout"),
        "#!/bin/sh\necho 'hook: installing'\nyes 'npm WARN deprecated package@1.0.0' | head -c 1000000\n"
        "echo\necho 'hook: install failed (exit 1)' >&2\nexit 1\n");
    // Git skips a hook that is not executable, and the checkout would then succeed.
    ASSERT_TRUE(QFile::setPermissions(repo.file(QStringLiteral(".git/hooks/post-checkout")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    makeChanges();
    auto panel = open();
    enterBranches(*panel);
    panel->state().branchesTab().setSelection(QStringLiteral("feature"));
    EXPECT_TRUE(press(*panel, " "));
    ASSERT_TRUE(waitFor([&] { return panel->state().commandError().has_value(); }));
    const QString message = panel->state().commandError()->message;
    EXPECT_EQ(panel->state().commandError()->title, QStringLiteral("Checkout failed"));
    // The state keeps the output whole, more than the million bytes from head alone. Cutting is
    // left to the alert, which is why Copy can still give the full text.
    EXPECT_GT(message.size(), 1000000);
    EXPECT_TRUE(message.endsWith(QStringLiteral("hook: install failed (exit 1)")));

    auto* alert = panel->findChild<BoundedAlert*>(QStringLiteral("gitCommandErrorAlert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }));
    EXPECT_EQ(alert->title(), QStringLiteral("Checkout failed"));
    EXPECT_TRUE(alert->isCut());
    auto* text = alert->findChild<QPlainTextEdit*>(QStringLiteral("message"));
    // The text in the view is the start, a note of how much is left out, and the end. The checks
    // look for one piece of each, so a cut that kept only the start would lose the verdict and
    // fail.
    const QString shown = text->toPlainText();
    EXPECT_LE(DisplayBudget::displayWeight(shown), DisplayBudget::limit + 200);
    EXPECT_TRUE(shown.contains(QStringLiteral("hook: installing\n")));
    EXPECT_TRUE(shown.contains(QStringLiteral(" more characters not shown")));
    // Said above the text too, where the view opens.
    auto* notShown = alert->findChild<QLabel*>(QStringLiteral("notShown"));
    ASSERT_NE(notShown, nullptr);
    EXPECT_TRUE(notShown->isVisible());
    EXPECT_TRUE(notShown->text().contains(QStringLiteral(" more characters not shown")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("hook: install failed (exit 1)")));
    // Within the screen, from its first line, the end a scroll away, OK and
    // Copy inside the dialog.
    const QRect screen = alert->screen()->availableGeometry();
    EXPECT_LE(alert->height(), screen.height());
    EXPECT_LE(alert->width(), screen.width());
    // The scroll range is known only after the text has been laid out, so it is polled. Once there
    // is a range, the value 0 means that the view opened at the top and did not jump to the end.
    EXPECT_TRUE(waitFor([&] { return text->verticalScrollBar()->maximum() > 0; }));
    EXPECT_EQ(text->verticalScrollBar()->value(), 0);
    EXPECT_EQ(text->cursorRect(QTextCursor(text->document())).top(), 0);
    for (const char* name : {"ok", "copy"}) {
        auto* button = alert->findChild<QPushButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(button->isVisible()) << name;
        // The button may sit in nested layouts, so its corner is mapped into the alert's
        // coordinates first. The whole rectangle must lie inside, not only the corner.
        EXPECT_TRUE(alert->rect().contains(QRect(button->mapTo(alert, QPoint(0, 0)), button->size())))
            << name;
    }
    alert->findChild<QPushButton*>(QStringLiteral("copy"))->click();
    // Compared with the message in the state, not with the shortened text on show.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), message);
    alert->findChild<QPushButton*>(QStringLiteral("ok"))->click();
    EXPECT_EQ(panel->state().commandError(), std::nullopt);
}

// Whether the alert's text view shows every line of its text, the first at
// its top: nothing scrolled away, nothing below its bottom, nothing to scroll.
bool showsWhole(const QPlainTextEdit& text) {
    // A new cursor stands at the start of the document. Both rectangles are in the viewport's
    // coordinates, and QRect::bottom() is the last row of pixels inside, so in a viewport 100 high
    // a bottom of 99 still fits and 100 does not.
    QTextCursor start(text.document());
    QTextCursor end(text.document());
    end.movePosition(QTextCursor::End);
    return text.verticalScrollBar()->value() == 0 && text.verticalScrollBar()->maximum() == 0 &&
           text.cursorRect(start).top() >= 0 && text.cursorRect(end).bottom() < text.viewport()->height();
}

// Counts lines as drawn, not as written: one paragraph wrapped over three lines counts as three. A
// block that is not laid out yet adds none, so the text should be on screen before this is asked.
int lineCount(const QPlainTextEdit& text) {
    int lines = 0;
    for (QTextBlock block = text.document()->firstBlock(); block.isValid(); block = block.next())
        lines += block.layout()->lineCount();
    return lines;
}

// git refuses to delete a branch checked out in another worktree, naming
// that worktree's folder on one long line: the alert shows all of it from
// its first line, wrapped, as its text view lays it out.
TEST_F(GitChangesPanelTest, ARefusedDeleteShowsGitsWholeMessage) {
    // Removed with its content when the test ends, so the extra worktree leaves nothing behind.
    QTemporaryDir elsewhere;
    // Only a name at this point; git worktree add makes the folders. Its length is the point of
    // the test, since git's refusal has to wrap to fit the alert.
    const QString worktree = elsewhere.filePath(
        QStringLiteral("a-checkout-of-the-feature-branch-kept-beside-the-main-one/for-reviewing/repo"));
    repo.git({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-q"), worktree,
              QStringLiteral("feature")});
    makeChanges();
    auto panel = open();
    enterBranches(*panel);
    panel->state().branchesTab().setSelection(QStringLiteral("feature"));
    EXPECT_TRUE(press(*panel, "d"));
    auto* remove = panel->findChild<QMessageBox*>(QStringLiteral("gitDeleteBranchDialog"));
    ASSERT_NE(remove, nullptr);
    // Confirming starts the delete and returns at once. The refusal comes back later as the
    // state's command error, which the next line waits for.
    remove->findChild<QPushButton*>(QStringLiteral("gitDeleteBranchConfirm"))->click();
    ASSERT_TRUE(waitFor([&] { return panel->state().commandError().has_value(); }));
    const QString message = panel->state().commandError()->message;
    EXPECT_EQ(panel->state().commandError()->title, QStringLiteral("Delete branch failed"));
    EXPECT_TRUE(message.contains(QStringLiteral("'feature'"))) << message.toStdString();
    EXPECT_TRUE(message.contains(worktree)) << message.toStdString();

    auto* alert = panel->findChild<BoundedAlert*>(QStringLiteral("gitCommandErrorAlert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitFor([&] { return alert->isVisible(); }));
    auto* text = alert->findChild<QPlainTextEdit*>(QStringLiteral("message"));
    EXPECT_EQ(text->toPlainText(), message);
    // Proves that the case is the one meant: a message that fitted on one line would pass the
    // checks below without testing the wrapping.
    EXPECT_GT(lineCount(*text), 1); // wrapped
    // Still so once the dialog has settled.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    EXPECT_TRUE(waitFor([&] { return showsWhole(*text); }));
    // A last look after the pending events, so that a late layout or resize cannot bring back a
    // scroll bar once the wait has been met.
    QCoreApplication::processEvents();
    EXPECT_TRUE(showsWhole(*text));
    // The branch stays, and so does the selection.
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("feature"));
}

// A message of any length up to what the screen holds shows whole, whatever
// width its one line needs around the width the alert can take.
TEST_F(GitChangesPanelTest, TheFailureAlertShowsAMessageWholeAtEveryLength) {
    QWidget window;
    window.resize(1000, 600);
    window.show();
    // Lengths are measured in pixels of the window's font, not in characters, so the widths tried
    // stay the same whatever font the machine has.
    const QFontMetrics metrics(window.font());
    // Two ways to wrap: "refs " can break at its spaces, while "/path" repeated is one long word
    // without any, whose width counts differently when the alert picks its size.
    struct Case {
        const char* name;
        QString unit;
    } cases[] = {{"words", QStringLiteral("refs ")}, {"one path", QStringLiteral("/path")}};
    for (const Case& c : cases) {
        QString message = QStringLiteral("error: ");
        // Pads the message to the first width worth trying, 500 px. The loop below then adds one
        // unit at a time up to 1400 px, so the edge where one line becomes two is crossed in small
        // steps.
        while (metrics.horizontalAdvance(message) < 500)
            message += c.unit;
        for (; metrics.horizontalAdvance(message) < 1400; message += c.unit) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(metrics.horizontalAdvance(message)) +
                         " px");
            // A new alert for each length, so that no size carries over from the message before.
            // It is destroyed at the end of the round, ahead of the window that is its parent.
            BoundedAlert alert(&window);
            alert.setAlert(QStringLiteral("Delete branch failed"), message);
            alert.show();
            auto* text = alert.findChild<QPlainTextEdit*>(QStringLiteral("message"));
            // Only the events already pending are run, with no polling: the alert has to have the
            // right size as soon as it is shown, not after a while.
            QCoreApplication::processEvents();
            EXPECT_TRUE(showsWhole(*text)) << lineCount(*text) << " lines in " << text->height() << " px";
        }
    }
}

TEST_F(GitChangesPanelTest, CreateAndDeleteBranches) {
    auto panel = std::make_unique<GitChangesPanel>(repo.url(), &store, &windowState, &config);
    enterBranches(*panel);

    press(*panel, "n");
    auto* dialog = panel->findChild<QDialog*>(QStringLiteral("gitNewBranchDialog"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("gitNewBranchName"));
    auto* create = dialog->findChild<QPushButton*>(QStringLiteral("gitNewBranchCreate"));
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Branch name"));
    // Spaces alone count as no name. The name below, with blanks around it, enables the button,
    // and the branch made from it is plain "topic".
    field->setText(QStringLiteral("   "));
    EXPECT_FALSE(create->isEnabled());
    field->setText(QStringLiteral("  topic\t"));
    EXPECT_TRUE(create->isEnabled());
    create->click();
    // Creating also checks the new branch out, so when the command is done it is both selected and
    // current.
    ASSERT_TRUE(waitFor([&] { return !panel->state().branchesTab().busy(); }));
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("topic"));
    EXPECT_TRUE(panel->state().branchesTab().selectedBranch()->isCurrent);

    // The next dialog starts empty.
    press(*panel, "n");
    // Looked up again, since the pointer from the first dialog must not be used after that dialog
    // was closed.
    dialog = panel->findChild<QDialog*>(QStringLiteral("gitNewBranchDialog"));
    EXPECT_TRUE(dialog->findChild<QLineEdit*>(QStringLiteral("gitNewBranchName"))->text().isEmpty());
    dialog->reject();

    // A command to run and the alert title expected from it. The command is held as a function so
    // that it starts only when its turn comes in the loop.
    struct Failure {
        std::function<QCoro::Task<>()> command;
        const char* title;
    };
    // A copy, because the tab reads its branches again after commands and a reference into the old
    // list could dangle.
    const GitBranch current = *panel->state().branchesTab().selectedBranch();
    for (const Failure& failure :
         {Failure{[&] { return panel->state().branchesTab().createBranch(QStringLiteral("bad..name")); },
                  "Create branch failed"},
          Failure{[&] { return panel->state().branchesTab().deleteBranch(current); },
                  "Delete branch failed"}}) {
        TestSupport::await(failure.command());
        ASSERT_TRUE(panel->state().commandError().has_value()) << failure.title;
        EXPECT_EQ(panel->state().commandError()->title, QLatin1String(failure.title));
        EXPECT_FALSE(panel->state().commandError()->message.isEmpty());
    }
    EXPECT_EQ(panel->state().branchesTab().selection(), QStringLiteral("topic"));

    // Confirming the delete of a selected branch moves the selection to the current one.
    TestSupport::await(panel->state().branchesTab().checkout(*std::find_if(
        panel->state().branchesTab().branches().begin(), panel->state().branchesTab().branches().end(),
        [](const GitBranch& b) { return b.name == "main"; })));
    panel->state().branchesTab().setSelection(QStringLiteral("topic"));
    press(*panel, "d");
    auto* remove = panel->findChild<QMessageBox*>(QStringLiteral("gitDeleteBranchDialog"));
    // The selected branch disappears with the delete, so the wait covers both the end of the
    // command and the selection falling back to main.
    remove->findChild<QPushButton*>(QStringLiteral("gitDeleteBranchConfirm"))->click();
    ASSERT_TRUE(waitFor([&] {
        return !panel->state().branchesTab().busy() &&
               panel->state().branchesTab().selection() == QStringLiteral("main");
    }));
    for (const GitBranch& branch : panel->state().branchesTab().branches())
        EXPECT_NE(branch.name, QStringLiteral("topic"));
}

TEST_F(GitChangesPanelTest, WorkFinishingAfterClosingTouchesNothing) {
    makeChanges();
    auto panel = open();
    // On the branches tab with both lists loaded, the panel would have something to read again on
    // either tab if it still reacted to the fetch.
    panel->state().setTab(GitPanelTab::branches);
    ASSERT_TRUE(waitFor([&] { return !panel->state().branchesTab().loading(); }));
    // Capture starts only after loading has finished. Otherwise the panel's own first reads would
    // be in the log and the checks for their absence would fail.
    TestSupport::LogCapture log;
    QSignalSpy stats(&store, &GitStore::statChanged);
    auto fetch = panel->state().run(GitPanelState::RemoteCommand::fetch);
    // The panel goes while its fetch is still running. The test holds the task, so it can await
    // the rest of the work without the panel.
    panel.reset();
    TestSupport::await(std::move(fetch));
    // The fetch ran to its end; the panel that is gone reads neither the
    // working copy nor the branches again, and the window keeps its panel.
    EXPECT_TRUE(log.contains(QStringLiteral("GitStore.fetch")));
    EXPECT_FALSE(log.contains(QStringLiteral("GitStore.workingTreeFiles")));
    EXPECT_FALSE(log.contains(QStringLiteral("GitStore.branches")));
    EXPECT_EQ(stats.count(), 0);
    // Destroying the panel is not closing it: only the close keys clear the path in the window
    // state.
    EXPECT_EQ(windowState.gitChangesPath(), std::optional(repo.url()));
}

TEST_F(GitChangesPanelTest, NotARepository) {
    QTemporaryDir folder;
    // Built directly, since open() would wait for an entry that a plain folder cannot have.
    GitChangesPanel panel(QUrl::fromLocalFile(folder.path()), &store, &windowState, &config);
    ASSERT_TRUE(waitFor([&] { return !panel.state().changesTab().loading(); }));
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("gitPanelBranch"))->text(), QStringLiteral("\u2014"));
    // The panel is never shown here, so isVisible() would be false for any child of it. isHidden()
    // tells whether the label itself was hidden.
    EXPECT_TRUE(panel.findChild<QLabel*>(QStringLiteral("gitPanelInsertions"))->isHidden());
    EXPECT_TRUE(panel.findChild<QLabel*>(QStringLiteral("gitPanelAheadBehind"))->isHidden());
    panel.state().setTab(GitPanelTab::branches);
    ASSERT_TRUE(waitFor([&] { return !panel.state().branchesTab().loading(); }));
    EXPECT_TRUE(panel.state().branchesTab().branches().isEmpty());
}

// The background is translucent when the window setting is on, unless low power mode is on and the
// setting that heeds it is on too. The steps change one input at a time: low power turns it off,
// ignoring low power brings it back, and the window setting alone turns it off again. Each change
// counts at once, without an event loop turn.
TEST_F(GitChangesPanelTest, TranslucencyFollowsPowerState) {
    GitChangesPanel panel(repo.url(), &store, &windowState, &config);
    config.setUseTranslucentWindow(true);
    config.setDisableTranslucencyInLowPowerMode(true);
    EXPECT_TRUE(panel.state().usesTranslucentBackground());
    panel.state().setLowPowerModeEnabled(true);
    EXPECT_FALSE(panel.state().usesTranslucentBackground());
    config.setDisableTranslucencyInLowPowerMode(false);
    EXPECT_TRUE(panel.state().usesTranslucentBackground());
    config.setUseTranslucentWindow(false);
    EXPECT_FALSE(panel.state().usesTranslucentBackground());
}

} // namespace

// Where the notice names what a call changed, the panel offers the user's
// trust, in words that say what the call may have changed; other notices
// (a git folder that lies in a project) offer nothing to clear.
TEST_F(GitChangesPanelTest, ANoticeOfWhatACallChangedOffersTheUsersTrust) {
    makeChanges();
    auto panel = open();
    auto* notice = panel->findChild<QLabel*>(QStringLiteral("gitPanelNotice"));
    auto* trust = panel->findChild<QPushButton*>(QStringLiteral("gitPanelTrustAgain"));
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(trust, nullptr);
    // Notices are sent out with a repository's key, so the test uses the store's own key for this
    // repository to have the panel take them as its own.
    const QString key = GitStore::key(repo.url());
    // The signal is emitted by the test itself, so no agent call or changed config is needed. The
    // last argument decides whether the trust button is offered.
    Q_EMIT store.commandNotice(
        key, QStringLiteral("The git folder lies in a project: the panel runs git there without"), false);
    ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }));
    EXPECT_FALSE(trust->isVisible());

    // The part that the notice and the dialog share. The dialog has to end it before ": the panel
    // runs git" and go on with its own sentence. The time 03:04:05 holds colons as well, so
    // cutting at the first colon would leave half a time.
    const QString written =
        QStringLiteral("/home/u/made/.git/config changed at 2026-01-02 03:04:05, while a call of "
                       "the built-in agent in /home/u/proj could write");
    Q_EMIT store.commandNotice(
        key, written + QStringLiteral(": the panel runs git in /home/u/made/.git without its hooks"), true);
    ASSERT_TRUE(waitFor([&] { return trust->isVisible(); }));
    // It reads as the panel's text does: its darkest pixel is as dark as
    // a letter in the window's text colour, not a shade of grey.
    const QImage painted = notice->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < painted.height(); ++y)
        for (int x = 0; x < painted.width(); ++x)
            darkest = std::min(darkest, qGray(painted.pixel(x, y)));
    // qGray runs from 0 for black to 255 for white. The margin of 60 allows for letters softened
    // at their edges: with black window text the darkest pixel may be up to 59. The test relies on
    // text darker than its background.
    EXPECT_LT(darkest, qGray(panel->palette().color(QPalette::WindowText).rgb()) + 60) << darkest;
    trust->click();
    // Set inside the wait below, whose condition is the assignment itself: it is met once the
    // lookup finds the dialog.
    QMessageBox* dialog = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (dialog = panel->findChild<QMessageBox*>(QStringLiteral("gitTrustAgainDialog"))); }));
    EXPECT_TRUE(dialog->informativeText().startsWith(
        written + QStringLiteral(". That call may have changed its hooks")))
        << dialog->informativeText().toStdString();
    dialog->findChild<QPushButton*>(QStringLiteral("gitTrustAgainCancel"))->click();
    // Cancelling changes nothing: the offer and the full notice stay, so the user can still decide
    // later.
    EXPECT_TRUE(trust->isVisible());
    EXPECT_EQ(panel->state().notice(),
              written + QStringLiteral(": the panel runs git in /home/u/made/.git without its hooks"));
}
