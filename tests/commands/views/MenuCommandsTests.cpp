// A window's own menu items: when each is enabled, its shortcut from the
// user's keybindings, and what it does.

#include "PaletteWindowFixture.h"
#include "model/Integration.h"
#include "support/NotificationHub.h"

#include <QKeySequence>

namespace {

using A = KeybindingAction;

// Looks up the window's QActions by their KeybindingAction and compares them with the state they
// should follow. Tests change the WindowState or the config first, then read an action's enabled
// state or shortcut, or trigger it and read the effect back from the window. Most call trigger()
// and need no visible window; the rebinding test sends real keys and so has to show the window
// first.
class MenuCommandsTest : public PaletteWindowFixture {
protected:
    // Null for an action that has no menu item here, such as toggleGitChanges, so a caller that is
    // not sure of the item checks before using it.
    QAction* item(A action) const { return main->menus->action(action); }
    // The names come in the order of KeybindingActions::all, and a list they are compared with has
    // to follow that order too.
    QStringList enabledItems() const {
        QStringList names;
        for (A action : KeybindingActions::all)
            if (QAction* a = item(action); a && a->isEnabled())
                names.append(KeybindingActions::rawValue(action));
        return names;
    }
};

TEST_F(MenuCommandsTest, ItemsCarryTheirTitlesAndBuiltInShortcuts) {
    const struct {
        A action;
        const char* title;
        QKeySequence shortcut;
    } cases[] = {
        {A::newConversation, "New Conversation", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {A::addNewProject, "New project", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
        {A::commandPalette, "Command Palette…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
        {A::goBack, "Go Back", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
        {A::goForward, "Go Forward", QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
        {A::selectItemBelow, "Select Item Below", QKeySequence(Qt::META | Qt::Key_J)},
        {A::selectItemAbove, "Select Item Above", QKeySequence(Qt::META | Qt::Key_K)},
        {A::focusInput, "Focus Input", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)},
    };
    for (const auto& c : cases) {
        QAction* action = item(c.action);
        ASSERT_TRUE(action) << c.title;
        // Read as UTF-8 because of the ellipsis in "Command Palette…".
        EXPECT_EQ(action->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(action->shortcut(), c.shortcut) << c.title;
        // Limits the key to the active window, so two open windows can carry the same shortcuts
        // without clashing.
        EXPECT_EQ(action->shortcutContext(), Qt::WindowShortcut) << c.title;
    }
    EXPECT_FALSE(item(A::toggleGitChanges));

    // Before the window has a navigation state: all disabled, with the
    // defaults even where the user set another key.
    config.setKeybinding(Keybinding(QStringLiteral("b"), Keybinding::Modifier::command), A::goBack);
    QWidget bare;
    // setWindowState() is not called, so the Ctrl+B just stored for Go Back does not show up and
    // the shortcut stays at Ctrl+[.
    MenuCommands none(&bare);
    EXPECT_EQ(none.action(A::goBack)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft));
    for (A action : KeybindingActions::all) {
        if (QAction* a = none.action(action)) {
            EXPECT_FALSE(a->isEnabled()) << KeybindingActions::rawValue(action).toStdString();
        }
    }
}

TEST_F(MenuCommandsTest, EnabledStatesFollowTheWindow) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* talk = addConversation(project, QStringLiteral("Talk"));
    auto* github = context().insert(std::make_unique<GithubIntegration>(
        QStringLiteral("gh-1"), QUrl(QStringLiteral("https://github.com")), QStringLiteral("me")));
    context().save();
    // Enabled whatever content is shown. Go Back, Go Forward and New Conversation are missing
    // because they depend on the history and on the content.
    const QStringList always = {QStringLiteral("commandPalette"), QStringLiteral("addNewProject"),
                                QStringLiteral("selectItemBelow"), QStringLiteral("selectItemAbove"),
                                QStringLiteral("focusInput")};

    // Content kinds, with an empty history: only a project enables New Conversation.
    EXPECT_EQ(enabledItems(), always);
    const struct {
        const char* name;
        ContentViewType content;
        bool newConversation;
    } contents[] = {
        {"latest", ContentViewType::latestConversations(), false},
        {"pinned", ContentViewType::pinned({QStringLiteral("LinearIssuesPinnedItem"), 7}), false},
        {"github", ContentViewType::github(github->id()), false},
        {"linear", ContentViewType::linear({QStringLiteral("LinearIntegration"), 9}), false},
        {"project", ContentViewType::project(project->id()), true},
    };
    for (const auto& c : contents) {
        // Each row is also a navigation step, which fills the history that the Go Back check after
        // the loop needs. The project comes last, so it is the content that Go Back then leaves.
        window.setSelection(c.content, std::nullopt);
        EXPECT_EQ(item(A::newConversation)->isEnabled(), c.newConversation) << c.name;
    }
    // The history is no longer empty: Go Back; after going back, Go Forward too.
    EXPECT_TRUE(item(A::goBack)->isEnabled());
    EXPECT_FALSE(item(A::goForward)->isEnabled());
    item(A::goBack)->trigger();
    EXPECT_TRUE(item(A::goForward)->isEnabled());
    // Going back has left the project that the loop ended on. Selecting one of its conversations
    // gives New Conversation a project to work with again.
    window.switchToExistingConversation(talk->id());
    // "New Conversation" with a conversation of the shown project selected opens the project's page.
    item(A::newConversation)->trigger();
    EXPECT_EQ(window.detail(), DetailViewType::newConversation(project->id()));

    // Overlays and the picker.
    const struct {
        const char* name;
        // Called with true to bring the overlay up and with false to take it away. All rows act on
        // the same window, so each has to be undone before the next one starts.
        std::function<void(bool)> show;
        // Whether Select Item Below and Above stay enabled: they do under the project picker, but
        // not under the palette or the git panel.
        bool listCommands;
        bool focusInput;
    } overlays[] = {
        {"palette", [&](bool on) { window.setCommandPalettePresented(on); }, false, false},
        {"git panel",
         [&](bool on) { window.assignGitChangesPath(on ? std::optional(project->path()) : std::nullopt); },
         false, false},
        {"project picker", [&](bool on) { window.setShowingProjectPicker(on); }, true, false},
    };
    for (const auto& o : overlays) {
        o.show(true);
        EXPECT_EQ(item(A::selectItemBelow)->isEnabled(), o.listCommands) << o.name;
        EXPECT_EQ(item(A::selectItemAbove)->isEnabled(), o.listCommands) << o.name;
        EXPECT_EQ(item(A::focusInput)->isEnabled(), o.focusInput) << o.name;
        // These stay enabled under all three overlays. Go Back and New Conversation can be in the
        // list only because the steps above left a history and a project conversation behind.
        for (A kept : {A::addNewProject, A::commandPalette, A::goBack, A::newConversation})
            EXPECT_TRUE(item(kept)->isEnabled())
                << o.name << " " << KeybindingActions::rawValue(kept).toStdString();
        o.show(false);
        EXPECT_TRUE(item(A::focusInput)->isEnabled()) << o.name;
    }
}

TEST_F(MenuCommandsTest, ActionsActOnTheWindow) {
    Project* project = addProject(QStringLiteral("Alpha"));
    addConversation(project, QStringLiteral("First"));
    addConversation(project, QStringLiteral("Second"));
    // currentListItems() is read for the content being shown, so the project is opened first.
    window.openProject(project->id());
    const QList<DetailViewType> listed = window.currentListItems();
    // With a single row the first and the last would be the same, and the wrap-around checks would
    // pass without any movement.
    ASSERT_GE(listed.size(), 2);

    // Select Item Below on the last row comes round to the first.
    window.setDetail(listed.last());
    item(A::selectItemBelow)->trigger();
    EXPECT_EQ(window.detail(), listed.first());
    item(A::selectItemAbove)->trigger();
    // The opposite wrap: from the first row, Select Item Above goes to the last.
    EXPECT_EQ(window.detail(), listed.last());

    // Command Palette… opens the palette and, while it is open, closes it.
    item(A::commandPalette)->trigger();
    EXPECT_TRUE(window.commandPalettePresented());
    EXPECT_TRUE(item(A::commandPalette)->isEnabled());
    item(A::commandPalette)->trigger();
    EXPECT_FALSE(window.commandPalettePresented());

    item(A::addNewProject)->trigger();
    EXPECT_TRUE(window.showingProjectPicker());
    // Closed again because Focus Input, triggered next, is disabled while the picker is showing.
    window.setShowingProjectPicker(false);

    int focusPosts = 0;
    // The request to focus the input goes out through the shared hub and not through the window
    // state, so it is counted there.
    QObject::connect(&NotificationHub::instance(), &NotificationHub::focusConversationInput, main->menus,
                     [&] { ++focusPosts; });
    item(A::focusInput)->trigger();
    EXPECT_EQ(focusPosts, 1);
}

TEST_F(MenuCommandsTest, RebindingChangesTheShortcutAtOnce) {
    Project* project = addProject(QStringLiteral("Alpha"));
    // Needed for the keys below: a window shortcut fires only in an active window.
    show(*main);
    // Two steps, so that going back has a definite target: from all conversations to this project.
    window.openProject(project->id());
    window.openAllConversations();
    ASSERT_FALSE(window.history().back().isEmpty());

    config.setKeybinding(Keybinding(QStringLiteral("b"), Keybinding::Modifier::command), A::goBack);
    EXPECT_EQ(item(A::goBack)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_B));
    // The old key does nothing; the new one goes back.
    QTest::keyClick(&main->host, Qt::Key_BracketLeft, Qt::ControlModifier);
    // Still the second step, so Ctrl+[ no longer goes back.
    EXPECT_EQ(window.content(), ContentViewType::latestConversations());
    QTest::keyClick(&main->host, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(window.content(), ContentViewType::project(project->id()));

    // An empty key is the space key; a longer key gives its first character.
    const struct {
        const char* key;
        QKeySequence shortcut;
    } keys[] = {
        {"", QKeySequence(Qt::CTRL | Qt::Key_Space)},
        {"xy", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"[", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
    };
    for (const auto& k : keys) {
        // Each row replaces the binding set by the one before. The last can take Ctrl+[ because Go
        // Back has moved to Ctrl+B.
        config.setKeybinding(Keybinding(QString::fromUtf8(k.key), Keybinding::Modifier::command),
                             A::goForward);
        EXPECT_EQ(item(A::goForward)->shortcut(), k.shortcut) << k.key;
    }
}

} // namespace
