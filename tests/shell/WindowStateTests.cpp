// A window's navigation state: columns kept consistent, the saved selection,
// history, opening by identifier, list navigation, removals and restore.

#include "FakeStore.h"
#include "SettingsFixture.h"
#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>

namespace {

using C = ContentViewType;
using D = DetailViewType;
using Snapshot = WindowNavigationHistory::Snapshot;

// Drives WindowState against a FakeStore and a real settings file. Assigning one column derives
// the other, and the settled pair is then saved through ConfigStore and recorded in the history;
// the tests check these three places together. They also cover opening by identifier, stepping
// through lists, archiving and removal, and restoring at start. A window needs its resolver for
// look-ups and its configuration store for saving, and both are set before restoreLastSelection is
// called.
class WindowStateTest : public SettingsFixture {
protected:
    // The base class has already removed the settings file when the members are built, so config
    // starts with nothing saved.
    WindowStateTest() : store(std::make_shared<FakeStore>()) {
        window.setConfigStore(&config);
        window.setResolver(store);
        // Two projects with conversations, a GitHub integration with pull
        // requests, a pinned view of it.
        projectA = store->project();
        projectB = store->project();
        a1 = store->conversation(projectA);
        a2 = store->conversation(projectA);
        b1 = store->conversation(projectB);
        archived = store->conversation(projectA, true);
        github = store->add(StoredEntities::githubIntegration);
        pull1 = store->add(StoredEntities::githubPullRequest, github);
        pull2 = store->add(StoredEntities::githubPullRequest, github);
        // Added without an integration, so there is no content it could be opened under.
        orphanPull = store->add(StoredEntities::githubPullRequest);
        pinned = store->add(StoredEntities::githubPullRequestsPinnedItem, github);
    }

    Snapshot selection() const { return {window.content(), window.detail()}; }
    // Converted to a Snapshot so that it compares directly with selection(). Empty means nothing
    // is saved, which is not the same as a saved selection whose two parts are both empty.
    std::optional<Snapshot> saved() const {
        const auto s = config.lastSelection();
        return s ? std::optional(Snapshot{s->content, s->detail}) : std::nullopt;
    }

    // Declared before the window and so destroyed after it, because the window holds a pointer to
    // it.
    ConfigStore config;
    std::shared_ptr<FakeStore> store;
    WindowState window;
    PersistentIdentifier projectA, projectB, a1, a2, b1, archived, github, pull1, pull2, orphanPull, pinned;
};

} // namespace

