#pragma once

// The palette's conversations and projects: which match the query, in what
// order, and their rows. A conversation's row shows its title and project
// and opens it; a project's row shows its name and folder and opens the
// project's new-conversation page. Rows hold the window state and the store
// context weakly and the stored object by its persistent identifier,
// resolved when the row runs: a row whose object went away does nothing.
// Nothing without a window state or a store context, or when the store
// cannot be read. Main thread only.

#include "commands/CommandPaletteItem.h"
#include "support/PersistentIdentifier.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

class Conversation;
class ModelContext;
class PaletteCandidates;
class Project;
class QUrl;
class WindowState;

class PaletteConversationRows {
public:
    // The empty query: the five last prompted. A query: the six best
    // matches of the displayed titles, newest prompted first on a tie.
    static QList<CommandPaletteItem> matchingConversations(const QString& query, WindowState* windowState,
                                                           ModelContext* modelContext,
                                                           PaletteCandidates& candidates);
    // The empty query: the first six in sidebar order. A query: the six
    // best by name or by "New Conversation " and the name, in sidebar order
    // on a tie.
    static QList<CommandPaletteItem> matchingProjects(const QString& query, WindowState* windowState,
                                                      ModelContext* modelContext,
                                                      PaletteCandidates& candidates);

    // The rows of one conversation and one project, as their sources build them.
    static CommandPaletteItem conversationItem(Conversation& conversation, WindowState* windowState,
                                               ModelContext* modelContext);
    static CommandPaletteItem projectItem(Project& project, WindowState* windowState,
                                          ModelContext* modelContext);

    // A project folder as the project row shows it: the path decoded, the
    // home folder as "~" when the path lies in it.
    static QString folderText(const QUrl& path, const QString& home);

    // A stored object of T by identifier, or none when it is gone (or cannot be read).
    template <typename T> static T* stored(ModelContext* context, const PersistentIdentifier& id);

private:
    static CommandPaletteItem conversationRow(const PersistentIdentifier& id, const QString& title,
                                              const std::optional<QString>& projectName,
                                              WindowState* windowState, ModelContext* modelContext);
    static CommandPaletteItem projectRow(const PersistentIdentifier& id, const QString& identity,
                                         const QString& name, const QString& folder, WindowState* windowState,
                                         ModelContext* modelContext);
};
