// The command palette and the menu commands as the application wires them
// into every main window.

#include "StoreFixture.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "commands/CommandPaletteModel.h"
#include "commands/views/CommandPaletteOverlay.h"
#include "commands/views/CommandPaletteView.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>

namespace {

// Each test builds its own application and windows in its body, so nothing but this fixture's
// members is shared between the checks of one test, and the windows are gone before those members
// are destroyed.
class CommandMenusTest : public StoreFixture {
protected:
    // No bus connection goes by this name, so the monitor gets a disconnected one and the
    // desktop's power state cannot sway a test.
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

// The menu titles and each menu's entries, separators as "-".
QStringList layout(QMenuBar* bar) {
    QStringList menus;
    // Each action of the bar must carry a menu, as its pointer is used unchecked. A menu File with
    // New, a separator and Quit gives "File: New | - | Quit"; submenus are not descended into.
    for (QAction* menuAction : bar->actions()) {
        QStringList entries;
        for (QAction* action : menuAction->menu()->actions())
            entries.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        menus.append(menuAction->text() + QStringLiteral(": ") + entries.join(QStringLiteral(" | ")));
    }
    return menus;
}

TEST_F(CommandMenusTest, EveryMainWindowCarriesTheCommandsInOrder) {
    // The application is destroyed after the windows built on it, so keep this order of
    // declaration.
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    // The whole list is compared, so an entry added, renamed or moved fails here, as does a lost
    // "&" of a mnemonic.
    EXPECT_EQ(
        layout(window->menuBar()),
        (QStringList{
            QStringLiteral("&File: New Window | New Conversation | New project | - | Settings… | "
                           "Check for Updates… | - | Quit"),
            QStringLiteral("&View: Command Palette… | - | Go Back | Go Forward | - | Select Item Below | "
                           "Select Item Above"),
            QStringLiteral("&Conversation: Focus Input"),
            QStringLiteral("&Help: About Zorvan"),
        }));
    // Each window's items are its own and act on its own state.
    auto* second = windows.openMainWindow();
    // Both windows use the same object name, so the search has to start from the window whose
    // action is wanted.
    auto* palette = window->findChild<QAction*>(QStringLiteral("command.commandPalette"));
    ASSERT_TRUE(palette);
    EXPECT_NE(palette, second->findChild<QAction*>(QStringLiteral("command.commandPalette")));
    EXPECT_TRUE(palette->isEnabled());
    palette->trigger();
    EXPECT_TRUE(window->rootView()->windowState().commandPalettePresented());
    EXPECT_FALSE(second->rootView()->windowState().commandPalettePresented());
}

TEST_F(CommandMenusTest, ThePaletteLiesOverTheSplitViewAndOpensSettings) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    auto* window = windows.openMainWindow();
    // Qt matches a window's shortcuts only while that window is active, so the key press below has
    // to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    RootView* root = window->rootView();
    CommandPaletteOverlay* overlay = root->commandPaletteOverlay();
    ASSERT_TRUE(overlay);
    auto* split = root->findChild<QSplitter*>(QStringLiteral("splitView"));
    // The backdrop spans the split view's parent, the toolbar strip above it
    // included; the panel stands on the split view.
    ASSERT_EQ(overlay->parentWidget(), split->parentWidget());
    // The overlay's geometry is in its parent's coordinates, which is why it can be compared with
    // the parent's own rectangle.
    EXPECT_EQ(overlay->geometry(), split->parentWidget()->rect());

    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(overlay->panel());
    EXPECT_TRUE(overlay->isVisible());
    // The division is of integers: a split view at 40 and 602 tall puts the panel's top at 40 +
    // 150 = 190.
    EXPECT_EQ(overlay->panelFrame().top(), split->geometry().top() + split->height() / 4);
    // Its rows come from the window's store: the two projects are listed.
    QStringList sections;
    for (const CommandPaletteSection& section : overlay->panel()->model().sections())
        sections.append(section.id);
    EXPECT_TRUE(sections.contains(QStringLiteral("projects")));

    // The query has to come first, since the run below takes whatever row is selected.
    overlay->panel()->model().setQuery(QStringLiteral("Settings"));
    overlay->panel()->runSelectedItem();
    ASSERT_TRUE(windows.settingsWindow());
    EXPECT_TRUE(windows.settingsWindow()->isVisible());
    EXPECT_FALSE(root->windowState().commandPalettePresented());
}

TEST_F(CommandMenusTest, CtrlCommaRaisesTheOneSettingsWindowFromAnyWindow) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    MainWindow* window = windows.openMainWindow();
    SettingsWindow* settings = windows.openSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    EXPECT_EQ(windows.command(QStringLiteral("command.settings"))->shortcutContext(),
              Qt::ApplicationShortcut);
    // Counting the application's top-level widgets also finds a second settings window that the
    // windows object does not report.
    const auto visibleSettingsWindows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += qobject_cast<SettingsWindow*>(widget) && widget->isVisible() ? 1 : 0;
        return count;
    };

    QTest::keyClick(settings, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(windows.settingsWindow(), settings);
    EXPECT_EQ(visibleSettingsWindows(), 1);

    // Activation moves away from the settings first; otherwise the wait below would pass without
    // the shortcut doing anything.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
    // The window system activates windows asynchronously, so this polls and goes on as soon as it
    // holds, giving up after 20 seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->isActiveWindow(); }, 20000));
    EXPECT_EQ(windows.settingsWindow(), settings);
    EXPECT_EQ(visibleSettingsWindows(), 1);
}

} // namespace
