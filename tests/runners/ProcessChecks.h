#pragma once

// Whether a process (by id, as a stand-in wrote it to a file) still lives.

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QThread>

#include <csignal>
#include <sys/types.h>

namespace ProcessChecks {

inline pid_t pidFrom(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(f.readAll().trimmed().toLongLong());
}

// Running now, and not a zombie.
inline bool runs(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close <= 0 || text.mid(close + 2, 1) != "Z";
}

// Still running after a dying process was given time to go: up to 20 s (a
// loaded machine schedules it late), without running the event loop, so only
// what was already done to it can end it.
inline bool alive(pid_t pid) {
    QElapsedTimer clock;
    clock.start();
    while (runs(pid)) {
        if (clock.elapsed() > 20000)
            return true;
        QThread::msleep(20);
    }
    return false;
}

} // namespace ProcessChecks