TEST_F(WindowStateTest, AssigningAColumnDerivesTheOther) {
    // Each case gives the pair before, one assignment, and the pair after. A detail is kept when
    // it belongs to the new content: project A keeps a1, but replaces b1 with its own
    // new-conversation page, and an integration, which has no such page, leaves the detail empty.
    struct Case {
        const char* name;
        Snapshot before;
        std::function<void(WindowState&)> assign;
        Snapshot after;
    } cases[] = {
        {"project over another project's conversation",
         {C::project(projectB), D::conversation(b1)},
         [&](WindowState& w) { w.assignContent(C::project(projectA)); },
         {C::project(projectA), D::newConversation(projectA)}},
        {"project over its own conversation",
         {C::latestConversations(), D::conversation(a1)},
         [&](WindowState& w) { w.assignContent(C::project(projectA)); },
         {C::project(projectA), D::conversation(a1)}},
        {"latest conversations to an integration",
         {C::latestConversations(), D::conversation(a1)},
         [&](WindowState& w) { w.assignContent(C::github(github)); },
         {C::github(github), std::nullopt}},
        {"integration keeps its own pull request",
         {C::pinned(pinned), D::githubPull(pull1)},
         [&](WindowState& w) { w.assignContent(C::github(github)); },
         {C::github(github), D::githubPull(pull1)}},
        {"pinned view keeps a pull request of its integration",
         {C::github(github), D::githubPull(pull1)},
         [&](WindowState& w) { w.assignContent(C::pinned(pinned)); },
         {C::pinned(pinned), D::githubPull(pull1)}},
        {"conversation in the latest list keeps the list",
         {C::latestConversations(), std::nullopt},
         [&](WindowState& w) { w.assignDetail(D::conversation(b1)); },
         {C::latestConversations(), D::conversation(b1)}},
        {"conversation moves the content to its project",
         {C::project(projectA), D::conversation(a1)},
         [&](WindowState& w) { w.assignDetail(D::conversation(b1)); },
         {C::project(projectB), D::conversation(b1)}},
        {"pull request leaves a pinned view",
         {C::pinned(pinned), std::nullopt},
         [&](WindowState& w) { w.assignDetail(D::githubPull(pull2)); },
         {C::pinned(pinned), D::githubPull(pull2)}},
        {"switching off to nothing",
         {C::project(projectA), D::conversation(a1)},
         [&](WindowState& w) { w.assignContent(std::nullopt); },
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        // One window serves all cases, so both columns are set again here and nothing carries over
        // from the case before.
        window.setSelection(c.before.content, c.before.detail);
        c.assign(window);
        // The shown pair, the saved pair and the current history entry must agree, so no
        // half-derived state is left in one of them.
        EXPECT_EQ(selection(), c.after) << c.name;
        EXPECT_EQ(saved(), c.after) << c.name;
        EXPECT_EQ(window.history().current(), c.after) << c.name;
        // The flag must be down again after each assignment.
        EXPECT_FALSE(window.isSettingSelection());
    }
}

TEST_F(WindowStateTest, UnchangedSelectionIsNeitherSavedNorRecorded) {
    window.setSelection(C::project(projectA), D::conversation(a1));
    const WindowNavigationHistory history = window.history();
    // Clears the saved selection behind the window's back. If one of the calls below saved again,
    // the key would reappear.
    config.setLastSelection(std::nullopt);
    QSignalSpy content(&window, &WindowState::contentChanged);

    window.assignContent(C::project(projectA));
    window.setSelection(C::project(projectA), D::conversation(a1));
    // The third way to arrive at the same selection: the command for a conversation that is
    // already shown.
    window.switchToExistingConversation(a1);
    EXPECT_EQ(content.count(), 0);
    EXPECT_FALSE(hasKey("lastSelection"));
    EXPECT_EQ(window.history(), history);
}

TEST_F(WindowStateTest, EachSettledSelectionSavesAndRecordsOnce) {
    QSignalSpy saves(&config, &ConfigStore::lastSelectionChanged);
    // This changes both columns, as the new-conversation page is derived from the project, but
    // counts as one save.
    window.assignContent(C::project(projectA));
    EXPECT_EQ(saves.count(), 1);
    // The conversation belongs to project B, so the content moves as well. It is still one save,
    // and the one back entry below shows that no pair in between was recorded.
    window.setDetail(D::conversation(b1));
    EXPECT_EQ(saves.count(), 2);
    EXPECT_EQ(window.history().back(),
              QList<Snapshot>({{C::project(projectA), D::newConversation(projectA)}}));

    // An empty selection is saved too, as {}.
    window.setSelection(std::nullopt, std::nullopt);
    // The key exists and holds an empty object. It is absent only when nothing is saved.
    EXPECT_EQ(stored("lastSelection").toByteArray(), QByteArray("{}"));

    // Without a configuration store the history still records.
    WindowState unsaved;
    unsaved.setResolver(store);
    unsaved.openProject(projectA);
    unsaved.openAllConversations();
    // The one entry is project A with its new-conversation page. Switching to the latest list then
    // keeps that page as the detail.
    EXPECT_EQ(unsaved.history().back().size(), 1);
    EXPECT_EQ(unsaved.history().current(),
              (Snapshot{C::latestConversations(), D::newConversation(projectA)}));
}

TEST_F(WindowStateTest, OpeningCommands) {
    window.openAllConversations();
    // Without a project the command takes the one in the content, and the latest list has none, so
    // nothing changes.
    window.startNewConversation(std::nullopt); // the content is not a project
    EXPECT_EQ(selection(), (Snapshot{C::latestConversations(), std::nullopt}));
    window.startNewConversation(projectB);
    EXPECT_EQ(selection(), (Snapshot{C::latestConversations(), D::newConversation(projectB)}));

    // Over the latest list, opening a project changes only the detail. The list stays, and
    // setContent below is what moves to the project.
    window.openProject(projectA);
    EXPECT_EQ(selection(), (Snapshot{C::latestConversations(), D::newConversation(projectA)}));
    window.setContent(C::project(projectA));
    window.switchToExistingConversation(a1);
    // Now the content is project A, so the command finds its project there.
    window.startNewConversation(std::nullopt);
    EXPECT_EQ(selection(), (Snapshot{C::project(projectA), D::newConversation(projectA)}));

    // The content follows the item to the integration that owns it.
    window.openIntegrationDetail(pull1);
    EXPECT_EQ(selection(), (Snapshot{C::github(github), D::githubPull(pull1)}));
    // The pull request on show belongs to the integration of the pinned view, so it stays.
    window.openPinnedItem(pinned);
    EXPECT_EQ(selection(), (Snapshot{C::pinned(pinned), D::githubPull(pull1)}));
    // The item's integration replaces a pinned view of it.
    window.openIntegrationDetail(pull2);
    EXPECT_EQ(selection(), (Snapshot{C::github(github), D::githubPull(pull2)}));
    // Coming from an integration, the content moves to the conversation's project; under the
    // latest list it would have stayed.
    window.openConversation(b1);
    EXPECT_EQ(selection(), (Snapshot{C::project(projectB), D::conversation(b1)}));
    // The conversation does not belong to the integration, so the detail is cleared.
    window.openIntegrationContent(github);
    EXPECT_EQ(selection(), (Snapshot{C::github(github), std::nullopt}));
}

TEST_F(WindowStateTest, OpeningByIdentifierIgnoresWhatDoesNotResolve) {
    // A known starting pair: one check after the calls below is enough, as none of them may move
    // it.
    window.setSelection(C::project(projectA), D::conversation(a1));
    const PersistentIdentifier gone{QStringLiteral("Conversation"), 999};
    window.openConversation(archived);
    window.openConversation(gone);
    window.openConversation(projectB); // not a conversation
    window.openPinnedItem(github);     // not a pinned view
    // A pull request is not an integration, although it belongs to one.
    window.openIntegrationContent(pull1);
    window.openIntegrationDetail(orphanPull); // no integration
    // A conversation does have an owner, but that owner is a project and not an integration.
    window.openIntegrationDetail(a2);
    EXPECT_EQ(selection(), (Snapshot{C::project(projectA), D::conversation(a1)}));

    WindowState unresolved; // before the root has given it its store
    // Without a resolver nothing can be looked up, so each command leaves the window empty instead
    // of showing something unverified.
    unresolved.openConversation(b1);
    unresolved.openIntegrationContent(github);
    unresolved.openIntegrationDetail(pull1);
    unresolved.openPinnedItem(pinned);
    EXPECT_EQ(unresolved.content(), std::nullopt);
    EXPECT_EQ(unresolved.detail(), std::nullopt);
}

TEST_F(WindowStateTest, BackAndForwardKeepTheOtherDirection) {
    window.openProject(projectA);            // A
    window.setContent(C::project(projectB)); // B
    QSignalSpy history(&window, &WindowState::historyChanged);
    // Going back applies the older pair as a new selection. That must not be taken for a fresh
    // choice, or the forward entry checked below would be dropped.
    window.goBackInHistory();
    EXPECT_EQ(selection(), (Snapshot{C::project(projectA), D::newConversation(projectA)}));
    EXPECT_EQ(window.history().forward().size(), 1);
    window.goForwardInHistory();
    EXPECT_EQ(selection(), (Snapshot{C::project(projectB), D::newConversation(projectB)}));
    // After going forward again only project A is behind; the round trip adds no duplicates.
    EXPECT_EQ(window.history().back().size(), 1);
    window.goForwardInHistory(); // nothing ahead
    EXPECT_EQ(selection(), (Snapshot{C::project(projectB), D::newConversation(projectB)}));
    EXPECT_GE(history.count(), 3);
}

TEST_F(WindowStateTest, GitChangesPanelBlursAndFocusesTheInput) {
    QSignalSpy blur(&NotificationHub::instance(), &NotificationHub::blurConversationInput);
    QSignalSpy focus(&NotificationHub::instance(), &NotificationHub::focusConversationInput);
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/work/a"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/work/b"));

    // With no panel open there is nothing to dismiss, and neither signal is posted.
    window.dismissGitChanges();
    EXPECT_EQ(blur.count() + focus.count(), 0);
    // Opening the panel takes the focus from the input, once.
    window.toggleGitChanges(a);
    EXPECT_TRUE(window.isOverlayPresented());
    window.toggleGitChanges(b); // switches, posts nothing
    EXPECT_EQ(window.gitChangesPath(), b);
    EXPECT_EQ(blur.count(), 1);
    EXPECT_EQ(focus.count(), 0);
    // Toggling the path that is already shown closes the panel and gives the focus back.
    window.toggleGitChanges(b);
    EXPECT_EQ(window.gitChangesPath(), std::nullopt);
    EXPECT_EQ(focus.count(), 1);

    EXPECT_FALSE(window.isAnyModalPresented());
    // The project picker counts as a modal but not as an overlay, so the two questions have
    // different answers. The panel is closed by now and does not affect either.
    window.setShowingProjectPicker(true);
    EXPECT_TRUE(window.isAnyModalPresented());
    EXPECT_FALSE(window.isOverlayPresented());
}

