#pragma once

// A file system that never answers, mounted at `target` for a test's length,
// as a dropped network or FUSE mount leaves one: every look at it (a stat,
// an open, a path through it) waits in the kernel until the test ends. It is
// FUSE with no daemon: the kernel's /dev/fuse opened, mounted and never
// read, so each request stays queued (a wait the process's exit still ends).
// Every user meets it (allow_other), so a second process as another user
// waits too. Where the process may mount (root, with /dev/fuse); ending it
// unmounts and lets every waiting look fail.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

class HungMount {
public:
    explicit HungMount(const QString& target) : m_target(QFile::encodeName(target)) {
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fuse < 0)
            return;
        const QByteArray options =
            "fd=" + QByteArray::number(m_fuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        if (::mount("zorvan-hung", m_target.constData(), "fuse", MS_NOSUID | MS_NODEV, options.constData()) !=
            0) {
            ::close(m_fuse);
            m_fuse = -1;
        }
    }
    ~HungMount() {
        if (m_fuse < 0)
            return;
        ::umount2(m_target.constData(), MNT_DETACH);
        ::close(m_fuse); // the last descriptor: every request still queued fails
    }
    HungMount(const HungMount&) = delete;
    HungMount& operator=(const HungMount&) = delete;

    bool mounted() const { return m_fuse >= 0; }

private:
    QByteArray m_target;
    int m_fuse = -1;
};
