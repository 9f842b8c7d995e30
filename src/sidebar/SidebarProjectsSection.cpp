#include "sidebar/SidebarProjectsSection.h"

#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ProjectModelActor.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <QHash>

#include <exception>

struct SidebarProjectsSection::Writes {
    std::shared_ptr<Persistence> container;
    QList<QList<PersistentIdentifier>> queue; // whole orders, oldest first
    bool running = false;
};

SidebarProjectsSection::SidebarProjectsSection(std::shared_ptr<Persistence> container, QObject* parent)
    : QObject(parent), m_container(std::move(container)), m_writes(std::make_shared<Writes>()) {
    Z_TRACE();
    m_writes->container = m_container;
}

SidebarProjectsSection::~SidebarProjectsSection() = default;

std::vector<Project*> SidebarProjectsSection::projects() const {
    std::vector<Project*> stored = Project::inSidebarOrder(m_container->mainContext());
    if (!m_moved)
        return stored;
    // Projects the move does not know (added since) keep their stored place
    // at the top; the moved ones follow in the moved order.
    std::vector<Project*> listed;
    QHash<PersistentIdentifier, Project*> known;
    for (Project* project : stored) {
        if (m_moved->contains(project->id()))
            known.insert(project->id(), project);
        else
            listed.push_back(project);
    }
    for (const PersistentIdentifier& id : *m_moved)
        if (Project* project = known.value(id))
            listed.push_back(project);
    return listed;
}

qint64 SidebarProjectsSection::conversationCount() const {
    Z_TRACE();
    try {
        return Conversation::countOpen(m_container->mainContext());
    } catch (const std::exception&) {
        return 0; // a failed count shows no badge
    }
}

bool SidebarProjectsSection::isWriting() const {
    return m_writes->running || !m_writes->queue.isEmpty();
}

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
    QList<PersistentIdentifier> order = moved(listed, sourceOffsets, destination);
    if (order == listed)
        return;
    m_moved = order;
    m_writes->queue.append(order);
    Q_EMIT orderChanged();
    if (!m_writes->running) {
        auto task = drain(m_writes, this); // runs on by itself; it logs its failures
        Q_UNUSED(task);
    }
}

QCoro::Task<> SidebarProjectsSection::drain(std::shared_ptr<Writes> writes,
                                            QPointer<SidebarProjectsSection> section) {
    writes->running = true;
    bool lastFailed = false;
    while (!writes->queue.isEmpty()) {
        QList<PersistentIdentifier> order = writes->queue.takeFirst();
        try {
            ProjectModelActor projects(writes->container);
            auto reorder = projects.reorderProjects(order);
            co_await std::move(reorder);
            lastFailed = false;
        } catch (const std::exception& error) {
            Z_LOG_ERROR(QStringLiteral("project reorder failed: ") + ErrorText::describe(error));
            lastFailed = true;
        }
    }
    writes->running = false;
    if (section)
        section->writesEnded(lastFailed);
}

void SidebarProjectsSection::writesEnded(bool lastFailed) {
    Z_TRACE_D(lastFailed ? QStringLiteral("failed") : QStringLiteral("stored"));
    // Stored (the main context has it by now: its refresh was queued before
    // the write's end) or failed: either way the stored order is what shows.
    m_moved.reset();
    Q_EMIT orderChanged();
    Q_EMIT writesFinished();
}
