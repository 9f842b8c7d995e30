#pragma once

// Whether a process (by id, as a stand-in wrote it to a file) still lives.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessChecks {

inline pid_t pidFrom(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(f.readAll().trimmed().toLongLong());
}

// What /proc says of a process after its name: "state parent group …"
// (the name may hold spaces and parentheses); nothing once it is gone.
inline QList<QByteArray> statFields(const QString& pid) {
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(512);
    return text.mid(text.lastIndexOf(')') + 2).split(' ');
}

// Running now, and not a zombie.
inline bool runs(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    const QList<QByteArray> fields = statFields(QString::number(pid));
    return fields.isEmpty() || fields[0] != "Z";
}

// Whether any process, a zombie included, has this one as its parent (but
// the app's child-process watch, which lives as long as the app).
inline bool hasChildren() {
    const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QList<QByteArray> fields = statFields(entry);
        if (fields.size() < 2 || fields[1] != self)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("while read -r op id"))
            return true;
    }
    return false;
}

// Still running after a dying process was given time to go: up to 20 s (a
// loaded machine schedules it late), without running the event loop, so only
// what was already done to it can end it. The wait ends as the process does:
// its pidfd becomes readable when it exits, child of ours or not.
inline bool alive(pid_t pid) {
    if (!runs(pid))
        return false;
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return runs(pid); // gone meanwhile
    pollfd exited{fd, POLLIN, 0};
    const int ready = ::poll(&exited, 1, 20000);
    ::close(fd);
    return ready != 1 && runs(pid);
}

} // namespace ProcessChecks
