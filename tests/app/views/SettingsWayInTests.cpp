// The way from a conversation to the settings that add an agent: with no
// agent stored, the agent picker's empty state offers "Open Settings", which
// closes the sheet and shows the one settings window on the Agents pane, also
// when that window was open on another pane.

#include "../../shell/SettingsFixture.h"

#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "conversation/views/AgentPicker.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "conversation/views/ModelPicker.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "settings/SettingsStore.h"
#include "settings/views/SettingsKeybindingsView.h"
#include "settings/views/SettingsView.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "shell/views/Pages.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

class SettingsWayInTest : public SettingsFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("data/default.store")));
        ModelContext& context = persistence->mainContext();
        Project* demo = context.insert(
            std::make_unique<Project>(QUrl::fromLocalFile(dir.filePath(QStringLiteral("demo"))), std::nullopt,
                                      true, 0, QDateTime::currentDateTimeUtc()));
        context.save();
        project = demo->id();
    }
    void TearDown() override {
        // The pages are installed process-wide: later tests expect none.
        Pages::setDetailPage(DetailViewType::Kind::conversation, {});
        Pages::setDetailPage(DetailViewType::Kind::newConversation, {});
    }
    // Opens the picker's sheet and presses its settings button.
    static void openSettingsFrom(PickerButton* button, const char* name) {
        button->click();
        InputBarPickerSheet* sheet = button->sheet();
        ASSERT_NE(sheet, nullptr);
        auto* open = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(open, nullptr);
        QTest::mouseClick(open, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button->sheet(); }, 20000));
    }

    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier project;
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

TEST_F(SettingsWayInTest, TheAgentPickerLeadsToTheAgentsPane) {
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    RootView* root = main->rootView();
    ASSERT_NE(root, nullptr);
    root->windowState().startNewConversation(project);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<AgentPicker*>() != nullptr; }, 20000));
    auto* agents = root->findChild<AgentPicker*>(QStringLiteral("conversation.agentPicker"));

    openSettingsFrom(agents, "picker.empty.openSettings");
    SettingsWindow* settings = windows.settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    auto* view = settings->findChild<SettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->currentPane()->objectName(), QStringLiteral("settings.agents"));

    // Open on another pane: the way in still shows the Agents pane, in the same window.
    settings->findChild<QListWidget*>(QStringLiteral("settings.panes"))->setCurrentRow(0);
    EXPECT_EQ(app.settingsStore().selectedTab(), SettingsRowType::general);
    openSettingsFrom(agents, "picker.empty.openSettings");
    EXPECT_EQ(windows.settingsWindow(), settings);
    EXPECT_EQ(view->currentPane()->objectName(), QStringLiteral("settings.agents"));

    // Closed and reopened from the menu, the window shows the pane chosen last.
    settings->close();
    QCoreApplication::processEvents();
    app.settingsStore().setSelectedTab(SettingsRowType::integrations);
    SettingsWindow* again = windows.openSettings();
    EXPECT_EQ(again->findChild<SettingsView*>()->currentPane()->objectName(),
              QStringLiteral("settings.integrations"));
}

