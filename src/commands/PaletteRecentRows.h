#pragma once

// The palette's Recent list, which every window shares: the ids of the
// rows the user ran last, most recent first (at most five, no repeats),
// kept by the window's configuration store; and the rows they stand for at
// an empty query. Without a window or its configuration store nothing is
// recorded and nothing is recent. Main thread only.

#include "commands/CommandPaletteItem.h"

#include <QList>
#include <QString>

#include <optional>

class ModelContext;
class WindowState;

class PaletteRecentRows {
public:
    // Puts the row's id at the head of the list.
    static void recordExecution(const CommandPaletteItem& item, WindowState* windowState);
    // Each stored id's row, taken from `pool` (the rows of this rebuild),
    // else looked up in the store; ids of what is gone are skipped, and stay
    // stored.
    static QList<CommandPaletteItem> recentItems(const QList<CommandPaletteItem>& pool,
                                                 WindowState* windowState, ModelContext* modelContext);
    // The row of a conversation, project, issue or pull request id, looked
    // up in the store; none for other ids or what is gone.
    static std::optional<CommandPaletteItem>
    recentItemOutsidePools(const QString& id, WindowState* windowState, ModelContext* modelContext);
};
