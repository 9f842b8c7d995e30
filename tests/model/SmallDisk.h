#pragma once

// A folder on a file system of a given size of its own, for the tests of a
// full disk.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A folder on a file system of `bytes` of its own (a tmpfs in a mount
// namespace of the test process's own, as root), so a disk is really full;
// skipReason() says why none could be had.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder)) {
        QDir().mkpath(folder);
        if (::geteuid() != 0) {
            m_skip = QStringLiteral("only root mounts a small disk");
            return;
        }
        static const bool namespaced =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const QByteArray size = "size=" + QByteArray::number(bytes);
        if (!namespaced || ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, size.constData()) != 0)
            m_skip = QStringLiteral("no tmpfs of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
        else
            m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::optional<QString>& skipReason() const { return m_skip; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    std::optional<QString> m_skip;
};
