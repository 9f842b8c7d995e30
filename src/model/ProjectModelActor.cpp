/*
 * Runs each change to the project list as one closure passed to perform. Adding checks for a
 * duplicate before it moves anything, and removing closes the gap it leaves. Exceptions from the
 * closures travel through the awaited perform to the caller, and the lines reporting success come
 * after it, so a failed change never logs one.
 */
#include "model/ProjectModelActor.h"

#include "model/Project.h"
#include "store/StoreError.h"
#include "support/Log.h"

namespace {
const QString persistenceCategory = QStringLiteral("Persistence");
}

ProjectModelActor::ProjectModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("ProjectModelActor")) {
    Z_TRACE();
}

QCoro::Task<> ProjectModelActor::addProject(QUrl pathURL) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        const QUrl canonical = Project::canonicalPath(pathURL);
        const std::vector<Project*> projects = context.fetch<Project>();
        // Compared in canonical form: projects stored before it may end in "/".
        for (Project* project : projects)
            if (Project::canonicalPath(project->path()) == canonical)
                throw StoreError::projectExists();
        // These were fetched before the insert, so the new project is not shifted: orders 0 and 1
        // become 1 and 2, leaving 0 free for it.
        for (Project* project : projects)
            project->updateSidebarOrder(project->sidebarOrder() + 1);
        // The constructor canonicalises the path itself, and the absent name makes it use the
        // folder's own.
        context.insert(
            std::make_unique<Project>(pathURL, std::nullopt, true, 0, QDateTime::currentDateTimeUtc()));
    };
    co_await perform(std::move(work));
    Z_LOG_DEBUG(QStringLiteral("Project ") + pathURL.toString() + QStringLiteral(" added"));
}

QCoro::Task<> ProjectModelActor::reorderProjects(QList<PersistentIdentifier> orderedIds) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // Projects left out of the list keep their old order and can tie with a listed one.
        for (qsizetype position = 0; position < orderedIds.size(); ++position)
            if (Project* project = context.object<Project>(orderedIds[position]))
                project->updateSidebarOrder(position);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> ProjectModelActor::removeProject(PersistentIdentifier id) {
    Z_TRACE();
    // Declared outside the try so that the closure, the handler and the last log line share it;
    // capturing it by reference holds because this coroutine stays suspended in its frame while
    // perform is awaited. It stays empty for an unknown id, which also silences the final line.
    std::optional<QString> removed;
    try {
        auto work = [=, &removed](ModelContext& context) {
            Project* project = context.object<Project>(id);
            if (!project) {
                Z_LOG_ERROR_CAT(persistenceCategory,
                                QStringLiteral("removeProject called with unknown id ") + id.toText());
                return;
            }
            removed = project->name();
            Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("removing project ") + *removed);
            context.remove(project);
            qint64 position = 0;
            // Fetched after the removal, so projects left at 1, 3 and 4 become 0, 1 and 2.
            for (Project* other : context.fetch<Project>({{}, {}, QStringLiteral("sidebar_order, id")}))
                other->updateSidebarOrder(position++);
        };
        co_await perform(std::move(work));
    } catch (const std::exception& error) {
        if (removed)
            Z_LOG_ERROR_CAT(persistenceCategory, QStringLiteral("failed to remove project ") + *removed +
                                                     QStringLiteral(": ") + QString::fromUtf8(error.what()));
        // Rethrown as it was, so the caller still sees the original exception type.
        throw;
    }
    if (removed)
        Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("removed project ") + *removed);
}
