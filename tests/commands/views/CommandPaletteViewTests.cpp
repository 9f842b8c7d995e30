// The palette as a user meets it: opened by its shortcut over a window,
// typed into, moved through, run and closed.

#include "PaletteWindowFixture.h"
#include "commands/PaletteItemIDs.h"
#include "model/ConversationItem.h"
#include "support/DisplayBudget.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace {

// Drives the palette with key and mouse events on a shown, active window, then checks the panel's
// model, the widgets' geometry and what reached the window state and the config. A test calls
// show() first, since the shortcut needs an active window, then open(), which returns the panel
// once it rests at its final frame. Closing has two stages that the tests keep apart: the
// presented flag is expected to fall at once, while the overlay's hiding is waited for.
class CommandPaletteViewTest : public PaletteWindowFixture {};

TEST_F(CommandPaletteViewTest, TheShortcutOpensAnEmptyFocusedFieldAtAQuarterOfTheContent) {
    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(window.commandPalettePresented());
    EXPECT_TRUE(main->overlay->isVisible());
    // The backdrop spans the bar above the content too; the panel places itself on the content.
    EXPECT_EQ(main->overlay->geometry(), main->host.rect());
    QLineEdit* search = field(panel);
    ASSERT_TRUE(search);
    EXPECT_TRUE(search->hasFocus());
    EXPECT_EQ(search->text(), QString());
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search for commands"));
    EXPECT_EQ(panel->width(), 600);
    // At the fixture's 1000x800 with its 40 pixel bar, the content starts at 40 and is 760 high,
    // so the top is 40 + 190 = 230 and the left edge (1000 - 600) / 2 = 200.
    EXPECT_EQ(panel->geometry().top(), main->content->y() + main->content->height() / 4);
    EXPECT_EQ(panel->geometry().left(), (main->content->width() - 600) / 2);

    main->host.resize(1300, 1000);
    // The new size first, then the panel placed on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->content->height() == 960; }, 20000));
    // The right side is read afresh on each try. Before the content is laid out it still gives the
    // old 230, which the panel would meet without having moved; with the content 960 high it gives
    // 40 + 240 = 280.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return panel->geometry().top() == main->content->y() + main->content->height() / 4; }, 20000));
    EXPECT_EQ(main->overlay->geometry(), main->host.rect());
    EXPECT_EQ(panel->width(), 600);

    // What was typed does not survive the next opening.
    QTest::keyClicks(search, QStringLiteral("sett"));
    EXPECT_EQ(panel->model().query(), QStringLiteral("sett"));
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_FALSE(window.commandPalettePresented());
    // The flag checked above may fall before the overlay has gone, so this wait makes the next
    // open() start from a fully closed palette.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->overlay->isVisible(); }, 20000));
    CommandPaletteView* again = open(*main);
    ASSERT_TRUE(again);
    EXPECT_EQ(field(again)->text(), QString());
    EXPECT_EQ(again->model().query(), QString());
    EXPECT_EQ(again->model().sections().constFirst().id, QStringLiteral("commands"));
}

