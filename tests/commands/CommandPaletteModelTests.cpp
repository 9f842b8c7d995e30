// The palette model: rebuilds, selection, sections; and the fixed commands
// for the states a window can be in.

#include "PaletteFixture.h"
#include "model/GithubPullRequest.h"
#include "model/Integration.h"
#include "shell/Keybinding.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>

namespace {

using C = ContentViewType;
using D = DetailViewType;

// The id of the row that leads the list in a fresh window. Several tests compare with it, so it is
// spelled once.
const QString allConversations = QStringLiteral("command.allConversations");

// Adds nothing to the fixture; it gives the plain tests a suite name of their own, apart from the
// parameterised FixedCommandsTest, while both share the fixture's palette, window, context and
// config.
class CommandPaletteModelTest : public PaletteFixture {};

// Setting "a" first makes the return to the empty query a real change. An unchanged query rebuilds
// nothing, so the second call alone might not reach the rebuild with no window set.
TEST_F(CommandPaletteModelTest, HasNoSectionsBeforeItIsConfigured) {
    palette.setQuery(QStringLiteral("a"));
    palette.setQuery(QString());
    EXPECT_TRUE(palette.sections().isEmpty());
    EXPECT_FALSE(palette.selectedItem());
}

// An empty query keeps all three sections. "fix" is found only in the conversation "Fix the
// build", so the other two sections must vanish rather than stay with no rows, and "zzz" leaves no
// section and no selected item.
TEST_F(CommandPaletteModelTest, PublishesOnlySectionsWithRowsAndSelectsTheFirstRow) {
    Project* project = addProject(QStringLiteral("Alpha"));
    addConversation(project, QStringLiteral("Fix the build"));
    configure();
    EXPECT_EQ(sectionIDs(), (QStringList{"commands", "conversations", "projects"}));
    EXPECT_EQ(palette.sections()[0].title, QStringLiteral("Commands"));
    EXPECT_EQ(palette.selectedIndex(), 0);
    ASSERT_TRUE(palette.selectedItem());
    // No project is selected in the window, so New Conversation is not offered and All
    // Conversations is the first row of the first section.
    EXPECT_EQ(palette.selectedItem()->id, allConversations);

    palette.setQuery(QStringLiteral("fix"));
    EXPECT_EQ(sectionIDs(), (QStringList{"conversations"}));
    palette.setQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(palette.sections().isEmpty());
    EXPECT_FALSE(palette.selectedItem());
}

// The selection is moved to row 1 between two equal queries: a needless rebuild would show twice,
// in the signal count and in the selection falling back to 0. The change to "oc" does both on
// purpose.
TEST_F(CommandPaletteModelTest, RebuildsOnlyWhenTheQueryChanges) {
    configure();
    // The spy starts after configure(), so that the sections published there are not counted.
    QSignalSpy rebuilt(&palette, &CommandPaletteModel::sectionsChanged);
    palette.setQuery(QStringLiteral("o"));
    palette.moveSelection(1);
    palette.setQuery(QStringLiteral("o"));
    EXPECT_EQ(rebuilt.count(), 1);
    EXPECT_EQ(palette.selectedIndex(), 1);
    palette.setQuery(QStringLiteral("oc"));
    EXPECT_EQ(rebuilt.count(), 2);
    EXPECT_EQ(palette.selectedIndex(), 0);
}

// With three rows, a step of -1 from row 0 lands on row 2, and a step of +1 from there lands on
// row 0 again.
TEST_F(CommandPaletteModelTest, MovesTheSelectionWithWrapAround) {
    configure();
    palette.setQuery(QStringLiteral("o")); // All conversations, Add New Project, Focus Input
    ASSERT_EQ(palette.flatItems().size(), 3);
    palette.moveSelection(-1);
    EXPECT_EQ(palette.selectedIndex(), 2);
    EXPECT_EQ(palette.selectedItem()->id, QStringLiteral("command.focusInput"));
    palette.moveSelection(1);
    EXPECT_EQ(palette.selectedIndex(), 0);
    // A stale index is brought back into range; nothing clamps a write.
    palette.setSelectedIndex(7);
    // Index 7 is stored as given, so reading the selected item has to check the range and give
    // nothing.
    EXPECT_FALSE(palette.selectedItem());
    palette.moveSelection(1);
    // The range is applied to the sum: 7 + 1 = 8 ends on row 2 of rows 0 to 2. Bringing 7 down to
    // 2 first and then stepping would wrap to row 0 instead.
    EXPECT_EQ(palette.selectedIndex(), 2);

    palette.setQuery(QStringLiteral("zzz"));
    // Created after the query change, because that change itself takes the index from 2 back to 0.
    QSignalSpy moved(&palette, &CommandPaletteModel::selectedIndexChanged);
    // With no rows there is nothing to wrap around, so the call must leave the index alone and
    // emit no signal.
    palette.moveSelection(1);
    EXPECT_EQ(moved.count(), 0);
    EXPECT_EQ(palette.selectedIndex(), 0);
}

TEST_F(CommandPaletteModelTest, AWindowThatIsGoneOrAbsentGivesNothing) {
    palette.configure(nullptr, &context(), {});
    EXPECT_TRUE(palette.matchingCommands().isEmpty());
    EXPECT_TRUE(palette.sections().isEmpty());

    // On the heap, so that the test can destroy the window while the palette is still configured
    // with it.
    auto* transient = new WindowState;
    palette.configure(transient, &context(), {});
    EXPECT_FALSE(palette.sections().isEmpty());
    // Row 1 of a fresh window is Add New Project, after All Conversations. The item is copied, so
    // its action can still be called whatever happens to the palette's own rows.
    const CommandPaletteItem addProject = palette.flatItems()[1];
    delete transient;
    addProject.action(); // holds the window weakly
    // A space differs from the empty query, so this forces a rebuild, which must find the window
    // gone and publish nothing.
    palette.setQuery(QStringLiteral(" "));
    EXPECT_TRUE(palette.sections().isEmpty());
}

// MARK: fixed commands

struct WindowCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold no
    // spaces.
    const char* name;
    // Sets the window up, given a project and its conversation.
    std::function<void(WindowState&, const PersistentIdentifier& project,
                       const PersistentIdentifier& conversation, const PersistentIdentifier& pull)>
        arrange;
    // The expected ids without their "command." prefix, in the order the palette offers them; the
    // lists are compared in order, so a moved row fails too.
    QStringList commands;
};

