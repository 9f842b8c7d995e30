#include "app/ProjectFoldersFeed.h"

#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ProjectFolderRecord.h"
#include "model/ProjectFolderRecordActor.h"
#include "support/Log.h"
#include "support/ProjectFolders.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <exception>

namespace ProjectFoldersFeed {

namespace {

void feed(ModelContext& context) {
    QStringList folders;
    QList<ProjectFolders::Place> recorded;
    try {
        for (const Project* project : Project::inSidebarOrder(context))
            if (project->path().isLocalFile())
                folders << project->path().toLocalFile();
        for (const ProjectFolderRecord* record : ProjectFolderRecord::all(context))
            recorded << ProjectFolders::Place{
                record->path(),
                {quint64(record->device()), quint64(record->inode()), record->born(), record->handle()}};
    } catch (const std::exception& error) {
        // What was fed last stands: a store that cannot be read removed nothing.
        Z_LOG_ERROR(QStringLiteral("could not read the project folders: ") + QString::fromUtf8(error.what()));
        return;
    }
    ProjectFolders::feed(folders, recorded);
}

bool touchesProjects(const StoreChanges& changes) {
    // Rows a cascade removes are not listed: any deletion may have been one.
    if (!changes.deleted.isEmpty())
        return true;
    for (const QList<PersistentIdentifier>* ids : {&changes.inserted, &changes.updated})
        for (const PersistentIdentifier& id : *ids)
            if (id.entity == QLatin1String("Project") || id.entity == QLatin1String("ProjectFolderRecord"))
                return true;
    return false;
}

// Writes a record; one that fails is logged, and met again at the next feed
// or call (until then it counts as recorded).
QCoro::Task<> record(std::shared_ptr<Persistence> container, ProjectFolders::Place place) {
    try {
        ProjectFolderRecordActor records(container);
        co_await records.record(place.path, qint64(place.identity.device), qint64(place.identity.inode),
                                place.identity.born, place.identity.handle);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("could not record the folder ") + place.path + QStringLiteral(": ") +
                    QString::fromUtf8(error.what()));
    }
}

} // namespace

void install(const std::shared_ptr<Persistence>& container, QObject* owner) {
    Z_TRACE_FREE();
    ModelContext& context = container->mainContext();
    // Met on any thread (a call's preparation, the feed's resolution); kept
    // through a store actor on the owner's thread.
    ProjectFolders::setRecorder(
        [owner = QPointer<QObject>(owner),
         weak = std::weak_ptr<Persistence>(container)](const ProjectFolders::Place& place) {
            QMetaObject::invokeMethod(
                owner,
                [weak, place] {
                    if (std::shared_ptr<Persistence> store = weak.lock())
                        record(std::move(store), place);
                },
                Qt::QueuedConnection);
        });
    feed(context);
    QObject::connect(&context, &ModelContext::changed, owner, [&context](const StoreChanges& changes) {
        if (touchesProjects(changes))
            feed(context);
    });
}

} // namespace ProjectFoldersFeed