TEST_F(WindowStateTest, ListNavigationWrapsAtBothEnds) {
    const auto c3 = store->conversation(projectA);
    // FakeStore returns this list for the content as it stands. The positions are c3 = 0, a2 = 1
    // and a1 = 2.
    store->lists[C::project(projectA)] = {D::conversation(c3), D::conversation(a2), D::conversation(a1)};
    // Offsets wrap by the length of the list: from c3, 7 gives 7 mod 3 = 1, which is a2, and -5
    // also gives position 1. In C++ -5 % 3 is -2, so a plain remainder would not be a valid index.
    // With nothing listed selected, 1 gives the first entry and 0 or -1 the last.
    struct Case {
        std::optional<D> detail;
        int offset;
        D expected;
    } cases[] = {
        {std::nullopt, 1, D::conversation(c3)},
        {std::nullopt, -1, D::conversation(a1)},
        {D::conversation(a1), 1, D::conversation(c3)},
        {D::conversation(c3), -1, D::conversation(a1)},
        {D::conversation(c3), 1, D::conversation(a2)},
        {D::conversation(c3), 7, D::conversation(a2)},
        {D::conversation(c3), -5, D::conversation(a2)},
        // The new-conversation page is not in the list: below goes to the newest.
        {D::newConversation(projectA), 1, D::conversation(c3)},
        {D::newConversation(projectA), 0, D::conversation(a1)},
    };
    for (const auto& c : cases) {
        // Sets the starting detail again for each case, so the steps do not build on one another.
        window.setSelection(C::project(projectA), c.detail);
        window.selectAdjacentListItem(c.offset);
        EXPECT_EQ(selection(), (Snapshot{C::project(projectA), c.expected}))
            << (c.detail ? c.detail->debugText().toStdString() : "none") << " " << c.offset;
    }

    // A pull request list leaves the content where it is.
    store->lists[C::pinned(pinned)] = {D::githubPull(pull2)};
    window.setSelection(C::pinned(pinned), std::nullopt);
    window.selectAdjacentListItem(1);
    EXPECT_EQ(selection(), (Snapshot{C::pinned(pinned), D::githubPull(pull2)}));
    // One item, already selected: nothing changes, nothing is saved.
    config.setLastSelection(std::nullopt);
    // With a single entry the step wraps onto the one already shown, which counts as an unchanged
    // selection.
    window.selectAdjacentListItem(1);
    EXPECT_FALSE(hasKey("lastSelection"));

    // An empty list, no content, or no store: the commands do nothing.
    window.setSelection(C::project(projectB), std::nullopt);
    window.selectAdjacentListItem(1);
    EXPECT_EQ(window.detail(), std::nullopt);
    // Even without a store a project yields its new-conversation page, since that needs only the
    // project's identifier. The step afterwards has no list and leaves the page in place.
    window.setResolver(nullptr);
    window.setContent(C::project(projectA));
    window.selectAdjacentListItem(1);
    EXPECT_EQ(window.detail(), D::newConversation(projectA));
}

