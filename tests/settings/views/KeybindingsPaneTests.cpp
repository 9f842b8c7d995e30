/*
 * Drives the keybindings pane with real clicks and key presses and checks which combinations are
 * stored, refused or ignored. A click on a row's shortcut button starts a recording, the next key
 * goes to the focused widget, and the outcome is read from the pane's recording action, the row's
 * text and the config store. The store is shared with the pane, so a test can also change it
 * directly and expect the rows to follow. Keys need an active window, so a refusal's alert has to
 * be closed and the window activated again before the next recording.
 */
#include "../../shell/SettingsFixture.h"

#include "settings/views/SettingsKeybindingRecorderRow.h"
#include "settings/views/SettingsKeybindingsView.h"
#include "shell/ConfigStore.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Action = KeybindingAction;
using Modifier = Keybinding::Modifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Alt = Qt::AltModifier;
constexpr auto Meta = Qt::MetaModifier;

// The pane in a window of its own, beside another page to leave it for.
class KeybindingsPaneTest : public SettingsFixture {
protected:
    // Failures here use EXPECT because gtest's ASSERT macros return from the function and can't be
    // used in a constructor. The window owns the layout's widgets, so the pane is never deleted by
    // hand.
    KeybindingsPaneTest() {
        auto* stack = new QStackedWidget;
        stack->setObjectName(QStringLiteral("stack"));
        pane = new SettingsKeybindingsView(config);
        stack->addWidget(pane);
        stack->addWidget(new QLabel(QStringLiteral("elsewhere")));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(stack);
        window.resize(640, 560);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    SettingsKeybindingRecorderRow* row(Action action) { return pane->row(action); }
    void clickShortcut(Action action) { QTest::mouseClick(row(action)->shortcutButton(), Qt::LeftButton); }
    // Sends the key where a user's would go. Without a focused widget it falls back to the window,
    // so a recording is reached only if the click left the focus in the right place.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : &window, key, modifiers);
    }
    // An empty string means that no alert is showing. The alert object can outlive its closing, so
    // its mere existence proves nothing and visibility is checked too.
    QString alertMessage() {
        QMessageBox* alert = pane->rejectionAlert();
        return alert && alert->isVisible() ? alert->informativeText() : QString();
    }
    void closeAlert() {
        if (QMessageBox* alert = pane->rejectionAlert())
            alert->button(QMessageBox::Ok)->click();
        // The alert took the activation with it, and later key presses need the window active
        // again.
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // Index 1 is the plain label, so this hides the pane without destroying it.
    void leavePane() { window.findChild<QStackedWidget*>(QStringLiteral("stack"))->setCurrentIndex(1); }

    // Declared before the window so that it is destroyed after it: the pane inside the window was
    // built on this store.
    ConfigStore config;
    QWidget window;
    SettingsKeybindingsView* pane = nullptr;
};

TEST_F(KeybindingsPaneTest, RowsShowTheActionsShortcutsAndTheFooter) {
    for (Action action : KeybindingActions::all) {
        ASSERT_TRUE(row(action));
        EXPECT_EQ(row(action)->shortcutText(), KeybindingActions::defaultKeybinding(action).displayString());
        EXPECT_FALSE(row(action)->resetButton()->isVisible());
    }
    // The loop compares the rows with the same defaults the program uses; these two literals also
    // pin what the defaults are and how they are written.
    EXPECT_EQ(row(Action::commandPalette)->shortcutText(), QStringLiteral("Ctrl+Shift+P"));
    EXPECT_EQ(row(Action::selectItemBelow)->shortcutText(), QStringLiteral("Meta+J"));
    auto* general = pane->findChild<QWidget*>(QStringLiteral("keybindings.section.General"));
    auto* conversation = pane->findChild<QWidget*>(QStringLiteral("keybindings.section.Conversation"));
    ASSERT_TRUE(general && conversation);
    EXPECT_EQ(general->findChildren<SettingsKeybindingRecorderRow*>().size(), 6);
    EXPECT_EQ(conversation->findChildren<SettingsKeybindingRecorderRow*>().size(), 3);
    // The General section does have a footer label, but it stays hidden.
    EXPECT_FALSE(general->findChild<QLabel*>(QStringLiteral("settingsSection.footer"))->isVisible());
    EXPECT_EQ(conversation->findChild<QLabel*>(QStringLiteral("settingsSection.footer"))->text(),
              QStringLiteral("Click a shortcut to record a new key combination — it must include Ctrl or "
                             "Meta. Esc cancels, Backspace restores the default."));
}

TEST_F(KeybindingsPaneTest, RecordedCombinationsAreStoredRefusedOrIgnored) {
    enum class Outcome { stored, refused, ignored };
    struct Case {
        Action action;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Outcome outcome;
        QString text; // the stored shortcut's text, or the refusal
    };
    // Refusals cover the exact combination: Ctrl+Q is reserved, yet Ctrl+Shift+Q is stored.
    // Ignored are keys without Ctrl or Meta, such as Alt+A, and keys that can't be recorded even
    // with them, such as the arrows, F5, Return, Tab or a modifier on its own. Meta comes before
    // Ctrl in the stored text.
    const Case cases[] = {
        {Action::newConversation, Qt::Key_P, Ctrl | Shift, Outcome::refused,
         "Ctrl+Shift+P is already used by “Command Palette”."},
        {Action::selectItemAbove, Qt::Key_J, Meta, Outcome::refused,
         "Meta+J is already used by “Select Item Below”."},
        {Action::goBack, Qt::Key_Q, Ctrl, Outcome::refused, "Ctrl+Q is reserved by the system."},
        {Action::goBack, Qt::Key_Comma, Ctrl, Outcome::refused, "Ctrl+, is reserved by the system."},
        {Action::goBack, Qt::Key_M, Ctrl, Outcome::refused, "Ctrl+M is reserved by the system."},
        {Action::goBack, Qt::Key_Q, Ctrl | Shift, Outcome::stored, "Ctrl+Shift+Q"},
        {Action::goBack, Qt::Key_W, Ctrl | Alt, Outcome::stored, "Ctrl+Alt+W"},
        {Action::goBack, Qt::Key_Space, Ctrl, Outcome::stored, "Ctrl+Space"},
        {Action::focusInput, Qt::Key_K, Meta | Ctrl, Outcome::stored, "Meta+Ctrl+K"},
        {Action::goBack, Qt::Key_A, Alt, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_A, Shift, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_A, Qt::NoModifier, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_Left, Ctrl, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_Up, Meta | Shift, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_F5, Ctrl, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_Return, Ctrl, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_Tab, Ctrl, Outcome::ignored, {}},
        {Action::goBack, Qt::Key_Control, Ctrl, Outcome::ignored, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
        // Drops what an earlier case stored, so that each case starts from the defaults and an
        // empty customKeybindings() really means that this case stored nothing.
        config.setCustomKeybindings(std::nullopt);
        clickShortcut(c.action);
        ASSERT_EQ(pane->recordingAction(), c.action);
        EXPECT_EQ(row(c.action)->shortcutText(), QStringLiteral("Type shortcut…"));
        press(c.key, c.modifiers);
        switch (c.outcome) {
        case Outcome::stored:
            EXPECT_FALSE(pane->recordingAction());
            EXPECT_EQ(config.keybinding(c.action).displayString(), c.text);
            EXPECT_EQ(row(c.action)->shortcutText(), c.text);
            EXPECT_TRUE(row(c.action)->resetButton()->isVisible());
            EXPECT_EQ(alertMessage(), QString());
            break;
        case Outcome::refused:
            EXPECT_FALSE(pane->recordingAction());
            // A refusal must leave no override behind, not even one equal to the default.
            EXPECT_FALSE(config.customKeybindings());
            EXPECT_EQ(alertMessage(), c.text);
            EXPECT_EQ(pane->rejectionAlert()->windowTitle(), QStringLiteral("Shortcut Not Saved"));
            EXPECT_EQ(row(c.action)->shortcutText(),
                      KeybindingActions::defaultKeybinding(c.action).displayString());
            closeAlert();
            EXPECT_FALSE(pane->rejectionAlert()->isVisible());
            break;
        case Outcome::ignored:
            // An ignored key doesn't end the recording: the row keeps its prompt and waits for
            // another key. Esc then ends it, so that the check after the switch holds for all
            // three outcomes.
            EXPECT_EQ(pane->recordingAction(), c.action);
            EXPECT_EQ(row(c.action)->shortcutText(), QStringLiteral("Type shortcut…"));
            EXPECT_FALSE(config.customKeybindings());
            press(Qt::Key_Escape);
            break;
        }
        EXPECT_FALSE(pane->recordingAction());
    }
}

TEST_F(KeybindingsPaneTest, TheDefaultBackspaceEscAndResetButton) {
    const Keybinding custom(QStringLiteral("b"), Modifier::command);
    // Set in the store, not through the pane, so the row has to pick up the change by itself.
    // Modifier::command is what the row shows as Ctrl.
    config.setKeybinding(custom, Action::goBack);
    EXPECT_EQ(row(Action::goBack)->shortcutText(), QStringLiteral("Ctrl+B"));
    EXPECT_TRUE(row(Action::goBack)->resetButton()->isVisible());
    EXPECT_EQ(row(Action::goBack)->resetButton()->toolTip(), QStringLiteral("Reset to Default"));

    // An action's own current shortcut is accepted.
    clickShortcut(Action::goBack);
    press(Qt::Key_B, Ctrl);
    EXPECT_FALSE(pane->recordingAction());
    EXPECT_EQ(config.keybinding(Action::goBack), custom);
    EXPECT_EQ(alertMessage(), QString());

    // Esc keeps the binding, whatever modifiers are held.
    clickShortcut(Action::goBack);
    press(Qt::Key_Escape, Ctrl | Shift);
    EXPECT_FALSE(pane->recordingAction());
    EXPECT_EQ(config.keybinding(Action::goBack), custom);

    // Recording the default removes the override, and the reset button goes.
    clickShortcut(Action::goBack);
    // Ctrl+[ is the default of goBack, which held the only override, so the store has no custom
    // keybindings left.
    press(Qt::Key_BracketLeft, Ctrl);
    EXPECT_FALSE(config.customKeybindings());
    EXPECT_FALSE(row(Action::goBack)->resetButton()->isVisible());

    // Backspace restores the default; on a default it changes nothing.
    config.setKeybinding(custom, Action::goBack);
    clickShortcut(Action::goBack);
    // Meta+Backspace contains Meta but is still taken as the restore key, not recorded as a
    // shortcut.
    press(Qt::Key_Backspace, Meta);
    EXPECT_FALSE(pane->recordingAction());
    EXPECT_FALSE(config.customKeybindings());
    clickShortcut(Action::goForward);
    press(Qt::Key_Backspace);
    EXPECT_FALSE(pane->recordingAction());
    EXPECT_EQ(row(Action::goForward)->shortcutText(), QStringLiteral("Ctrl+]"));

    // The reset button.
    config.setKeybinding(custom, Action::goBack);
    // The button works without a recording under way.
    row(Action::goBack)->resetButton()->click();
    EXPECT_FALSE(config.customKeybindings());
    EXPECT_FALSE(row(Action::goBack)->resetButton()->isVisible());

    // A binding taken by an override is refused too.
    config.setKeybinding(custom, Action::goForward);
    // Go Forward has Ctrl+] by default, so a refusal naming it for Ctrl+B shows that the check
    // looks at current bindings, not only at defaults.
    clickShortcut(Action::goBack);
    press(Qt::Key_B, Ctrl);
    EXPECT_EQ(alertMessage(), QStringLiteral("Ctrl+B is already used by “Go Forward”."));
    EXPECT_EQ(config.keybinding(Action::goBack), KeybindingActions::defaultKeybinding(Action::goBack));
}

TEST_F(KeybindingsPaneTest, ClicksMoveOrEndTheRecordingAndKeysReachNoShortcutMeanwhile) {
    clickShortcut(Action::goBack);
    // A second click on the same row cancels the recording, while a click on another row moves it
    // there and gives the first row its text back.
    clickShortcut(Action::goBack);
    EXPECT_FALSE(pane->recordingAction());
    EXPECT_EQ(row(Action::goBack)->shortcutText(), QStringLiteral("Ctrl+["));
    clickShortcut(Action::goBack);
    clickShortcut(Action::focusInput);
    EXPECT_EQ(pane->recordingAction(), Action::focusInput);
    EXPECT_EQ(row(Action::goBack)->shortcutText(), QStringLiteral("Ctrl+["));
    EXPECT_EQ(row(Action::focusInput)->shortcutText(), QStringLiteral("Type shortcut…"));

    // Application-wide shortcuts fire wherever the focus is, so they would trigger during a
    // recording unless the pane gets the keys first. One sits on a reserved combination and one on
    // a free one, to cover both a refusal and a stored shortcut.
    auto* close = new QAction(&window);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    close->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(close);
    auto* other = new QAction(&window);
    other->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    other->setShortcutContext(Qt::ApplicationShortcut);
    window.addAction(other);
    QSignalSpy closed(close, &QAction::triggered);
    QSignalSpy otherFired(other, &QAction::triggered);

    // The recording of focusInput from above is still running. The refusal ends it, so it is
    // started again once the alert is closed.
    press(Qt::Key_W, Ctrl);
    EXPECT_EQ(closed.size(), 0);
    EXPECT_EQ(alertMessage(), QStringLiteral("Ctrl+W is reserved by the system."));
    closeAlert();
    clickShortcut(Action::focusInput);
    press(Qt::Key_E, Ctrl);
    EXPECT_EQ(otherFired.size(), 0);
    EXPECT_EQ(config.keybinding(Action::focusInput).displayString(), QStringLiteral("Ctrl+E"));

    // Leaving the pane ends a recording; the keys then reach the shortcuts.
    clickShortcut(Action::goBack);
    leavePane();
    EXPECT_FALSE(pane->recordingAction());
    press(Qt::Key_W, Ctrl);
    // The same key now triggers the action once, which also shows that the zero counts above came
    // from the recording and not from a shortcut that never worked.
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(config.keybinding(Action::goBack), KeybindingActions::defaultKeybinding(Action::goBack));
}

} // namespace
