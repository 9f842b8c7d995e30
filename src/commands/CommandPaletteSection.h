#pragma once

// One titled group of palette rows; a published section is never empty.

#include "commands/CommandPaletteItem.h"

#include <QList>
#include <QMetaType>
#include <QString>

struct CommandPaletteSection {
    // "recent", "commands", "conversations", "projects", "pinned",
    // "integrations", "linearIssues" or "githubPulls".
    QString id;
    QString title;
    QList<CommandPaletteItem> items;
};

Q_DECLARE_METATYPE(CommandPaletteSection)