TEST_F(WindowStateTest, ArchivingMovesOffTheConversationAndPurgesIt) {
    window.setContent(C::project(projectB));
    window.switchToExistingConversation(a1);
    window.openAllConversations();
    window.switchToExistingConversation(b1); // back: B/new, A/a1, latest/a1

    // Not shown: the selection stays, the history loses it.
    window.conversationWasArchived(a1, std::nullopt);
    EXPECT_EQ(selection(), (Snapshot{C::latestConversations(), D::conversation(b1)}));
    EXPECT_EQ(window.history().back(),
              QList<Snapshot>({{C::project(projectB), D::newConversation(projectB)}}));

    // Shown, without a successor, under the latest list: the project's page there.
    window.conversationWasArchived(b1, std::nullopt);
    EXPECT_EQ(selection(), (Snapshot{C::latestConversations(), D::newConversation(projectB)}));
    // Replacing the selection records a new snapshot, but the archived conversation must not slip
    // into the back list on the way.
    for (const Snapshot& entry : window.history().back())
        EXPECT_NE(entry.detail, D::conversation(b1));

    // Shown, under its project, with a successor.
    window.setContent(C::project(projectA));
    window.switchToExistingConversation(a2);
    // The second argument names what to show next. It is used here because the archived
    // conversation is the one on show.
    window.conversationWasArchived(a2, a1);
    EXPECT_EQ(selection(), (Snapshot{C::project(projectA), D::conversation(a1)}));
    // Shown without a successor: the project's new-conversation page.
    window.conversationWasArchived(a1, std::nullopt);
    EXPECT_EQ(selection(), (Snapshot{C::project(projectA), D::newConversation(projectA)}));
    // The replacement is saved like any other selection, so a restart does not come back to the
    // archived conversation.
    EXPECT_EQ(saved(), selection());
}

