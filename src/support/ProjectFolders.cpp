#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ProjectFolders {

namespace {

struct State {
    std::mutex lock;
    std::condition_variable fed;
    bool known = false;
    quint64 generation = 0; // of the last feed
    QStringList written;
    QStringList folders;   // written and real, each once: the projects' and the recorded ones'
    QList<Place> recorded; // from the store
    QList<Place> noted;    // met since, until the store has them
    std::function<void(const Place&)> recorder;
};

State& state() {
    static State s;
    return s;
}

QStringList cleaned(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths)
        if (path.startsWith(QLatin1Char('/')))
            if (const QString clean = QDir::cleanPath(path); !result.contains(clean))
                result << clean;
    return result;
}

void appendOnce(QStringList& list, const QString& path) {
    if (!path.isEmpty() && !list.contains(path))
        list << path;
}

bool isRecorded(const QList<Place>& places, const Place& place) {
    return std::any_of(places.begin(), places.end(), [&place](const Place& known) {
        return known.path == place.path && known.identity.isSame(place.identity);
    });
}

// Keeps `place` as written, unless it is known already; tells the recorder.
void note(const Place& place) {
    if (!place.identity.valid())
        return;
    std::function<void(const Place&)> recorder;
    {
        std::lock_guard guard(state().lock);
        State& s = state();
        if (isRecorded(s.recorded, place) || isRecorded(s.noted, place))
            return;
        s.noted << place;
        appendOnce(s.folders, place.path);
        recorder = s.recorder;
    }
    if (recorder)
        recorder(place);
}

// Sets the folders, unless a later feed came meanwhile. A project is
// recorded only once commands were let write it (noteWritten): a project
// the sandbox keeps read-only as a whole (one holding the home folder)
// leaves no record that would outlive it.
void publish(quint64 generation, const QStringList& written, const QList<Place>& recorded) {
    QStringList folders = written;
    for (const QString& path : written)
        appendOnce(folders, realLocation(path));
    for (const Place& place : recorded) {
        appendOnce(folders, QDir::cleanPath(place.path));
        appendOnce(folders, realLocation(place.path));
    }
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (generation != s.generation)
            return;
        s.written = written;
        s.recorded = recorded;
        s.noted.removeIf([&recorded](const Place& place) { return isRecorded(recorded, place); });
        for (const Place& place : std::as_const(s.noted))
            appendOnce(folders, place.path);
        s.folders = folders;
        s.known = true;
    }
    s.fed.notify_all();
}

quint64 nextGeneration() {
    std::lock_guard guard(state().lock);
    return ++state().generation;
}

} // namespace

bool Identity::isSame(const Identity& other) const {
    if (!valid() || inode != other.inode)
        return false;
    // The same handle is the same folder, on whichever device number (a
    // disk numbered otherwise after a restart); another is a later one.
    if (!handle.isEmpty() && !other.handle.isEmpty())
        return handle == other.handle;
    if (born != 0 && other.born != 0)
        return born == other.born;
    return device == other.device;
}

Identity identityOf(const QString& path) {
    if (path.isEmpty())
        return {};
    // Both read from one descriptor: what a path names may change between two looks.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return {};
    Identity identity;
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &info) == 0) {
        identity.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        identity.inode = info.stx_ino;
        if (info.stx_mask & STATX_BTIME)
            identity.born = qint64(info.stx_btime.tv_sec) * 1000000000 + info.stx_btime.tv_nsec;
        alignas(file_handle) unsigned char buffer[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
        auto* named = reinterpret_cast<file_handle*>(buffer);
        named->handle_bytes = MAX_HANDLE_SZ;
        int mount = 0;
        if (::name_to_handle_at(fd, "", named, &mount, AT_EMPTY_PATH) == 0)
            identity.handle =
                QByteArray::number(named->handle_type) + ':' +
                QByteArray(reinterpret_cast<const char*>(named->f_handle), int(named->handle_bytes));
    }
    ::close(fd);
    return identity;
}

