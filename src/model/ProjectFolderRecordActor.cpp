/*
 * Adds a folder record in one closure that first looks through the kept ones, so repeating a call
 * with the same values inserts nothing.
 */
#include "model/ProjectFolderRecordActor.h"

#include "model/ProjectFolderRecord.h"
#include "support/Log.h"

ProjectFolderRecordActor::ProjectFolderRecordActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("ProjectFolderRecordActor")) {
    Z_TRACE();
}

QCoro::Task<> ProjectFolderRecordActor::record(QString path, qint64 device, qint64 inode, qint64 born,
                                               QByteArray handle) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // All five values must match, so a folder remade at the same path with another inode gets
        // its own record. The time is left out of the comparison, and a kept record holds on to
        // its first one.
        for (const ProjectFolderRecord* kept : ProjectFolderRecord::all(context))
            if (kept->path() == path && kept->device() == device && kept->inode() == inode &&
                kept->born() == born && kept->handle() == handle)
                return;
        context.insert(std::make_unique<ProjectFolderRecord>(path, device, inode, born, handle,
                                                             QDateTime::currentDateTimeUtc()));
    };
    co_await perform(std::move(work));
}