TEST_F(WindowStateTest, RemovingAProjectClearsWhatBelongsToIt) {
    // Content and detail are cleared separately: under the latest list only the detail goes, while
    // on the project's own page both do. The archived conversation counts as the project's too.
    struct Case {
        const char* name;
        Snapshot before;
        Snapshot after;
    } cases[] = {
        {"latest list showing its conversation",
         {C::latestConversations(), D::conversation(archived)},
         {C::latestConversations(), std::nullopt}},
        {"its own page", {C::project(projectA), D::conversation(a1)}, {std::nullopt, std::nullopt}},
        {"its new-conversation page elsewhere",
         {C::latestConversations(), D::newConversation(projectA)},
         {C::latestConversations(), std::nullopt}},
        {"a pull request",
         {C::github(github), D::githubPull(pull1)},
         {C::github(github), D::githubPull(pull1)}},
        {"another project",
         {C::project(projectB), D::conversation(b1)},
         {C::project(projectB), D::conversation(b1)}},
    };
    for (const auto& c : cases) {
        window.setSelection(c.before.content, c.before.detail);
        // The store still holds the project and its conversations at this point, so a conversation
        // can still be traced to its project.
        window.projectWasRemoved(projectA);
        EXPECT_EQ(selection(), c.after) << c.name;
    }

    // History entries are removed whole when either half belongs to it.
    WindowState fresh;
    fresh.setResolver(store);
    // This entry belongs to the project by its detail and the third one by its content. The last
    // selection is unrelated and only pushes the others onto the back list.
    fresh.setSelection(C::latestConversations(), D::conversation(a1));
    fresh.setSelection(C::project(projectB), D::conversation(b1));
    fresh.setSelection(C::project(projectA), std::nullopt);
    fresh.setSelection(C::github(github), std::nullopt);
    fresh.projectWasRemoved(projectA);
    EXPECT_EQ(fresh.history().back(), QList<Snapshot>({{C::project(projectB), D::conversation(b1)}}));
}

