#pragma once

// The menu items that act on one main window: File "New Conversation" and
// "New project"; View "Command Palette…", "Go Back", "Go Forward", "Select
// Item Below", "Select Item Above"; the "Conversation" menu's "Focus Input".
// Each window carries its own, acting on its own navigation state, with a
// window-scoped shortcut from the user's keybindings (the defaults until the
// window's configuration store is set), replaced as soon as a keybinding
// changes. Without a navigation state (the store not open yet) every item is
// disabled; otherwise each follows its rule as the window's state changes.

#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

class MenuCommands : public QObject {
    Q_OBJECT
public:
    // The items' shortcuts work while `window` is the active window.
    explicit MenuCommands(QWidget* window);

    void setWindowState(WindowState* state);
    WindowState* windowState() const { return m_windowState; }

    // Appends "New Conversation" and "New project" to the File menu.
    void addFileCommands(QMenu* file) const;
    // Appends the "View" and "Conversation" menus.
    void addMenus(QMenuBar* bar) const;

    QAction* action(KeybindingAction action) const { return m_actions.value(action); }

private:
    QAction* make(KeybindingAction action, const QString& title, const char* symbol,
                  std::function<void()> run);
    void updateShortcuts();
    void updateEnabled();

    QWidget* m_window;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    QList<QMetaObject::Connection> m_connections;
    QMap<KeybindingAction, QAction*> m_actions;
};
