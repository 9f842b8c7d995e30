#pragma once

// Whether a process (by id, as a stand-in wrote it to a file) still lives.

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

// Alive and not a zombie, after giving a dying process a moment.
inline bool alive(pid_t pid) {
    for (int i = 0; i < 20; ++i) {
        if (pid <= 0 || ::kill(pid, 0) != 0)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray text = stat.readAll();
            const qsizetype close = text.lastIndexOf(')');
            if (close > 0 && text.mid(close + 2, 1) == "Z")
                return false;
        }
        QThread::msleep(50);
    }
    return true;
}

} // namespace ProcessChecks
