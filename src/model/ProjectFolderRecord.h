#pragma once

// A folder that was a project, by the path it was added under and by what
// it was (its device and inode, the kernel's handle of it and when it was
// made, where the file system has them): the built-in agent's commands may
// have written it. Written when a call's commands or file tools are let
// write it; kept when the project is removed, so that what a call left
// there is still judged so.

#include "model/Model.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class ModelContext;

class ProjectFolderRecord final : public Model {
    ZORVAN_ENTITY(ProjectFolderRecord)
public:
    ProjectFolderRecord(const QString& path, qint64 device, qint64 inode, qint64 born,
                        const QByteArray& handle, const QDateTime& recordedAt);

    QString path() const { return m_path; }
    // The device and inode numbers as the kernel gives them, kept as their
    // 64 bits; `born` in nanoseconds since 1970, 0 where unknown.
    qint64 device() const { return m_device; }
    qint64 inode() const { return m_inode; }
    qint64 born() const { return m_born; }
    QByteArray handle() const { return m_handle; }
    QDateTime recordedAt() const { return m_recordedAt; }

    static std::vector<ProjectFolderRecord*> all(ModelContext& context);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    ProjectFolderRecord() = default;
    QString m_path;
    qint64 m_device = 0;
    qint64 m_inode = 0;
    qint64 m_born = 0;
    QByteArray m_handle;
    QDateTime m_recordedAt;
};
