#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace ProjectFolders {

namespace {

using Clock = std::chrono::steady_clock;

// Where a stored folder really lies and what it is, as last found.
struct Resolved {
    QString real;
    Identity identity;
};

// One stored folder's resolution: its last answer, and the one under way.
struct Resolution {
    std::optional<Resolved> last;
    bool running = false;
    bool again = false; // asked for while one ran: the folder may have changed since it began
    Clock::time_point started;
};

struct State {
    std::mutex lock;
    std::condition_variable changed;
    bool known = false;
    QStringList written;                       // the project folders, clean
    QList<Place> recorded;                     // from the store
    QList<Place> noted;                        // met since, until the store has them
    std::map<QString, Resolution> resolutions; // by clean path, of written and recorded folders
    std::function<void(const Place&)> recorder;
};

// Never destroyed: a resolution stuck on a mount may end while the process exits.
State& state() {
    static auto* s = new State;
    return *s;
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
        recorder = s.recorder;
    }
    if (recorder)
        recorder(place);
}

// Whether a look at a stored folder may hold the looker for good: it has
// not answered yet, or its resolution is under way past its limit (it lies
// on a mount that stopped answering).
bool unanswered(const Resolution& resolution) {
    return !resolution.last || (resolution.running && Clock::now() - resolution.started > resolveLimit);
}

// Every folder commands may have written, by path: the projects and the
// recorded folders as written and where they lay when last resolved, and
// those met since; with `answeringOnly`, none of those that do not answer.
// Under the lock.
QStringList foldersOf(const State& s, bool answeringOnly = false) {
    QStringList stored = s.written;
    for (const Place& place : s.recorded)
        appendOnce(stored, QDir::cleanPath(place.path));
    QStringList folders;
    for (const QString& path : std::as_const(stored)) {
        const auto found = s.resolutions.find(path);
        if (answeringOnly && (found == s.resolutions.end() || unanswered(found->second)))
            continue;
        appendOnce(folders, path);
        if (found != s.resolutions.end() && found->second.last)
            appendOnce(folders, found->second.last->real);
    }
    for (const Place& place : s.noted)
        appendOnce(folders, place.path);
    return folders;
}

// Resolves `path` on a thread of its own, unless a resolution of it is
// under way (one stuck on a mount is not joined by another). Under the lock.
void startResolving(State& s, const QString& path) {
    Resolution& resolution = s.resolutions[path];
    if (resolution.running) {
        resolution.again = true;
        return;
    }
    resolution.running = true;
    resolution.started = Clock::now();
    try {
        std::thread([path] {
            State& s = state();
            for (bool more = true; more;) {
                Resolved found{realLocation(path), identityOf(path)};
                {
                    std::lock_guard guard(s.lock);
                    Resolution& resolution = s.resolutions[path];
                    resolution.last = std::move(found);
                    more = std::exchange(resolution.again, false);
                    resolution.running = more;
                    resolution.started = Clock::now();
                }
                s.changed.notify_all();
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the folder counts by its path and record.
        resolution.running = false;
    }
}

// Whether a resolution is under way within its limit; `until` is then when
// the first of them passes it. Under the lock.
bool resolving(const State& s, Clock::time_point& until) {
    bool any = false;
    const Clock::time_point now = Clock::now();
    for (const auto& [path, resolution] : s.resolutions) {
        const Clock::time_point end = resolution.started + resolveLimit;
        if (resolution.running && end > now) {
            until = any ? std::min(until, end) : end;
            any = true;
        }
    }
    return any;
}

// Takes the folders fed and starts resolving each; a project folder is
// recorded only once commands were let write it (noteWritten): a project
// the sandbox keeps read-only as a whole (one holding the home folder)
// leaves no record that would outlive it.
void publish(const QStringList& written, const QList<Place>& recorded) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        s.written = written;
        s.recorded = recorded;
        s.noted.removeIf([&recorded](const Place& place) { return isRecorded(recorded, place); });
        QStringList stored = written;
        for (const Place& place : recorded)
            appendOnce(stored, QDir::cleanPath(place.path));
        // What is no longer stored is forgotten, but for a resolution under way.
        std::erase_if(s.resolutions, [&stored](const auto& entry) {
            return !entry.second.running && !stored.contains(entry.first);
        });
        for (const QString& path : std::as_const(stored))
            startResolving(s, path);
        s.known = true;
    }
    s.changed.notify_all();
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
    const Identity identity = identityOfDescriptor(fd);
    ::close(fd);
    return identity;
}

Identity identityOfDescriptor(int fd) {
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
    return identity;
}

void feed(const QStringList& paths, const QList<Place>& recorded) {
    publish(cleaned(paths), recorded);
}

void set(const QStringList& paths, const QList<Place>& recorded) {
    publish(cleaned(paths), recorded);
    waitUntilKnown(resolveLimit);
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
    const Clock::time_point deadline = Clock::now() + timeout;
    std::unique_lock guard(s.lock);
    for (;;) {
        Clock::time_point until = deadline;
        if (s.known && !resolving(s, until))
            return true;
        if (Clock::now() >= deadline)
            return s.known;
        s.changed.wait_until(guard, std::min(until, deadline));
    }
}

QStringList projects() {
    std::lock_guard guard(state().lock);
    return state().written;
}

QStringList all() {
    std::lock_guard guard(state().lock);
    return foldersOf(state());
}

QStringList answering() {
    std::lock_guard guard(state().lock);
    return foldersOf(state(), true);
}

QStringList placesHolding(const QString& realPath) {
    QStringList folders;
    QList<Identity> identities;
    {
        std::lock_guard guard(state().lock);
        const State& s = state();
        folders = foldersOf(s);
        for (const QList<Place>* places : {&s.recorded, &s.noted})
            for (const Place& place : *places)
                identities << place.identity;
        // The project folders by what they were when last resolved.
        for (const QString& path : s.written)
            if (const auto found = s.resolutions.find(path);
                found != s.resolutions.end() && found->second.last)
                identities << found->second.last->identity;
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

void resetForTesting(bool fed) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.known = fed;
    s.written.clear();
    s.recorded.clear();
    s.noted.clear();
    // A resolution under way ends into an entry nothing reads.
    std::erase_if(s.resolutions, [](const auto& entry) { return !entry.second.running; });
    s.recorder = {};
}

} // namespace ProjectFolders