// The settings window closes from the keyboard as a desktop's windows do:
// Ctrl+W at once, Escape once nothing in it uses the key (a shortcut being
// recorded takes Escape to end the recording; a field being edited lets go
// of the focus first). A dialog closes on Ctrl+W as well.
TEST_F(SettingsWayInTest, CtrlWAndEscapeCloseTheSettingsWindow) {
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->rootView() != nullptr; }, 20000));
    const auto open = [&]() -> QPointer<SettingsWindow> {
        SettingsWindow* settings = windows.openSettings();
        EXPECT_TRUE(QTest::qWaitForWindowActive(settings));
        EXPECT_TRUE(QTest::qWaitFor([&] { return settings->findChild<SettingsView*>() != nullptr; }, 20000));
        return settings;
    };
    const auto press = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QTest::keyClick(target, Qt::Key(key), modifiers);
    };

    QPointer<SettingsWindow> settings = open();
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings; }, 20000));

    settings = open();
    press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings; }, 20000));

    // While a shortcut is being recorded, Escape ends the recording only.
    app.settingsStore().setSelectedTab(SettingsRowType::keybindings);
    settings = open();
    auto* keybindings = settings->findChild<SettingsKeybindingsView*>();
    ASSERT_NE(keybindings, nullptr);
    keybindings->toggleRecording(KeybindingActions::all.front());
    ASSERT_TRUE(keybindings->recordingAction().has_value());
    press(Qt::Key_Escape);
    EXPECT_FALSE(keybindings->recordingAction().has_value());
    QCoreApplication::processEvents();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings; }, 20000));

    // In a field being edited, the first Escape ends the editing.
    settings = open();
    auto* field = new QLineEdit(settings);
    field->show();
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 20000));
    press(Qt::Key_Escape);
    QCoreApplication::processEvents();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_FALSE(field->hasFocus());
    press(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !settings; }, 20000));

    // A dialog of the application closes on Ctrl+W.
    QDialog dialog(main);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    press(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }, 20000));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // A main window stays open.
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    press(Qt::Key_W, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
}

// A shortcut belongs to one action: the recorder refuses a combination that
// one of the fixed commands of the menus or the tool bar holds (Qt would
// fire neither) and names it, as it does for another action's; an action's
// own menu item is no rival to it.
TEST_F(SettingsWayInTest, TheRecorderRefusesAShortcutAMenuCommandHolds) {
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main->rootView() != nullptr; }, 20000));
    app.settingsStore().setSelectedTab(SettingsRowType::keybindings);
    SettingsWindow* settings = windows.openSettings();
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    SettingsKeybindingsView* pane = nullptr;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (pane = settings->findChild<SettingsKeybindingsView*>()); }, 20000));
    ConfigStore& config = app.configStore();

    using Action = KeybindingAction;
    const auto Ctrl = Qt::ControlModifier;
    const auto Shift = Qt::ShiftModifier;
    struct Case {
        Action action;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString refusal; // empty: stored
        QString stored;  // the action's shortcut afterwards
    };
    const Case cases[] = {
        {Action::newConversation, Qt::Key_N, Ctrl, "Ctrl+N is already used by “New Window”.", "Ctrl+Shift+N"},
        {Action::goBack, Qt::Key_S, Ctrl | Shift, "Ctrl+Shift+S is already used by “Toggle Sidebar”.",
         "Ctrl+["},
        {Action::goBack, Qt::Key_L, Ctrl | Shift, "Ctrl+Shift+L is already used by “Focus Input”.", "Ctrl+["},
        {Action::newConversation, Qt::Key_N, Ctrl | Shift, {}, "Ctrl+Shift+N"},
        {Action::goBack, Qt::Key_B, Ctrl, {}, "Ctrl+B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        settings->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        pane->toggleRecording(c.action);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : settings;
        QTest::keyClick(target, c.key, c.modifiers);
        EXPECT_FALSE(pane->recordingAction().has_value());
        QMessageBox* alert = pane->rejectionAlert();
        const bool refused = alert && alert->isVisible();
        EXPECT_EQ((refused ? alert->informativeText() : QString()).toStdString(), c.refusal.toStdString());
        if (refused)
            alert->button(QMessageBox::Ok)->click();
        EXPECT_EQ(config.keybinding(c.action).displayString().toStdString(), c.stored.toStdString());
    }
    // The menus follow what was stored; New Window keeps its shortcut alone.
    EXPECT_EQ(main->findChild<QAction*>(QStringLiteral("command.goBack"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_B));
    EXPECT_EQ(main->findChild<QAction*>(QStringLiteral("command.newConversation"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    EXPECT_EQ(windows.command(QStringLiteral("command.newWindow"))->shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_N));
}

} // namespace
