/*
 * Builds one window's command actions, places them in its menus and keeps their shortcuts and
 * enabled state current. The actions are made once and outlive any change of window state:
 * setWindowState swaps the state and configuration they work from. From then on the state's
 * signals lead to updateEnabled and the configuration's signal to updateShortcuts. The menus and
 * the window hold the same QAction objects, so one update reaches both the menu entry and the key.
 */
#include "commands/views/MenuCommands.h"

#include "shell/ConfigStore.h"
#include "shell/WindowState.h"
#include "shell/views/KeybindingShortcut.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

MenuCommands::MenuCommands(QWidget* window) : QObject(window), m_window(window) {
    Z_TRACE();
    // Each action other than Focus Input reads the window's state when it runs.
    const auto withState = [this](void (*run)(WindowState&)) {
        // The handlers are plain function pointers and so can capture no state; m_windowState is
        // looked up on each trigger, which lets actions made here follow a later setWindowState.
        return [this, run] {
            if (m_windowState)
                run(*m_windowState);
        };
    };
    make(KeybindingAction::newConversation, QStringLiteral("New Conversation"), nullptr,
         withState([](WindowState& s) { s.startNewConversation(std::nullopt); }));
    make(KeybindingAction::addNewProject, QStringLiteral("New project"), nullptr,
         withState([](WindowState& s) { s.setShowingProjectPicker(true); }));
    // One action both opens and closes: it flips the flag, and CommandPaletteOverlay builds or
    // dismisses its panel on the flag's change signal.
    make(KeybindingAction::commandPalette, QStringLiteral("Command Palette…"), "command",
         withState([](WindowState& s) { s.setCommandPalettePresented(!s.commandPalettePresented()); }));
    make(KeybindingAction::goBack, QStringLiteral("Go Back"), "chevron.backward",
         withState([](WindowState& s) { s.goBackInHistory(); }));
    make(KeybindingAction::goForward, QStringLiteral("Go Forward"), "chevron.forward",
         withState([](WindowState& s) { s.goForwardInHistory(); }));
    make(KeybindingAction::selectItemBelow, QStringLiteral("Select Item Below"), "arrow.down",
         withState([](WindowState& s) { s.selectAdjacentListItem(1); }));
    make(KeybindingAction::selectItemAbove, QStringLiteral("Select Item Above"), "arrow.up",
         withState([](WindowState& s) { s.selectAdjacentListItem(-1); }));
    make(KeybindingAction::focusInput, QStringLiteral("Focus Input"), "text.cursor",
         [] { Q_EMIT NotificationHub::instance().focusConversationInput(); });
    // Both work on m_actions, so they come after the last make; updateEnabled dereferences the
    // entry of every kind it names.
    updateShortcuts();
    updateEnabled();
}

QAction* MenuCommands::make(KeybindingAction kind, const QString& title, const char* symbol,
                            std::function<void()> run) {
    auto* action = new QAction(title, this);
    action->setObjectName(QStringLiteral("command.") + KeybindingActions::rawValue(kind));
    if (symbol)
        action->setIcon(SymbolIcon::icon(QLatin1String(symbol)));
    // The shortcut fires only while this action's window is the active one, so several windows can
    // each hold the same binding.
    action->setShortcutContext(Qt::WindowShortcut);
    KeybindingShortcut::markBindable(action);
    connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
    // On the window too, so the shortcut works wherever the window's focus is.
    m_window->addAction(action);
    m_actions.insert(kind, action);
    return action;
}

// Null is allowed: it leaves no connections and disables all eight actions.
void MenuCommands::setWindowState(WindowState* state) {
    Z_TRACE();
    // Without this the previous state would go on triggering updates, and setting the same state
    // twice would connect it twice.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_windowState = state;
    m_config = state ? state->configStore() : nullptr;
    if (state) {
        // These signals cover what updateEnabled reads; a condition added there needs its signal
        // here, or the action stays stale until another one fires.
        for (auto signal : {&WindowState::contentChanged, &WindowState::historyChanged,
                            &WindowState::commandPalettePresentedChanged, &WindowState::gitChangesPathChanged,
                            &WindowState::showingProjectPickerChanged, &WindowState::presentationChanged})
            m_connections.append(connect(state, signal, this, &MenuCommands::updateEnabled));
    }
    if (m_config)
        m_connections.append(
            connect(m_config, &ConfigStore::customKeybindingsChanged, this, &MenuCommands::updateShortcuts));
    // The signals report later changes only, so the new state's current values are applied now.
    updateShortcuts();
    updateEnabled();
}

void MenuCommands::updateShortcuts() {
    // setShortcut replaces the earlier sequence, so a changed binding does not leave its old key
    // active.
    for (auto it = m_actions.cbegin(); it != m_actions.cend(); ++it)
        it.value()->setShortcut(KeybindingShortcut::sequence(KeybindingActions::binding(it.key(), m_config)));
}

// Recomputes every action from the current state, whichever signal called. A disabled action's
// shortcut does not fire either.
void MenuCommands::updateEnabled() {
    WindowState* state = m_windowState;
    const auto enable = [this](KeybindingAction kind, bool enabled) {
        m_actions.value(kind)->setEnabled(enabled);
    };
    const bool showsProject =
        state && state->content() && state->content()->is(ContentViewType::Kind::project);
    enable(KeybindingAction::newConversation, showsProject);
    enable(KeybindingAction::addNewProject, state);
    enable(KeybindingAction::commandPalette, state);
    // With an empty back list and one forward entry, Go Back is off and Go Forward on.
    enable(KeybindingAction::goBack, state && !state->history().back().isEmpty());
    enable(KeybindingAction::goForward, state && !state->history().forward().isEmpty());
    enable(KeybindingAction::selectItemBelow, state && !state->isOverlayPresented());
    enable(KeybindingAction::selectItemAbove, state && !state->isOverlayPresented());
    enable(KeybindingAction::focusInput, state && !state->isAnyModalPresented());
}

void MenuCommands::addFileCommands(QMenu* file) const {
    file->addAction(action(KeybindingAction::newConversation));
    file->addAction(action(KeybindingAction::addNewProject));
}

void MenuCommands::addMenus(QMenuBar* bar) const {
    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("menu.view"));
    view->addAction(action(KeybindingAction::commandPalette));
    view->addSeparator();
    view->addAction(action(KeybindingAction::goBack));
    view->addAction(action(KeybindingAction::goForward));
    view->addSeparator();
    view->addAction(action(KeybindingAction::selectItemBelow));
    view->addAction(action(KeybindingAction::selectItemAbove));

    QMenu* conversation = bar->addMenu(QStringLiteral("&Conversation"));
    conversation->setObjectName(QStringLiteral("menu.conversation"));
    conversation->addAction(action(KeybindingAction::focusInput));
}
