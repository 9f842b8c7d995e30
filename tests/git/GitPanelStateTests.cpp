/*
 * Drives the panel's state object with key presses and commands, and reads back its selection,
 * tab, footer hints and errors. The fixture makes a small repository and a store whose commands
 * run through /bin/sh; each test then opens a state on them, after editing the files if it needs
 * changes to show. Reads and commands are asynchronous, so a test either awaits the task or waits
 * until the state has settled before it checks a result. The state is given pointers to the
 * fixture's store, window state and config, which therefore have to outlive it.
 */
#include "../shell/SettingsFixture.h"
#include "GitTestRepo.h"
#include "TestSupport.h"
#include "git/GitCommandRunner.h"
#include "git/GitPanelState.h"
#include "git/GitStore.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// The panel's rules on a real repository, without any widget.
class GitPanelStateTest : public SettingsFixture {
protected:
    // Commits three files on main and adds a second branch, feature, at the same commit. The
    // toggle at the end sets the window's path for the changes panel, which the closing key is
    // later expected to clear.
    GitPanelStateTest() {
        repo.write("README.md", "one\ntwo\n");
        repo.write("src/a.c", "a\n");
        repo.write("src/b.c", "b\n");
        repo.commitAll();
        repo.git({"branch", "feature"});
        store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
        windowState.toggleGitChanges(repo.url());
    }
    // Replaces one line in each of the three files, which makes three unstaged entries. Call it
    // before open(), whose refresh is what reads them.
    void change() {
        repo.write("README.md", "one\n2\n");
        repo.write("src/a.c", "A\n");
        repo.write("src/b.c", "B\n");
    }
    // Waits for the first refresh, so the entries and the selection can be checked as soon as this
    // returns.
    std::unique_ptr<GitPanelState> open() {
        auto state = std::make_unique<GitPanelState>(repo.url(), &store, &windowState, &config);
        TestSupport::await(state->changesTab().refresh());
        return state;
    }
    // The result tells whether the panel took the key, not whether anything moved: a step past the
    // end of the list still returns true.
    static bool press(GitPanelState& state, const QString& key, Qt::KeyboardModifiers modifiers = {}) {
        return state.handleKey(KeyPress{key, modifiers});
    }
    static QStringList labels(const GitPanelState& state) {
        QStringList out;
        for (const GitPanelHint& hint : state.footerHints())
            out << hint.label;
        return out;
    }

    GitTestRepo repo;
    GitStore store;
    WindowState windowState;
    ConfigStore config;
};

} // namespace

TEST_F(GitPanelStateTest, KeysMoveTheSelectionSwitchTabsAndClose) {
    change();
    auto state = open();
    ASSERT_EQ(state->changesTab().entries().size(), 3);
    EXPECT_EQ(state->changesTab().selection(), state->changesTab().entries().front().path);
    EXPECT_EQ(labels(*state), (QStringList{"move", "fetch", "pull", "close"}));

    // Control-J / control-K (Meta here) stop at both ends.
    EXPECT_TRUE(press(*state, "k", Qt::MetaModifier));
    EXPECT_EQ(state->changesTab().selection(), state->changesTab().entries().front().path);
    // Two steps lead from the first of three entries to the last; the other three presses push
    // against the end.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(press(*state, "j", Qt::MetaModifier));
    EXPECT_EQ(state->changesTab().selection(), QStringLiteral("src/b.c"));
    // The hunks shown are the last file's own (the first file's came before them).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Hunks arrive after the selection has moved, so the wait looks for the added line
            // "B", which only src/b.c has. A check for any hunk at all could be met by those of
            // README.md.
            const QList<GitDiffHunk>& unstaged = state->changesTab().hunks().unstaged;
            return !unstaged.isEmpty() &&
                   std::any_of(unstaged.front().lines.begin(), unstaged.front().lines.end(),
                               [](const GitDiffLine& line) {
                                   return line.kind == GitDiffLine::Kind::addition &&
                                          line.content == QStringLiteral("B");
                               });
        },
        20000));

    // Branch keys do nothing on the changes tab; modifiers keep tab keys out.
    for (const char* key : {" ", "\r", "n", "d", "x"})
        EXPECT_FALSE(press(*state, key)) << key;
    EXPECT_FALSE(press(*state, "3", Qt::ControlModifier));
    EXPECT_FALSE(press(*state, "c", Qt::MetaModifier | Qt::ShiftModifier));

    EXPECT_TRUE(press(*state, "3"));
    EXPECT_EQ(state->tab(), GitPanelTab::branches);
    // Switching the tab starts a read of the branches; the selection is there to check only once
    // that read has filled the list.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !state->branchesTab().loading() && state->branchesTab().selection(); }, 20000));
    EXPECT_EQ(state->branchesTab().selection(), QStringLiteral("main"));
    EXPECT_EQ(labels(*state), (QStringList{"move", "checkout", "new", "fetch", "pull", "close"}));
    EXPECT_TRUE(press(*state, "j", Qt::MetaModifier));
    EXPECT_EQ(state->branchesTab().selection(), QStringLiteral("feature"));
    // "delete" is offered now that feature is selected. It was absent for main, the branch checked
    // out.
    EXPECT_EQ(labels(*state), (QStringList{"move", "checkout", "new", "delete", "fetch", "pull", "close"}));

    EXPECT_TRUE(press(*state, "n"));
    EXPECT_TRUE(state->branchesTab().creatingBranch());
    // No widget exists to close the dialog, so the test reports the closing itself, as it does for
    // the delete dialog below.
    state->branchesTab().newBranchDialogClosed();
    EXPECT_TRUE(press(*state, "d"));
    EXPECT_EQ(state->branchesTab().pendingDelete()->name, QStringLiteral("feature"));
    state->branchesTab().deleteDialogClosed();
    EXPECT_FALSE(state->branchesTab().pendingDelete());

    EXPECT_TRUE(press(*state, "c", Qt::MetaModifier));
    EXPECT_FALSE(windowState.gitChangesPath());
}

