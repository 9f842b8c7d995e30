#include "shell/views/KeybindingShortcut.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QWidget>

namespace {

constexpr char bindableProperty[] = "bindableAction";

// "&File" → "File", "Save && Quit" → "Save & Quit", "Settings…" → "Settings".
QString menuTitle(const QString& text) {
    QString title;
    title.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size())
            ++i;
        title.append(text.at(i));
    }
    if (title.endsWith(u'…'))
        title.chop(1);
    return title.trimmed();
}

// Actions and those of their menus, depth first.
void collect(const QList<QAction*>& actions, QList<QAction*>& into) {
    for (QAction* action : actions) {
        into.append(action);
        if (QMenu* menu = action->menu())
            collect(menu->actions(), into);
    }
}

} // namespace

namespace KeybindingShortcut {

QKeySequence sequence(const Keybinding& binding) {
    // Qt's key codes of printable keys are their upper-case characters.
    const QChar key = binding.keyEquivalent();
    return QKeySequence(QKeyCombination(
        binding.eventModifiers(), Qt::Key(key == u' ' ? int(Qt::Key_Space) : int(key.toUpper().unicode()))));
}

void markBindable(QAction* action) {
    action->setProperty(bindableProperty, true);
}

QString fixedCommandHolding(const Keybinding& binding) {
    const QKeySequence wanted = sequence(binding);
    // Every action put on a widget of a window (a window's own, a tool
    // bar's, a menu bar's menus): what Qt matches a key against. A menu's
    // actions are reached from its menu bar; a context menu's fire only
    // while it is open.
    QList<QAction*> actions;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMenu*>(window))
            continue;
        collect(window->actions(), actions);
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (!qobject_cast<QMenu*>(widget))
                collect(widget->actions(), actions);
    }
    for (const QAction* action : std::as_const(actions)) {
        // A widget's own shortcut fires only in that widget, never beside a window's.
        if (action->shortcutContext() == Qt::WidgetShortcut || action->property(bindableProperty).toBool())
            continue;
        if (action->shortcuts().contains(wanted))
            return menuTitle(action->text());
    }
    return {};
}

} // namespace KeybindingShortcut