// A conversation started by a pasted megabyte of log, and one titled with a
// megabyte of emoji sequences, are listed under their title lines (the first
// line, cut to a title's length), as every other view shows them, and
// typing finds them.
TEST_F(CommandPaletteViewTest, MegabyteTitlesAreListedAsTheirTitleLines) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* logged = addConversation(project, std::nullopt);
    // The repeated line is 24 characters long, so 1024 * 1024 / 24 = 43690 copies come to just
    // under a megabyte. The conversation has no title of its own, which leaves the first line of
    // this message to supply one.
    context().insert(std::make_unique<UserMessage>(
        logged, "{}",
        QStringLiteral("Deploy failed, the log:\n") +
            QStringLiteral("12:00:00 INFO step done\n").repeated(1024 * 1024 / 24),
        at(2)));
    context().save();
    Conversation* emoji = addConversation(project, family.repeated(1024 * 1024 / family.size()));
    ASSERT_EQ(logged->displayTitle(), QStringLiteral("Deploy failed, the log:"));
    EXPECT_LE(DisplayBudget::displayWeight(emoji->displayTitle()), DisplayBudget::limit);
    // A remainder of 0 means that the cut fell between two whole sequences; a cut inside one would
    // leave a broken emoji at the end of the title.
    EXPECT_EQ(emoji->displayTitle().size() % family.size(), 0);

    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(rowTitled(panel, logged->displayTitle()).isValid());
    EXPECT_TRUE(rowTitled(panel, emoji->displayTitle()).isValid());
    // Typed in lower case although the title starts with a capital, so the match has to ignore
    // case.
    QTest::keyClicks(field(panel), QStringLiteral("deploy failed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowTitled(panel, logged->displayTitle()).isValid(); }, 20000));
    EXPECT_FALSE(rowTitled(panel, emoji->displayTitle()).isValid());
}

// A title under stacks of marks (as a Linear issue's or a conversation's
// may be) paints within its row: nothing of it over the section header or
// the rows beside it.
TEST_F(CommandPaletteViewTest, StackedMarksInATitleStayInTheirRow) {
    Project* project = addProject(QStringLiteral("Alpha"));
    // The first 48 marks pile up above the Z and the last 48 hang below the final o, so the text
    // pushes out of its row in both directions.
    const QString stacked = QStringLiteral("Z") + QString(48, QChar(0x0301)) + QStringLiteral("algo") +
                            QString(48, QChar(0x0316));
    Conversation* conversation = addConversation(project, stacked);
    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    const QModelIndex index = rowTitled(panel, conversation->displayTitle());
    ASSERT_TRUE(index.isValid());
    QListView* rows = list(panel);
    const int height = rows->visualRect(index).height();
    ASSERT_GT(height, 0);
    // Five rows high with the title painted into the third: two empty rows above and two below
    // catch whatever leaves the row. The clear background makes each painted pixel recognisable by
    // its alpha.
    QImage image(rows->viewport()->width(), height * 5, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QStyleOptionViewItem option;
    option.initFrom(rows->viewport());
    option.font = rows->font();
    option.rect = QRect(0, height * 2, image.width(), height);
    {
        QPainter painter(&image);
        // Called directly rather than through the view, and with no clip set on the painter, so
        // keeping to the row is up to the delegate.
        rows->itemDelegate()->paint(&painter, option, index);
    }
    int inside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            // ASSERT rather than EXPECT, so that the first stray pixel ends the test instead of
            // thousands being reported.
            ASSERT_TRUE(option.rect.contains(x, y)) << "painted at " << x << "," << y;
            ++inside;
        }
    // Without this a delegate that painted nothing would pass the loop above.
    EXPECT_GT(inside, 0);
}

TEST_F(CommandPaletteViewTest, NoMatchShowsNoResultsAndReturnDoesNothing) {
    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    // Taken before typing, as the height that the panel must fall below once its list is hidden.
    const int fullHeight = panel->height();
    QTest::keyClicks(field(panel), QStringLiteral("zzzz"));
    auto* noResults = panel->findChild<QLabel*>(QStringLiteral("commandPalette.noResults"));
    ASSERT_TRUE(noResults);
    EXPECT_TRUE(noResults->isVisible());
    EXPECT_EQ(noResults->text(), QStringLiteral("No Results"));
    EXPECT_FALSE(list(panel)->isVisible());
    EXPECT_FALSE(panel->findChild<QWidget*>(QStringLiteral("commandPalette.divider"))->isVisible());
    // First the panel has to become shorter, then it has to come to rest on the frame that the
    // overlay computes for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->height() < fullHeight; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->geometry() == main->overlay->panelFrame(); }, 20000));

    QTest::keyClick(field(panel), Qt::Key_Return);
    QTest::keyClick(field(panel), Qt::Key_Down); // still reaches the model, which has nothing to move
    EXPECT_TRUE(window.commandPalettePresented());
    // An optional without a value: nothing has been recorded, which is not the same as an empty
    // list.
    EXPECT_FALSE(config.commandPaletteRecentItemIDs());
    EXPECT_EQ(settingsOpened, 0);
}

TEST_F(CommandPaletteViewTest, HeldDownKeepsMovingInViewAndTheSelectItemBindingsMoveWhileJIsTyped) {
    Project* project = addProject(QStringLiteral("Alpha"));
    // Five conversations and, with Alpha, six projects join the commands so that the rows overflow
    // the list. If they all fitted, the check that the selection stays in view would prove
    // nothing.
    for (int i = 0; i < 5; ++i)
        addConversation(project, QStringLiteral("Talk %1").arg(i));
    for (int i = 0; i < 5; ++i)
        addProject(QStringLiteral("Project %1").arg(i), i + 1);
    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    QListView* rows = list(panel);
    EXPECT_EQ(rows->height(), CommandPaletteView::maxListHeight); // more rows than fit
    const int count = int(panel->model().flatItems().size());
    ASSERT_GT(count, 12);

    QLineEdit* search = field(panel);
    // The selection starts at row 0, so count - 1 presses end on the last row without wrapping.
    for (int step = 1; step < count; ++step) {
        // The last argument marks the event as an auto-repeat, as a held key sends it;
        // QTest::keyClick would send separate presses.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(search, &repeat);
        ASSERT_EQ(panel->model().selectedIndex(), step);
        // selectedRow() finds the row by its title and returns the first match, so the titles in
        // this test have to be distinct.
        const QModelIndex row = selectedRow(panel);
        ASSERT_TRUE(row.isValid());
        EXPECT_TRUE(rows->viewport()->rect().contains(rows->visualRect(row))) << step;
    }
    EXPECT_EQ(search->text(), QString()); // the arrows never reached the field
    QTest::keyClick(search, Qt::Key_Down);
    EXPECT_EQ(panel->model().selectedIndex(), 0); // wraps to the top, back in view
    EXPECT_TRUE(rows->viewport()->rect().contains(rows->visualRect(selectedRow(panel))));

    // The bindings of "Select Item Below/Above", Meta+J and Meta+K unless changed.
    QTest::keyClick(search, Qt::Key_J, Qt::MetaModifier);
    EXPECT_EQ(panel->model().selectedIndex(), 1);
    QTest::keyClick(search, Qt::Key_K, Qt::MetaModifier);
    QTest::keyClick(search, Qt::Key_K, Qt::MetaModifier);
    // From row 1 the first Meta+K goes to row 0 and the second wraps to the last row.
    EXPECT_EQ(panel->model().selectedIndex(), count - 1);
    // Changed while the palette is open, and expected to work for the very next key. The command
    // modifier of a keybinding arrives as Qt's Control modifier.
    config.setKeybinding(Keybinding(QStringLiteral("n"), Keybinding::Modifier::command),
                         KeybindingAction::selectItemBelow);
    QTest::keyClick(search, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(panel->model().selectedIndex(), 0);
    QTest::keyClick(search, Qt::Key_Up);
    QTest::keyClick(search, Qt::Key_Up, Qt::ShiftModifier);
    // Up wraps from row 0 to count - 1, and Up with Shift held goes one further, so Shift does not
    // stop the arrow from moving the selection.
    EXPECT_EQ(panel->model().selectedIndex(), count - 2);
    EXPECT_EQ(search->text(), QString());

    // Without its modifier the letter of a binding is ordinary text and goes to the field and the
    // query.
    QTest::keyClicks(search, QStringLiteral("j"));
    EXPECT_EQ(search->text(), QStringLiteral("j"));
    EXPECT_EQ(panel->model().query(), QStringLiteral("j"));
}

TEST_F(CommandPaletteViewTest, AClickRunsAndRecordsTheClickedRowAfterClosing) {
    Project* project = addProject(QStringLiteral("Alpha"));
    Conversation* older = addConversation(project, QStringLiteral("Older talk"));
    addConversation(project, QStringLiteral("Newer talk"));
    show(*main);
    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->model().selectedIndex(), 0);
    // Stays empty if detailChanged is never emitted, so the test can tell "not run" from "run
    // while the palette was still open".
    std::optional<bool> presentedWhenRun;
    QObject::connect(&window, &WindowState::detailChanged,
                     [&] { presentedWhenRun = window.commandPalettePresented(); });

    // Row 0 is the selected one, so running this conversation shows that the click's own row
    // counts and not the selection.
    const QModelIndex row = rowTitled(panel, QStringLiteral("Older talk"));
    ASSERT_TRUE(row.isValid());
    // Sent to the viewport because visualRect() is in viewport coordinates.
    QTest::mouseClick(list(panel)->viewport(), Qt::LeftButton, {}, list(panel)->visualRect(row).center());

    EXPECT_EQ(window.detail(), DetailViewType::conversation(older->id()));
    ASSERT_TRUE(presentedWhenRun);
    EXPECT_FALSE(*presentedWhenRun);
    EXPECT_EQ(config.commandPaletteRecentItemIDs(), QStringList{PaletteItemIDs::conversation(*older)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->overlay->isVisible(); }, 20000));
    EXPECT_FALSE(main->overlay->panel());

    // Return runs the selected row: the first command of the next opening.
    CommandPaletteView* next = open(*main);
    ASSERT_TRUE(next);
    QTest::keyClicks(field(next), QStringLiteral("settings"));
    QTest::keyClick(field(next), Qt::Key_Return);
    // Counted by the callback that the fixture hands to CommandPaletteOverlay::setOpenSettings.
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_FALSE(window.commandPalettePresented());
    // The newest entry stands at the front, ahead of the conversation recorded by the click.
    EXPECT_EQ(config.commandPaletteRecentItemIDs()->constFirst(), QStringLiteral("command.settings"));
}

