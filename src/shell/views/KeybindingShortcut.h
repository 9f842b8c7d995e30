#pragma once

// A keybinding as a Qt shortcut: the binding's key equivalent (its first
// character, a space for an empty key) with its modifiers.

#include "shell/Keybinding.h"

#include <QKeySequence>

namespace KeybindingShortcut {

QKeySequence sequence(const Keybinding& binding);

} // namespace KeybindingShortcut
