/*
 * Keeps a file of absolute paths, one to a line, and tells whether a path is one of them or lies
 * below one. A cache shared by the process mirrors the file behind a mutex; holds() and add() both
 * call refresh() under that lock before they look at it. add() writes to the file alone, and its
 * lines reach the cache through a later refresh. Apart from this, gitEntriesIn() walks a folder
 * tree for .git entries and uses gitFolderNamedBy() to follow those that are files; neither
 * touches the record.
 */
#include "support/UntrustedRepositories.h"

#include "support/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace UntrustedRepositories {

namespace {

// A record that large is not read (every path then counts as recorded:
// nothing planted runs, at the cost of hooks).
constexpr qint64 maxRecordSize = 16 * 1024 * 1024;

struct Cache {
    std::mutex lock;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    bool tooLarge = false;
    QSet<QString> paths;
};

Cache& cache() {
    static Cache c;
    return c;
}

bool atOrBelow(const QString& path, const QString& folder) {
    // "/a/b" covers "/a/b/c" but not "/a/bc". Equality is tested first, so a path that starts with
    // the folder is longer and the index is in range. The root needs its own case, as it already
    // ends in the slash looked for.
    return path == folder || folder == QLatin1String("/") ||
           (path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/'));
}

// Brings the cache up to the file; called with the lock held. The file is
// only appended to: what was read stays, the rest is read from where the
// last read ended.
void refresh(Cache& c) {
    const QByteArray file = QFile::encodeName(recordPath());
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        c.paths.clear();
        c.size = -1;
        c.tooLarge = false;
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    // Another file in its place, or a shorter one, makes the old offset meaningless, so reading
    // starts over from 0.
    if (info.st_dev != c.device || info.st_ino != c.inode || info.st_size < c.size) {
        c.paths.clear();
        c.size = 0;
        c.device = info.st_dev;
        c.inode = info.st_ino;
    }
    c.tooLarge = info.st_size > maxRecordSize;
    if (!c.tooLarge && info.st_size > c.size) {
        QByteArray text(qsizetype(info.st_size - c.size), Qt::Uninitialized);
        const ssize_t got = ::pread(fd, text.data(), size_t(text.size()), c.size);
        if (got > 0) {
            text.truncate(got);
            // Only whole lines: an append under way ends later.
            const qsizetype end = text.lastIndexOf('\n') + 1;
            for (const QByteArray& line : text.first(end).split('\n'))
                if (line.startsWith('/'))
                    c.paths.insert(QFile::decodeName(line));
            // Moves past the whole lines only. Of "/a\n/b\n/c" six bytes are taken, and the next
            // read starts at "/c"; without any newline `end` is 0 and nothing is taken.
            c.size += end;
        }
    }
    ::close(fd);
}

} // namespace

QString recordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/untrusted-repositories");
}

bool holds(const QString& path) {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    refresh(c);
    if (c.tooLarge)
        return true;
    // The hash lookup answers for a path recorded itself; only the others need the walk over all
    // the records.
    if (c.paths.contains(path))
        return true;
    for (const QString& recorded : std::as_const(c.paths))
        if (atOrBelow(path, recorded))
            return true;
    return false;
}

void add(const QStringList& paths) {
    QByteArray lines;
    {
        // The lock covers choosing the lines, not writing them. Two threads may therefore both
        // append a path, which does no harm, as the set holds it once.
        Cache& c = cache();
        std::lock_guard guard(c.lock);
        refresh(c);
        QSet<QString> added;
        // A record is one absolute path on one line, so relative paths and paths with a newline
        // are left out. `added` catches repeats within the call, which the cache cannot know of
        // yet.
        for (const QString& path : paths)
            if (path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1Char('\n')) &&
                !c.paths.contains(path) && !added.contains(path)) {
                added.insert(path);
                lines += QFile::encodeName(path) + '\n';
            }
    }
    if (lines.isEmpty())
        return;
    const QString file = recordPath();
    QDir().mkpath(QFileInfo(file).path());
    // One write of whole lines with O_APPEND: processes adding at once
    // never interleave within a line.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A partial write counts as a failure too. It is only logged; the caller is not told.
    if (fd < 0 || ::write(fd, lines.constData(), size_t(lines.size())) != ssize_t(lines.size()))
        Z_LOG_ERROR(QStringLiteral("could not record the repositories a command made in ") + file);
    if (fd >= 0)
        ::close(fd);
}

QString gitFolderNamedBy(const QString& dotGit) {
    QFile file(dotGit);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // git reads no longer one; nor does this.
    QByteArray text = file.read(4096);
    // Reading the full 4096 bytes means the file may go on, so the name could be cut short and is
    // not used.
    if (!text.startsWith("gitdir: ") || text.size() >= 4096)
        return {};
    text = text.mid(8);
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    if (text.isEmpty())
        return {};
    const QString named = QFile::decodeName(text);
    // A relative name starts from the folder that holds the .git file: "../.git/modules/sub" in
    // /w/sub/.git gives /w/.git/modules/sub. cleanPath() works on the text alone, so the folder
    // need not exist.
    return QDir::cleanPath(
        named.startsWith(QLatin1Char('/')) ? named : QFileInfo(dotGit).path() + QLatin1Char('/') + named);
}

QStringList gitEntriesIn(const QString& folder) {
    QStringList found;
    std::vector<QString> pending{folder};
    int entries = 0;
    // An explicit stack instead of recursion, so deep trees do not use up the call stack. The
    // entry limit is checked between folders: one that has been opened is read to its end.
    while (!pending.empty() && entries < 200000) {
        const QString at = pending.back();
        pending.pop_back();
        DIR* dir = ::opendir(QFile::encodeName(at).constData());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            ++entries;
            const QString path = at + QLatin1Char('/') + QFile::decodeName(entry->d_name);
            struct stat info {};
            // lstat() does not follow links, so a link to a folder is not entered and the walk
            // cannot loop through one.
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            // A .git folder is listed but not walked into.
            if (std::strcmp(entry->d_name, ".git") == 0) {
                found << path;
                if (S_ISREG(info.st_mode))
                    if (const QString named = gitFolderNamedBy(path); !named.isEmpty())
                        found << named;
            } else if (S_ISDIR(info.st_mode)) {
                pending.push_back(path);
            }
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace UntrustedRepositories
