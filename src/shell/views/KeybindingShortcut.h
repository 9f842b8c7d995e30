#pragma once

// A keybinding as a Qt shortcut: the binding's key equivalent (its first
// character, a space for an empty key) with its modifiers. And which of the
// application's fixed commands (New Window, Quit…) already holds a
// combination, so that a binding never shares its shortcut with one: Qt
// fires neither of two actions with the same shortcut in one window.

#include "shell/Keybinding.h"

#include <QKeySequence>

class QAction;

namespace KeybindingShortcut {

QKeySequence sequence(const Keybinding& binding);

// Marks `action` as one that carries a bindable action's shortcut; those
// are compared as bindings, not as fixed commands.
void markBindable(QAction* action);

// The title of the first fixed command of the application's windows (the
// actions of their menus, tool bars and widgets) whose shortcut is
// `binding`, as its menu shows it without the mnemonic and the trailing
// "…"; empty when none is.
QString fixedCommandHolding(const Keybinding& binding);

} // namespace KeybindingShortcut