// After the store lost objects (a reset), whatever is gone leaves the
// selection and the history; what is still there stays.
TEST_F(WindowStateTest, WhatTheStoreNoLongerHoldsIsForgotten) {
    // The objects removed for every case are project A, a1, the integration, pull1 and the pinned
    // view. Project B, b1 and the pull request without an integration remain.
    struct Case {
        const char* name;
        Snapshot before;
        Snapshot after;
    } cases[] = {
        {"a project's conversation",
         {C::project(projectA), D::conversation(a1)},
         {std::nullopt, std::nullopt}},
        {"the latest list stays",
         {C::latestConversations(), D::conversation(a1)},
         {C::latestConversations(), std::nullopt}},
        {"an account and its pull request", {C::github(github), D::githubPull(pull1)}, {}},
        {"a pinned view", {C::pinned(pinned), std::nullopt}, {}},
        {"a pull request still there",
         {std::nullopt, D::githubPull(orphanPull)},
         {std::nullopt, D::githubPull(orphanPull)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per case, so that the back list holds just the entry for project B when the
        // objects disappear.
        WindowState fresh;
        fresh.setResolver(store);
        fresh.setSelection(C::project(projectB), D::conversation(b1));
        fresh.setSelection(c.before.content, c.before.detail);
        // A copy of all objects, put back at the end of the case; the next one needs them to set
        // up its selection.
        const auto held = store->objects;
        for (const auto& id : {projectA, a1, github, pull1, pinned})
            store->objects.remove(id);
        fresh.forgetWhatIsGone();
        // Unlike archiving, this leaves no new-conversation page behind: the project went together
        // with its conversation.
        EXPECT_EQ((Snapshot{fresh.content(), fresh.detail()}), c.after);
        // What is left in the history is what the store still holds.
        EXPECT_EQ(fresh.history().back(), QList<Snapshot>({{C::project(projectB), D::conversation(b1)}}));
        store->objects = held;
    }
}

TEST_F(WindowStateTest, RestoresTheLastSelection) {
    // Rows 900 and 901 were never added to the store, so they stand for objects deleted since the
    // selection was saved.
    const PersistentIdentifier goneConversation{QStringLiteral("Conversation"), 900};
    const PersistentIdentifier goneProject{QStringLiteral("Project"), 901};
    // shown is what the window displays and savedAfter what the settings hold afterwards. They
    // differ when nothing resolves: the window is empty and the saved selection is gone, not
    // stored as an empty one. A conversation saved alone brings its project back as content,
    // whereas a pull request whose content is gone stays without any.
    struct Case {
        const char* name;
        std::optional<WindowSelectionSnapshot> saved;
        Snapshot shown;
        std::optional<Snapshot> savedAfter;
    } cases[] = {
        {"first launch", std::nullopt, {}, std::nullopt},
        {"project and conversation",
         WindowSelectionSnapshot{C::project(projectA), D::conversation(a1)},
         {C::project(projectA), D::conversation(a1)},
         Snapshot{C::project(projectA), D::conversation(a1)}},
        {"archived conversation",
         WindowSelectionSnapshot{C::project(projectA), D::conversation(archived)},
         {C::project(projectA), D::newConversation(projectA)},
         Snapshot{C::project(projectA), D::newConversation(projectA)}},
        {"latest list with a deleted conversation",
         WindowSelectionSnapshot{C::latestConversations(), D::conversation(goneConversation)},
         {C::latestConversations(), std::nullopt},
         Snapshot{C::latestConversations(), std::nullopt}},
        {"nothing resolves",
         WindowSelectionSnapshot{C::project(goneProject), D::conversation(goneConversation)},
         {},
         std::nullopt},
        {"conversation only",
         WindowSelectionSnapshot{std::nullopt, D::conversation(b1)},
         {C::project(projectB), D::conversation(b1)},
         Snapshot{C::project(projectB), D::conversation(b1)}},
        {"deleted content, live pull request",
         WindowSelectionSnapshot{C::project(goneProject), D::githubPull(pull1)},
         {std::nullopt, D::githubPull(pull1)},
         Snapshot{std::nullopt, D::githubPull(pull1)}},
    };
    for (const auto& c : cases) {
        // Drops what the case before saved, so the case without a saved selection really starts
        // from nothing.
        QFile::remove(AppSettings::filePath());
        if (c.saved)
            config.setLastSelection(c.saved);
        // The fixture's own window is left alone; this one is set up in the order a start needs,
        // with configuration and store first and the restore last.
        WindowState opened;
        opened.setConfigStore(&config);
        opened.setResolver(store);
        opened.restoreLastSelection();
        EXPECT_EQ((Snapshot{opened.content(), opened.detail()}), c.shown) << c.name;
        // Both windows use the same ConfigStore, so this reads what the restored one wrote: a
        // selection that had to be adjusted is saved in its adjusted form.
        EXPECT_EQ(saved(), c.savedAfter) << c.name;
        // What was restored is the current entry of the history, so the next selection can step
        // back to it.
        EXPECT_EQ(opened.history().current(), c.shown) << c.name;
    }
}

TEST_F(WindowStateTest, FallsBackToTheOlderSavedConversationOnce) {
    // Written past ConfigStore, which would store a well-formed selection. A value that cannot be
    // read must lead to the older key and not to a failure.
    storeRaw("lastSelection", QByteArray("not json"));
    config.setLastOpenConversationID(b1);
    window.restoreLastSelection();
    EXPECT_EQ(selection(), (Snapshot{C::project(projectB), D::conversation(b1)}));
    // The older key is used up by the restore, so a later start does not return to this
    // conversation.
    EXPECT_FALSE(hasKey("lastOpenConversationID"));
    // The selection now stands in the current form, in place of the unreadable value.
    EXPECT_EQ(saved(), selection());

    // An archived conversation and one that does not exist: neither can be opened, but the older
    // key goes all the same, so it is not tried again at each start.
    for (const PersistentIdentifier& id :
         {archived, PersistentIdentifier{QStringLiteral("Conversation"), 999}}) {
        // The restore above saved a selection, which would otherwise come first and keep the older
        // key from being used.
        config.setLastSelection(std::nullopt);
        config.setLastOpenConversationID(id);
        WindowState opened;
        opened.setConfigStore(&config);
        opened.setResolver(store);
        opened.restoreLastSelection();
        EXPECT_EQ(opened.detail(), std::nullopt);
        EXPECT_FALSE(hasKey("lastOpenConversationID"));
        // A fallback that opened nothing also saves nothing.
        EXPECT_FALSE(hasKey("lastSelection"));
    }

    // Without a configuration store nothing is read or removed.
    config.setLastOpenConversationID(b1);
    WindowState unconfigured;
    unconfigured.setResolver(store);
    unconfigured.restoreLastSelection();
    EXPECT_EQ(unconfigured.detail(), std::nullopt);
    EXPECT_TRUE(hasKey("lastOpenConversationID"));
}
