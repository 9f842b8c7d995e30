#pragma once

// The palette's fixed commands: those the window's state allows, in a fixed
// order, with the shortcuts of the bindings in effect; a query keeps those
// whose title matches, best first. Rows hold the window state and the store
// context weakly. Nothing without a window state. Main thread only.

#include "commands/CommandPaletteItem.h"

#include <QList>
#include <QString>

#include <functional>

class ModelContext;
class WindowState;

class PaletteCommandRows {
public:
    // `openSettings` is what the settings command runs.
    static QList<CommandPaletteItem> matchingCommands(const QString& query, WindowState* windowState,
                                                      ModelContext* modelContext,
                                                      const std::function<void()>& openSettings);
};
