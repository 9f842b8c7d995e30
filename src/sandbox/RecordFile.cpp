/*
 * Opens record files without following a link or blocking, and takes advisory locks on them with a
 * bounded wait. A locked open goes through the plain open, then the lock, then a check that the
 * name still leads to the locked file, and starts over when it doesn't. Failures come back as a
 * negative descriptor with a text for the user, and no state is kept between calls.
 */
#include "sandbox/RecordFile.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace RecordFile {

Opened open(const QByteArray& name, int flags, mode_t mode) {
    Opened opened;
    opened.fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (opened.fd < 0) {
        // Saved first, because the lstat below can overwrite errno.
        const int error = errno;
        opened.missing = error == ENOENT;
        // A link (O_NOFOLLOW), a FIFO no one reads (opened to write), a
        // folder opened to write, a socket.
        opened.notAFile = error == ELOOP || error == ENXIO || error == EISDIR || error == EOPNOTSUPP;
        struct stat there {};
        opened.problem =
            opened.notAFile && ::lstat(name.constData(), &there) == 0
                ? QStringLiteral("it is ") + kindOf(there.st_mode) + QStringLiteral(", not a file")
                : QString::fromLocal8Bit(std::strerror(error));
        return opened;
    }
    // A folder or a FIFO opened for reading gets this far without an error, so the type is checked
    // on the descriptor itself, which a rename cannot change.
    if (::fstat(opened.fd, &opened.info) != 0) {
        opened.problem = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(opened.info.st_mode)) {
        opened.notAFile = true;
        opened.problem =
            QStringLiteral("it is ") + kindOf(opened.info.st_mode) + QStringLiteral(", not a file");
    } else {
        return opened;
    }
    ::close(opened.fd);
    opened.fd = -1;
    return opened;
}

bool lockWithin(int fd, int how) {
    using namespace std::chrono_literals;
    // Counts pauses, not clock time: 1000 sleeps of 10 ms, so up to 1001 attempts. An interrupted
    // call also adds 10 ms, without sleeping.
    for (auto waited = 0ms;; waited += 10ms) {
        if (::flock(fd, how | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || waited >= 10s)
            return false;
        std::this_thread::sleep_for(10ms);
    }
}

Opened openLocked(const QByteArray& name, int flags, int how, mode_t mode) {
    for (int tries = 0;; ++tries) {
        Opened opened = open(name, flags, mode);
        if (opened.fd < 0)
            return opened;
        if (!lockWithin(opened.fd, how)) {
            ::close(opened.fd);
            opened.fd = -1;
            opened.problem = QStringLiteral("another process has held it for more than ten seconds");
            return opened;
        }
        // The lock belongs to the opened file, not to its name. If a rename replaced the file
        // during the wait, this lock would not exclude those who open the new one, so it is
        // dropped by closing and the name is opened again.
        if (tries >= 8 || stillNamed(opened.fd, name))
            return opened;
        ::close(opened.fd);
    }
}

bool stillNamed(int fd, const QByteArray& name) {
    struct stat held {};
    struct stat named {};
    // Inode numbers are unique only within one file system, hence the device too.
    return ::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 && held.st_ino == named.st_ino &&
           held.st_dev == named.st_dev;
}

QString kindOf(mode_t mode) {
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(mode))
        return QStringLiteral("a link");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("a file");
}

QString setAside(const QString& path) {
    const QString base = path + QStringLiteral(".set-aside-") +
                         QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // A second move within the same second gets "-1", the last try "-99".
    for (int n = 0; n < 100; ++n) {
        const QString aside = n == 0 ? base : base + QLatin1Char('-') + QString::number(n);
        // Never over what is there: renameat2 without replacing.
        if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                        QFile::encodeName(aside).constData(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace RecordFile
