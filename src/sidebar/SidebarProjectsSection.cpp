/*
 * Lists the projects, counts the open conversations and reorders the projects. The stored order is
 * read from the main context on each call and the write queue lays a pending move over it. A move
 * goes to the queue, which shows it at once and later runs the actor's task; the queue's signals
 * are passed on as this section's own.
 */
#include "sidebar/SidebarProjectsSection.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ProjectModelActor.h"
#include "sidebar/SidebarStoreWrites.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <exception>

namespace {
// The actor has to outlive the write it started, which it does as a local of the suspended
// coroutine. Errors are left to the queue that awaits this task.
QCoro::Task<> reorder(std::shared_ptr<Persistence> container, QList<PersistentIdentifier> order) {
    ProjectModelActor projects(std::move(container));
    auto write = projects.reorderProjects(std::move(order));
    co_await std::move(write);
}
} // namespace

// The queue is a child of this object and is deleted with it. It shares the container, so the
// member keeps its own pointer.
SidebarProjectsSection::SidebarProjectsSection(std::shared_ptr<Persistence> container, QObject* parent)
    : QObject(parent), m_container(std::move(container)),
      m_writes(new SidebarStoreWrites(m_container, QStringLiteral("SidebarProjectsSection"), this)) {
    Z_TRACE();
    connect(m_writes, &SidebarStoreWrites::listChanged, this, &SidebarProjectsSection::orderChanged);
    connect(m_writes, &SidebarStoreWrites::writesFinished, this, &SidebarProjectsSection::writesFinished);
}

SidebarProjectsSection::~SidebarProjectsSection() = default;

std::vector<Project*> SidebarProjectsSection::projects() const {
    return m_writes->listed(Project::inSidebarOrder(m_container->mainContext()));
}

// Nothing is cached: each call asks the store again.
qint64 SidebarProjectsSection::conversationCount() const {
    Z_TRACE();
    try {
        return Conversation::countOpen(m_container->mainContext());
    } catch (const std::exception&) {
        return 0; // a failed count shows no badge
    }
}

bool SidebarProjectsSection::isWriting() const {
    return m_writes->isWriting();
}

// Positions refer to projects(), so a move still being written is already counted in. For A, B, C,
// offset 0 with destination 3 gives B, C, A; with destination 1 the order stays the same and
// nothing is written.
void SidebarProjectsSection::moveProjects(const QList<int>& sourceOffsets, int destination) {
    Z_TRACE();
    QList<PersistentIdentifier> listed;
    try {
        for (Project* project : projects())
            listed.append(project->id());
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("project reorder failed: ") + ErrorText::describe(error));
        return;
    }
    // The outer function turns the final order into a write, and the inner one holds that order
    // until its turn in the queue comes.
    m_writes->move(
        listed, sourceOffsets, destination,
        [](QList<PersistentIdentifier> order) -> SidebarStoreWrites::Write {
            return [order](std::shared_ptr<Persistence> container) {
                return reorder(std::move(container), order);
            };
        },
        QStringLiteral("project reorder failed: "));
}
