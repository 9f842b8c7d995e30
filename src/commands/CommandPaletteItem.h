#pragma once

// One row of the command palette. Rows are compared by `id` alone (the
// action is a closure); the id forms are PaletteItemIDs'.

#include "commands/CommandPaletteItemImage.h"

#include <QMetaType>
#include <QString>

#include <functional>
#include <optional>

struct CommandPaletteItem {
    QString id;
    QString title;
    std::optional<QString> subtitle;
    CommandPaletteItemImage image;
    // Only the fixed commands carry one.
    std::optional<QString> shortcutHint;
    // Runs on the main thread. It holds what it needs weakly and does nothing
    // once that is gone.
    std::function<void()> action;
};

Q_DECLARE_METATYPE(CommandPaletteItem)
