#pragma once

// `source` bound at `target` for a test's length, where the test process
// may mount (as root; a normal user runs the test under unshare -Urm).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

class BindMount {
public:
    BindMount(const QString& source, const QString& target) : m_target(QFile::encodeName(target)) {
        m_mounted = ::mount(QFile::encodeName(source).constData(), m_target.constData(), nullptr, MS_BIND,
                            nullptr) == 0;
    }
    ~BindMount() {
        if (m_mounted)
            ::umount2(m_target.constData(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;

    bool mounted() const { return m_mounted; }

private:
    QByteArray m_target;
    bool m_mounted = false;
};
