/*
 * Carries a folder record between its object and its row, one column for each field; apart from
 * read, nothing here changes a field after construction.
 */
#include "model/ProjectFolderRecord.h"

#include "model/ModelContext.h"

const EntityInfo& ProjectFolderRecord::entityInfo() {
    static const EntityInfo info{QStringLiteral("ProjectFolderRecord"), "project_folder_records", nullptr,
                                 &ProjectFolderRecord::makeEmpty};
    return info;
}

ProjectFolderRecord::ProjectFolderRecord(const QString& path, qint64 device, qint64 inode, qint64 born,
                                         const QByteArray& handle, const QDateTime& recordedAt)
    : m_path(path), m_device(device), m_inode(inode), m_born(born), m_handle(handle),
      m_recordedAt(recordedAt) {}

// Ids come from AUTOINCREMENT and only grow, so this lists the records in the order they were
// inserted.
std::vector<ProjectFolderRecord*> ProjectFolderRecord::all(ModelContext& context) {
    return context.fetch<ProjectFolderRecord>({{}, {}, QStringLiteral("id")});
}

// The column names must match those in write and in the table, so a new field needs a change in
// both methods and a migration step.
void ProjectFolderRecord::read(const Row& row) {
    m_path = row.text("path");
    m_device = row.integer("device");
    m_inode = row.integer("inode");
    m_born = row.integer("born");
    m_handle = row.bytes("handle");
    m_recordedAt = row.date("recorded_at");
}

void ProjectFolderRecord::write(RowWriter& w) const {
    w.set("path", m_path);
    w.set("device", m_device);
    w.set("inode", m_inode);
    w.set("born", m_born);
    w.set("handle", m_handle);
    w.set("recorded_at", m_recordedAt);
}