TEST_F(CommandPaletteViewTest, EscapeAndTheBackdropCloseWithoutRunningOrRecording) {
    Project* project = addProject(QStringLiteral("Alpha"));
    addConversation(project, QStringLiteral("A talk"));
    show(*main);
    const std::optional<DetailViewType> before = window.detail();

    CommandPaletteView* panel = open(*main);
    ASSERT_TRUE(panel);
    QTest::keyClick(field(panel), Qt::Key_Escape);
    EXPECT_FALSE(window.commandPalettePresented());

    // Reopened without waiting for the overlay to hide, so opening has to work straight after a
    // close as well.
    panel = open(*main);
    ASSERT_TRUE(panel);
    // A click on the panel outside a row, or on the list's padding below the
    // last row, is not one on the backdrop and runs nothing.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() - 4, panel->height() - 4));
    QListView* rows = list(panel);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(rows->width() / 2, rows->height() - 3));
    EXPECT_TRUE(window.commandPalettePresented());
    // A click on the bar above the content lands on the backdrop, not on the bar.
    ASSERT_EQ(main->host.childAt(10, 10), main->overlay);
    // mouseClick delivers to the widget it is given, whatever lies on top. The childAt() check
    // before it is what shows that a user's click at this point, inside the 40 pixel bar, would
    // reach the overlay.
    QTest::mouseClick(main->overlay, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(window.commandPalettePresented());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main->overlay->isVisible(); }, 20000));

    EXPECT_EQ(window.detail(), before);
    EXPECT_FALSE(config.commandPaletteRecentItemIDs());
    EXPECT_EQ(settingsOpened, 0);
}