TEST_F(GitPanelStateTest, SelectionAndRefreshFollowTheWorkingCopy) {
    change();
    auto state = open();
    state->changesTab().setSelection(QStringLiteral("src/b.c"));
    TestSupport::await(state->changesTab().refresh());
    EXPECT_EQ(state->changesTab().selection(), QStringLiteral("src/b.c"));

    // Another reader stores a different stat: the state reads again, once.
    repo.git({"checkout", "--", "src/b.c"});
    // The spy is set up after the checkout and before the store's read, so it counts only what
    // that read sets off. With src/b.c restored, the change shrinks from three lines added and
    // three removed to two of each.
    QSignalSpy reread(&state->changesTab(), &GitChangesState::detailsChanged);
    TestSupport::await(store.workingTreeStat(repo.url()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return reread.count() == 1 && !state->changesTab().loading(); }, 20000));
    // src/b.c is no longer in the list, so the selection falls back to the first entry.
    EXPECT_EQ(state->changesTab().selection(), state->changesTab().entries().front().path);
    // The same stat again: nothing (a read would have started at once).
    TestSupport::await(store.workingTreeStat(repo.url()));
    EXPECT_FALSE(state->changesTab().loading());
    EXPECT_EQ(reread.count(), 1);
}

TEST_F(GitPanelStateTest, CommandsRunOnceAndFailuresBecomeAlerts) {
    auto state = open();
    // No upstream: the pull fails; a second press while it runs is dropped.
    auto first = state->run(GitPanelState::RemoteCommand::pull);
    // A QCoro task runs as soon as it is called, up to its first suspension, so the pull already
    // counts as running before anything is awaited.
    EXPECT_EQ(state->running(), GitPanelState::RemoteCommand::pull);
    auto second = state->run(GitPanelState::RemoteCommand::fetch);
    TestSupport::await(std::move(first));
    TestSupport::await(std::move(second));
    ASSERT_TRUE(state->commandError());
    // The title also shows that the fetch was dropped: the error left standing is the pull's.
    EXPECT_EQ(state->commandError()->title, QStringLiteral("Pull failed"));
    EXPECT_FALSE(state->running());
    state->dismissCommandError();
    EXPECT_FALSE(state->commandError());

    // A branch deleted after the list was read: checkout fails, nothing changes.
    TestSupport::await(state->branchesTab().refresh());
    // A copy of the entry, taken while the branch still exists. The current branch is listed
    // first, so the last one is feature.
    const GitBranch feature = state->branchesTab().branches().back();
    repo.git({"branch", "-D", "feature"});
    TestSupport::await(state->branchesTab().checkout(feature));
    ASSERT_TRUE(state->commandError());
    EXPECT_EQ(state->commandError()->title, QStringLiteral("Checkout failed"));
    EXPECT_EQ(state->changesTab().details().branch, QStringLiteral("main"));

    // The blanks around the name must be trimmed, for git accepts neither spaces nor tabs in a
    // branch name. The new branch is also checked out and selected, as the next two checks show.
    TestSupport::await(state->branchesTab().createBranch(QStringLiteral("  topic\t")));
    EXPECT_EQ(state->changesTab().details().branch, QStringLiteral("topic"));
    EXPECT_EQ(state->branchesTab().selection(), QStringLiteral("topic"));
}
