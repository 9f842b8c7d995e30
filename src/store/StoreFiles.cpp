/*
 * Answers questions about the store's files by path, through stat and access, and makes, restricts
 * or renames them without handing out a descriptor. The three-file operations walk the same suffix
 * list, so the store, its -wal and its -shm are treated as one set. Apart from that, a count of
 * open stores, kept under a mutex, is the only state shared between calls.
 */
#include "store/StoreFiles.h"

#include "support/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace StoreFiles {

QString resolved(const QString& storePath) {
    QString path = QFileInfo(storePath).absoluteFilePath();
    // SQLite itself gives up after about a hundred links.
    for (int links = 0; links < 100; ++links) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = QFileInfo(info.absolutePath(), info.symLinkTarget()).absoluteFilePath();
    }
    const QFileInfo file(path);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // canonicalFilePath() is empty when the folder does not exist; the path is then only cleaned,
    // its folder's links left unresolved.
    return folder.isEmpty() ? QDir::cleanPath(path) : folder + QLatin1Char('/') + file.fileName();
}

const QStringList& suffixes() {
    static const QStringList list = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    return list;
}

Facts facts(const QString& path) {
    struct stat info {};
    // Any stat failure, not just a missing file, comes back as exists = false.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), qint64(info.st_size)};
}

Access access(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), ::access(native.constData(), R_OK) == 0,
            ::access(native.constData(), W_OK) == 0, info.st_uid};
}

void createPrivate(const QString& storePath) {
    // O_EXCL makes open fail when the name is taken, even by a dangling link, so an existing file
    // gets no descriptor here.
    const int fd =
        ::open(QFile::encodeName(storePath).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void makePrivate(const QString& storePath) {
    for (const QString& suffix : suffixes()) {
        const QByteArray name = QFile::encodeName(storePath + suffix);
        struct stat info {};
        if (::stat(name.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) != 0600)
            ::chmod(name.constData(), 0600);
    }
}

QString asideName(const QString& storePath) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = storePath + QStringLiteral(".corrupt-") + stamp;
    // One leftover companion is enough to rule a name out: if only base-wal exists, the loop below
    // goes on to base-2.
    const auto taken = [](const QString& name) {
        for (const QString& suffix : suffixes())
            if (facts(name + suffix).exists)
                return true;
        return false;
    };
    QString target = base;
    for (int n = 2; taken(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return target;
}

QString moveAside(const QString& storePath) {
    Z_TRACE_FREE();
    const QString target = asideName(storePath);
    for (const QString& suffix : suffixes()) {
        // A failed rename is logged and the loop goes on, so the returned name does not prove that
        // all three files moved.
        if (facts(storePath + suffix).exists && !QFile::rename(storePath + suffix, target + suffix))
            Z_LOG_ERROR(QStringLiteral("could not move ") + storePath + suffix + QStringLiteral(" aside"));
    }
    makePrivate(target);
    return target;
}

QString text(const QString& storePath) {
    const QFileInfo info(storePath);
    // Both values go into one arg() call, so a %2 inside the file name is not itself replaced.
    return QStringLiteral("%1, %1-wal and %1-shm in %2")
        .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
}

bool isReadOnlyFolder(const QString& folder) {
    if (::access(QFile::encodeName(folder).constData(), W_OK) == 0)
        return false;
    // Other errors, such as ENOENT for a missing folder, give false.
    return errno == EROFS || errno == EACCES || errno == EPERM;
}

QString userName(uid_t uid) {
    // The entry lies in storage a later getpwuid may overwrite, so the name is copied out at once.
    if (const passwd* entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(uid);
}

namespace {

std::mutex openLock;
QHash<QString, int> openStores;

} // namespace

void noteOpened(const QString& storePath) {
    const std::lock_guard lock(openLock);
    // A new key starts at 0. Two opens count 2, and the store stays open here until the second
    // close.
    ++openStores[QFileInfo(storePath).absoluteFilePath()];
}

void noteClosed(const QString& storePath) {
    const std::lock_guard lock(openLock);
    // absoluteFilePath() follows no links, so open, close and query must name the store by the
    // same path.
    const QString key = QFileInfo(storePath).absoluteFilePath();
    if (--openStores[key] <= 0)
        openStores.remove(key);
}

bool isOpenHere(const QString& storePath) {
    const std::lock_guard lock(openLock);
    return openStores.value(QFileInfo(storePath).absoluteFilePath()) > 0;
}

} // namespace StoreFiles
