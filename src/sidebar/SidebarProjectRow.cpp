/*
 * Finds a project's running conversations, words the row and its confirmation, and removes the
 * project. remove() does its part on the models and the window at once, then hands plain
 * identifiers to a coroutine that awaits each stop before it deletes the project. That coroutine
 * ends by logging a failure, so a caller may drop the task.
 */
#include "sidebar/SidebarProjectRow.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ProjectModelActor.h"
#include "runners/AgentRunnerStore.h"
#include "shell/WindowState.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QPointer>

#include <algorithm>
#include <exception>

namespace {

// Every parameter is taken by value, because the caller's references may be gone after the first
// suspension. A stop that throws ends in the handler below, so the project is then not deleted.
QCoro::Task<> stopAndDelete(PersistentIdentifier project, std::shared_ptr<Persistence> container,
                            QPointer<AgentRunnerStore> runs, QList<PersistentIdentifier> running) {
    try {
        for (const PersistentIdentifier& conversation : running) {
            // The run store may be destroyed while a stop is awaited, hence the test before each
            // one. Without a store the remaining stops are skipped but the deletion still goes
            // ahead.
            if (!runs)
                break;
            auto stop = runs->cancelRunner(conversation);
            co_await std::move(stop);
        }
        ProjectModelActor projects(container);
        auto removal = projects.removeProject(project);
        co_await std::move(removal);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT("SidebarProjectRow",
                        QStringLiteral("project removal failed: ") + ErrorText::describe(error));
    }
}

} // namespace

QList<PersistentIdentifier>
SidebarProjectRow::runningConversationIDs(ModelContext& context, const QSet<PersistentIdentifier>& active,
                                          const PersistentIdentifier& project) {
    QList<PersistentIdentifier> running;
    for (const PersistentIdentifier& id : active) {
        // The handler sits inside the loop so that one unreadable conversation does not lose the
        // others.
        try {
            Conversation* conversation = context.object<Conversation>(id);
            Project* owner = conversation ? conversation->project() : nullptr;
            if (owner && owner->id() == project)
                running.append(id);
        } catch (const std::exception&) {
            // Not readable now: not counted, not stopped by this row.
        }
    }
    // A QSet has no fixed iteration order; sorting gives the same result for the same set.
    std::sort(running.begin(), running.end(),
              [](const PersistentIdentifier& a, const PersistentIdentifier& b) { return a.id < b.id; });
    return running;
}

QString SidebarProjectRow::runningText(int running) {
    return QStringLiteral("%1 running").arg(running);
}

QString SidebarProjectRow::removalTitle(const QString& name) {
    return QStringLiteral("Remove ") + name + QLatin1Char('?');
}

// With 0 running, only the base text is returned; 1 gives "1 running agent will be stopped. "
// before it, and 2 gives "2 running agents will be stopped. ".
QString SidebarProjectRow::removalMessage(int running) {
    const QString base = QStringLiteral("The project leaves the sidebar and its conversations are deleted. "
                                        "The folder on disk is not touched.");
    if (running < 1)
        return base;
    return QString::number(running) + QStringLiteral(" running agent") +
           (running == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" will be stopped. ") + base;
}

QCoro::Task<> SidebarProjectRow::remove(const PersistentIdentifier& project,
                                        std::shared_ptr<Persistence> container, AgentRunnerStore& runs,
                                        WindowState& window) {
    Z_TRACE();
    // This function is no coroutine, so these steps finish before it returns. The running list is
    // read while `container` is still held here, ahead of the move into the task, and `window` is
    // not passed on.
    QList<PersistentIdentifier> running =
        runningConversationIDs(container->mainContext(), runs.activeConversations(), project);
    window.projectWasRemoved(project);
    return stopAndDelete(project, std::move(container), QPointer<AgentRunnerStore>(&runs),
                         std::move(running));
}