TEST_F(CommandPaletteViewTest, OneWindowsPaletteLeavesTheOtherUndimmedAndUsable) {
    WindowState secondState;
    // A state of its own, but the same config and context as the main window, so whatever differs
    // below comes from the window state alone.
    secondState.setConfigStore(&config);
    secondState.setResolver(std::make_shared<ModelContextResolver>(context()));
    // Declared after secondState and therefore destroyed before it: the window's menus and overlay
    // are given a pointer to that state.
    PaletteWindow second(secondState, context());
    show(second);
    // Shown last, so that this window is the active one when the shortcut is sent.
    show(*main);

    ASSERT_TRUE(open(*main));
    EXPECT_TRUE(main->overlay->isVisible());
    EXPECT_FALSE(second.overlay->isVisible());
    EXPECT_FALSE(secondState.commandPalettePresented());
    for (KeybindingAction action : {KeybindingAction::selectItemBelow, KeybindingAction::focusInput})
        EXPECT_TRUE(second.menus->action(action)->isEnabled());
    EXPECT_FALSE(main->menus->action(KeybindingAction::focusInput)->isEnabled());

    // The other window opens and closes its own.
    show(second);
    ASSERT_TRUE(open(second));
    EXPECT_TRUE(window.commandPalettePresented());
    QTest::keyClick(field(second.overlay->panel()), Qt::Key_Escape);
    EXPECT_FALSE(secondState.commandPalettePresented());
    // Escape closed the palette of the window it was typed in; the flag belongs to each
    // WindowState.
    EXPECT_TRUE(window.commandPalettePresented());
}

} // namespace
