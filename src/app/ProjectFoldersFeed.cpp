#include "app/ProjectFoldersFeed.h"

#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "support/Log.h"
#include "support/ProjectFolders.h"

#include <QObject>
#include <QStringList>

#include <exception>

namespace ProjectFoldersFeed {

namespace {

void feed(ModelContext& context) {
    QStringList folders;
    try {
        for (const Project* project : Project::inSidebarOrder(context))
            if (project->path().isLocalFile())
                folders << project->path().toLocalFile();
    } catch (const std::exception& error) {
        // What was fed last stands: a store that cannot be read removed nothing.
        Z_LOG_ERROR(QStringLiteral("could not read the project folders: ") + QString::fromUtf8(error.what()));
        return;
    }
    ProjectFolders::feed(folders);
}

bool touchesProjects(const StoreChanges& changes) {
    // Rows a cascade removes are not listed: any deletion may have been one.
    if (!changes.deleted.isEmpty())
        return true;
    for (const QList<PersistentIdentifier>* ids : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *ids)
            if (id.entity == QLatin1String("Project"))
                return true;
    return false;
}

} // namespace

void install(const std::shared_ptr<Persistence>& container, QObject* owner) {
    Z_TRACE_FREE();
    ModelContext& context = container->mainContext();
    feed(context);
    QObject::connect(&context, &ModelContext::changed, owner, [&context](const StoreChanges& changes) {
        if (touchesProjects(changes))
            feed(context);
    });
}

} // namespace ProjectFoldersFeed