// Takes WithParamInterface rather than TestWithParam: the fixture already is a testing::Test, and
// TestWithParam would bring in a second one.
class FixedCommandsTest : public PaletteFixture, public testing::WithParamInterface<WindowCase> {};

// The query stays empty, so matchingCommands() returns every command the arranged state allows,
// and the comparison also catches a command that should be absent.
TEST_P(FixedCommandsTest, OffersTheCommandsTheWindowStateAllows) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* conversation = addConversation(project, QStringLiteral("One"));
    Conversation* other = addConversation(project, QStringLiteral("Two"));
    Q_UNUSED(other);
    // The pull request is built on an integration, so that one is inserted first. Every case gets
    // these objects, also those that use none of them.
    auto* github = context().insert(std::make_unique<GithubIntegration>(
        QStringLiteral("gh-1"), QUrl(QStringLiteral("https://github.com")), QStringLiteral("me")));
    auto* pull = context().insert(std::make_unique<GithubPullRequest>(github));
    context().save();
    GetParam().arrange(window, project->id(), conversation->id(), pull->id());
    configure();
    QStringList expected;
    for (const QString& name : GetParam().commands)
        expected.append(QStringLiteral("command.") + name);
    EXPECT_EQ(ids(palette.matchingCommands()), expected);
}

