#include "shell/views/KeybindingShortcut.h"

namespace KeybindingShortcut {

QKeySequence sequence(const Keybinding& binding) {
    // Qt's key codes of printable keys are their upper-case characters.
    const QChar key = binding.keyEquivalent();
    return QKeySequence(QKeyCombination(
        binding.eventModifiers(), Qt::Key(key == u' ' ? int(Qt::Key_Space) : int(key.toUpper().unicode()))));
}

} // namespace KeybindingShortcut
