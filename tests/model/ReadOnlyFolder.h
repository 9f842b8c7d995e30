#pragma once

// Makes a folder one that cannot be written to, for this test process and
// the processes it starts, until it goes: as root (whom no mode stops) a
// read-only bind mount in a mount namespace of the test process's own;
// otherwise the folder's mode 0500. skipReason() says why neither could be
// had.

#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(QFile::encodeName(folder)) {
        if (::geteuid() == 0) {
            // Once per process: the test's thread (and the processes it
            // starts) gets mounts of its own, so nothing of the machine's changes.
            static const int namespaced =
                ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 0
                    : errno;
            if (namespaced != 0) {
                m_skip = QStringLiteral("no mount namespace of its own for a read-only bind mount: ") +
                         QString::fromLocal8Bit(std::strerror(namespaced));
                return;
            }
            if (::mount(m_folder.constData(), m_folder.constData(), nullptr, MS_BIND, nullptr) != 0) {
                m_skip = QStringLiteral("no bind mount: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            m_mounted = true;
            if (::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0)
                m_skip =
                    QStringLiteral("no read-only remount: ") + QString::fromLocal8Bit(std::strerror(errno));
        } else if (::chmod(m_folder.constData(), 0500) != 0) {
            m_skip = QStringLiteral("cannot set the folder's mode");
        } else {
            m_chmodded = true;
        }
        if (!m_skip && ::access(m_folder.constData(), W_OK) == 0)
            m_skip = QStringLiteral("the folder stays writable");
    }
    ~ReadOnlyFolder() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        if (m_chmodded)
            ::chmod(m_folder.constData(), 0700);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::optional<QString>& skipReason() const { return m_skip; }

private:
    QByteArray m_folder;
    bool m_mounted = false;
    bool m_chmodded = false;
    std::optional<QString> m_skip;
};