// The function at the end names each test after its case, as in
// States/FixedCommandsTest.OffersTheCommandsTheWindowStateAllows/fresh, where the default would be
// a number.
INSTANTIATE_TEST_SUITE_P(
    States, FixedCommandsTest,
    testing::Values(
        WindowCase{"fresh",
                   [](auto&, auto&, auto&, auto&) {},
                   {"allConversations", "addNewProject", "focusInput", "settings"}},
        WindowCase{"conversationWithHistory",
                   [](WindowState& w, const auto& project, const auto& conversation, const auto&) {
                       w.setSelection(C::project(project), D::newConversation(project));
                       w.setSelection(C::project(project), D::conversation(conversation));
                       w.setSelection(C::latestConversations(), std::nullopt);
                       // Three selections were made, and going back from the third lands on the
                       // second. The new-conversation page then lies behind and the latest
                       // conversations ahead, so both goBack and goForward are offered.
                       w.goBackInHistory();
                   },
                   {"newConversation", "allConversations", "addNewProject", "focusInput", "goBack",
                    "goForward", "toggleGitChanges", "settings"}},
        WindowCase{"newConversationPage",
                   [](WindowState& w, const auto& project, const auto&, const auto&) {
                       // The first selection in a fresh window leaves nothing to go back to, hence
                       // no goBack in the list.
                       w.setSelection(C::project(project), D::newConversation(project));
                   },
                   {"newConversation", "allConversations", "addNewProject", "focusInput", "toggleGitChanges",
                    "settings"}},
        WindowCase{"pullRequest",
                   [](WindowState& w, const auto&, const auto&, const auto& pull) {
                       // Neither side of the selection names a project, so newConversation and
                       // toggleGitChanges, which need one, are missing.
                       w.setSelection(std::nullopt, D::githubPull(pull));
                   },
                   {"allConversations", "addNewProject", "focusInput", "settings"}},
        WindowCase{
            "issue",
            [](WindowState& w, const auto&, const auto&, const auto& pull) {
                // Borrows the pull request's id under another entity name. No such issue is
                // stored, and the expected list is the same as for a pull request.
                w.setSelection(std::nullopt, D::linearIssue(PersistentIdentifier{"LinearIssue", pull.id}));
            },
            {"allConversations", "addNewProject", "focusInput", "settings"}},
        WindowCase{"latestConversations",
                   [](WindowState& w, const auto&, const auto& conversation, const auto&) {
                       // The content already is the latest conversations, so allConversations is
                       // left out. The project comes from the open conversation, which is enough
                       // for newConversation and toggleGitChanges.
                       w.setSelection(C::latestConversations(), D::conversation(conversation));
                   },
                   {"newConversation", "addNewProject", "focusInput", "toggleGitChanges", "settings"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeats the selections of the conversationWithHistory case, because that state offers all the
// commands checked here, the two history ones included.
TEST_F(CommandPaletteModelTest, CommandsCarryTheirTitlesSymbolsAndHints) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* conversation = addConversation(project, QStringLiteral("One"));
    window.setSelection(C::project(project->id()), D::newConversation(project->id()));
    window.setSelection(C::project(project->id()), D::conversation(conversation->id()));
    window.setSelection(C::latestConversations(), std::nullopt);
    window.goBackInHistory();
    configure();
    const QList<CommandPaletteItem> commands = palette.matchingCommands();
    // The result points into `commands`, so that list has to outlive every use of a row.
    const auto row = [&](const char* name) { return find(commands, QStringLiteral("command.") + name); };
    ASSERT_TRUE(row("newConversation"));
    EXPECT_EQ(row("newConversation")->shortcutHint, QStringLiteral("Ctrl+Shift+N"));
    EXPECT_EQ(row("newConversation")->image,
              CommandPaletteItemImage::system(QStringLiteral("square.and.pencil")));
    EXPECT_FALSE(row("newConversation")->subtitle);
    // A command without a key binding has no hint at all, not an empty string.
    EXPECT_FALSE(row("allConversations")->shortcutHint);
    EXPECT_EQ(row("addNewProject")->shortcutHint, QStringLiteral("Ctrl+Shift+O"));
    EXPECT_EQ(row("focusInput")->shortcutHint, QStringLiteral("Ctrl+Shift+L"));
    EXPECT_EQ(row("toggleGitChanges")->title, QStringLiteral("Show Git Changes"));
    EXPECT_EQ(row("toggleGitChanges")->shortcutHint, QStringLiteral("Ctrl+Shift+G"));
    // The title ends in the single ellipsis character, not three dots; fromUtf8 decodes its bytes.
    EXPECT_EQ(row("settings")->title, QString::fromUtf8("Settings\u2026"));
    EXPECT_EQ(row("settings")->shortcutHint, QStringLiteral("Ctrl+,"));
    EXPECT_EQ(row("goBack")->shortcutHint, QStringLiteral("Ctrl+["));
    EXPECT_EQ(row("goForward")->shortcutHint, QStringLiteral("Ctrl+]"));
    EXPECT_EQ(row("goForward")->image, CommandPaletteItemImage::system(QStringLiteral("chevron.forward")));
}

// The same command id serves both directions. Its title and effect follow whether the window has a
// git changes path: unset gives Show, which sets the project's path, and set gives Hide, which
// clears it.
TEST_F(CommandPaletteModelTest, TheGitCommandShowsAndHidesTheProjectsPanel) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* conversation = addConversation(project, QStringLiteral("One"));
    window.setSelection(C::project(project->id()), D::conversation(conversation->id()));
    configure();
    const QList<CommandPaletteItem> before = palette.matchingCommands();
    const CommandPaletteItem* show = find(before, QStringLiteral("command.toggleGitChanges"));
    ASSERT_TRUE(show);
    EXPECT_EQ(show->title, QStringLiteral("Show Git Changes"));
    show->action();
    EXPECT_EQ(window.gitChangesPath(), project->path());

    // The rows fetched before keep their old title, so the list is asked for again. It reads the
    // window at each call, with no new configure() needed.
    const QList<CommandPaletteItem> again = palette.matchingCommands();
    const CommandPaletteItem* hide = find(again, QStringLiteral("command.toggleGitChanges"));
    EXPECT_EQ(hide->title, QStringLiteral("Hide Git Changes"));
    hide->action();
    EXPECT_EQ(window.gitChangesPath(), std::nullopt);
}

TEST_F(CommandPaletteModelTest, NewConversationOpensAPageOrOnlyFocusesTheInput) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* conversation = addConversation(project, QStringLiteral("One"));
    // The request for focus goes through the shared hub and not the window, so the test listens
    // there.
    QSignalSpy focused(&NotificationHub::instance(), &NotificationHub::focusConversationInput);

    window.setSelection(C::project(project->id()), D::conversation(conversation->id()));
    configure();
    find(palette.matchingCommands(), QStringLiteral("command.newConversation"))->action();
    EXPECT_EQ(window.detail(), D::newConversation(project->id()));
    // Opening the page is a change of selection only; the focus signal belongs to the case where
    // the page is already open.
    EXPECT_EQ(focused.count(), 0);

    // Taken once the page is open, so that a second selection of the same page would show as a
    // longer history.
    const int historyLength = int(window.history().back().size());
    find(palette.matchingCommands(), QStringLiteral("command.newConversation"))->action();
    EXPECT_EQ(focused.count(), 1);
    EXPECT_EQ(window.detail(), D::newConversation(project->id()));
    EXPECT_EQ(window.history().back().size(), historyLength);
}

TEST_F(CommandPaletteModelTest, ARowWhoseConversationWasDeletedDoesNothing) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* conversation = addConversation(project, QStringLiteral("One"));
    window.setSelection(C::project(project->id()), D::conversation(conversation->id()));
    configure();
    // Copied out of the list: the list is a temporary that ends with this statement, and a pointer
    // into it would dangle.
    const CommandPaletteItem newConversation =
        *find(palette.matchingCommands(), QStringLiteral("command.newConversation"));
    context().remove(conversation);
    context().save();
    const std::optional<D> before = window.detail();
    // The window's detail still names the deleted conversation. The action must cope with finding
    // it gone when it runs, and must not open a new-conversation page.
    newConversation.action();
    EXPECT_EQ(window.detail(), before);
}