void feed(const QStringList& paths, const QList<Place>& recorded) {
    const QStringList written = cleaned(paths);
    const quint64 generation = nextGeneration();
    QThreadPool::globalInstance()->start(
        [generation, written, recorded] { publish(generation, written, recorded); });
}

void set(const QStringList& paths, const QList<Place>& recorded) {
    publish(nextGeneration(), cleaned(paths), recorded);
}

void setRecorder(std::function<void(const Place&)> recorder) {
    std::lock_guard guard(state().lock);
    state().recorder = std::move(recorder);
}

void noteWritten(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) {
        const QString clean = QDir::cleanPath(path);
        note({clean, identityOf(clean)});
    }
}

bool known() {
    std::lock_guard guard(state().lock);
    return state().known;
}

bool waitUntilKnown(std::chrono::milliseconds timeout) {
    State& s = state();
    std::unique_lock guard(s.lock);
    return s.fed.wait_for(guard, timeout, [&s] { return s.known; });
}

QStringList projects() {
    std::lock_guard guard(state().lock);
    return state().written;
}

QStringList all() {
    std::lock_guard guard(state().lock);
    return state().folders;
}

QStringList placesHolding(const QString& realPath) {
    QStringList written;
    QStringList folders;
    QList<Identity> identities;
    {
        std::lock_guard guard(state().lock);
        const State& s = state();
        written = s.written;
        folders = s.folders;
        for (const QList<Place>* places : {&s.recorded, &s.noted})
            for (const Place& place : *places)
                identities << place.identity;
    }
    // The project folders as they are now, by where and what they are.
    for (const QString& path : std::as_const(written)) {
        appendOnce(folders, realLocation(path));
        identities << identityOf(path);
    }
    QStringList holding;
    if (!realPath.startsWith(QLatin1Char('/')))
        return holding;
    for (QString at = QDir::cleanPath(realPath);; at = QFileInfo(at).path()) {
        bool place = folders.contains(at);
        if (!place) {
            const Identity identity = identityOf(at);
            place = identity.valid() &&
                    std::any_of(identities.begin(), identities.end(),
                                [&identity](const Identity& i) { return i.isSame(identity); });
        }
        if (place)
            holding << at;
        if (at == QLatin1String("/"))
            return holding;
    }
}

bool holds(const QString& realPath) {
    return !placesHolding(realPath).isEmpty();
}

bool within(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path.startsWith(folder) &&
           (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

QString realLocation(const QString& path) {
    // Component by component, as the kernel walks it, so that a link that
    // leads nowhere (yet) still leads somewhere.
    QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    int links = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts.at(i);
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            current.truncate(std::max<qsizetype>(0, current.lastIndexOf(QLatin1Char('/'))));
            continue;
        }
        const QString next = current + QLatin1Char('/') + part;
        const QByteArray encoded = QFile::encodeName(next);
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0)
            return QDir::cleanPath(current + QLatin1Char('/') + parts.mid(i).join(QLatin1Char('/')));
        if (S_ISLNK(info.st_mode) && ++links <= 40 && followLink(encoded, parts, i, current)) {
            i = -1;
            continue;
        }
        current = next;
    }
    return current.isEmpty() ? QStringLiteral("/") : current;
}

bool followLink(const QByteArray& link, QStringList& parts, qsizetype index, QString& current) {
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return false;
    const QString named = QFile::decodeName(QByteArray(target, length));
    parts = named.split(QLatin1Char('/'), Qt::SkipEmptyParts) + parts.mid(index + 1);
    if (named.startsWith(QLatin1Char('/')))
        current.clear();
    return true;
}

void resetForTesting() {
    State& s = state();
    std::lock_guard guard(s.lock);
    ++s.generation;
    s.known = false;
    s.written.clear();
    s.folders.clear();
    s.recorded.clear();
    s.noted.clear();
    s.recorder = {};
}

} // namespace ProjectFolders
