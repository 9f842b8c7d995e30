#pragma once

// The rules of one project's row in the sidebar: which of its conversations
// run, the texts of the row and of its removal confirmation, and the removal
// itself.

#include "support/PersistentIdentifier.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

class AgentRunnerStore;
class ModelContext;
class Persistence;
class WindowState;

class SidebarProjectRow {
public:
    // The project's conversations among `active`, as `context` resolves
    // them (anything else is dropped), in identifier order.
    static QList<PersistentIdentifier> runningConversationIDs(ModelContext& context,
                                                              const QSet<PersistentIdentifier>& active,
                                                              const PersistentIdentifier& project);

    // "2 running".
    static QString runningText(int running);
    // "Remove <name>?"
    static QString removalTitle(const QString& name);
    // The confirmation's message with `running` conversations running.
    static QString removalMessage(int running);

    // Takes the project's running conversations now, moves the window off
    // the project before anything is stored, then in a task stops those runs
    // one after the other and deletes the project (with its conversations)
    // through a project store actor; a failure is logged ("project removal
    // failed: ") under "SidebarProjectRow". The task holds only identifiers,
    // the container and the run store, so it ends whatever becomes of the
    // row or the window. The returned task need not be awaited.
    static QCoro::Task<> remove(const PersistentIdentifier& project, std::shared_ptr<Persistence> container,
                                AgentRunnerStore& runs, WindowState& window);
};