TEST_F(CommandPaletteModelTest, TheOtherCommandsActOnTheWindow) {
    configure();
    // One list serves all the actions, though each changes the window: a row acts on the window as
    // it is when run, not as it was when the list was made.
    const QList<CommandPaletteItem> commands = palette.matchingCommands();
    find(commands, QStringLiteral("command.addNewProject"))->action();
    EXPECT_TRUE(window.showingProjectPicker());
    find(commands, allConversations)->action();
    EXPECT_EQ(window.content(), C::latestConversations());
    find(commands, QStringLiteral("command.settings"))->action();
    EXPECT_EQ(settingsOpened, 1);
    QSignalSpy focused(&NotificationHub::instance(), &NotificationHub::focusConversationInput);
    find(commands, QStringLiteral("command.focusInput"))->action();
    EXPECT_EQ(focused.count(), 1);
}

TEST_F(CommandPaletteModelTest, AQueryFiltersAndOrdersTheCommandsByTitle) {
    Project* project = addProject(QStringLiteral("Alpha"));
    window.setSelection(C::project(project->id()), D::newConversation(project->id()));
    window.setSelection(C::latestConversations(), std::nullopt);
    window.setSelection(C::project(project->id()), std::nullopt);
    // Goes back from the project to the latest conversations, with one entry behind and one ahead,
    // so that "go" has both Go Back and Go Forward to find.
    window.goBackInHistory();
    configure();
    palette.setQuery(QStringLiteral("go"));
    EXPECT_EQ(titles(palette.matchingCommands()), (QStringList{"Go Back", "Go Forward"}));
    // "Add New Project" starts a word with "p"; "Focus Input" holds it.
    palette.setQuery(QStringLiteral("p"));
    EXPECT_EQ(titles(palette.matchingCommands()), (QStringList{"Add New Project", "Focus Input"}));
    palette.setQuery(QStringLiteral("sett"));
    EXPECT_EQ(titles(palette.matchingCommands()), (QStringList{QString::fromUtf8("Settings\u2026")}));
    palette.setQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(palette.matchingCommands().isEmpty());
}

// Hints are worked out when rows are built, so each change of the bindings is followed by a
// changed query to rebuild them.
TEST_F(CommandPaletteModelTest, HintsFollowTheBindingsInEffect) {
    configure();
    config.setKeybinding(
        Keybinding(QStringLiteral("f"), Keybinding::Modifier::control | Keybinding::Modifier::option),
        KeybindingAction::focusInput);
    palette.setQuery(QStringLiteral("focus"));
    // In the hint control reads as Meta and option as Alt, while the key is shown in upper case.
    EXPECT_EQ(palette.flatItems().value(0).shortcutHint, QStringLiteral("Meta+Alt+F"));

    window.setConfigStore(nullptr);
    // The trailing space makes the query differ from "focus" and still matches Focus Input. With
    // no config store the hint falls back to the default binding.
    palette.setQuery(QStringLiteral("focus "));
    EXPECT_EQ(palette.flatItems().value(0).shortcutHint, QStringLiteral("Ctrl+Shift+L"));
}

} // namespace
