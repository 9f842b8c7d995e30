#pragma once

// Records the folders the built-in agent's commands may have written
// (ProjectFolderRecord), each once: a folder under a path, as it was.
//
//   ProjectFolderRecordActor records(persistence);
//   co_await records.record(path, device, inode, born, handle);

#include "model/StoreActor.h"

class ProjectFolderRecordActor : public StoreActor {
public:
    explicit ProjectFolderRecordActor(std::shared_ptr<Persistence> persistence);

    // Adds the record unless one of the same path and folder is kept.
    QCoro::Task<> record(QString path, qint64 device, qint64 inode, qint64 born, QByteArray handle);
};
