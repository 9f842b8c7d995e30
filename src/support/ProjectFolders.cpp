#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace ProjectFolders {

namespace {

struct State {
    std::mutex lock;
    std::condition_variable fed;
    bool known = false;
    quint64 generation = 0; // of the last feed
    QStringList written;
    QStringList folders; // written and real, each once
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

QStringList withRealLocations(const QStringList& written) {
    QStringList folders = written;
    for (const QString& path : written)
        if (const QString real = realLocation(path); !folders.contains(real))
            folders << real;
    return folders;
}

// Sets the folders, unless a later feed came meanwhile.
void publish(quint64 generation, const QStringList& written, const QStringList& folders) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (generation != s.generation)
            return;
        s.written = written;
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

void feed(const QStringList& paths) {
    const QStringList written = cleaned(paths);
    const quint64 generation = nextGeneration();
    QThreadPool::globalInstance()->start(
        [generation, written] { publish(generation, written, withRealLocations(written)); });
}

void set(const QStringList& paths) {
    const QStringList written = cleaned(paths);
    const quint64 generation = nextGeneration();
    publish(generation, written, withRealLocations(written));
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

QStringList all() {
    std::lock_guard guard(state().lock);
    return state().folders;
}

QStringList resolvedNow() {
    QStringList written;
    QStringList folders;
    {
        std::lock_guard guard(state().lock);
        written = state().written;
        folders = state().folders;
    }
    for (const QString& path : written)
        if (const QString real = realLocation(path); !folders.contains(real))
            folders << real;
    return folders;
}

bool holds(const QString& realPath) {
    const QString path = QDir::cleanPath(realPath);
    std::lock_guard guard(state().lock);
    for (const QString& folder : std::as_const(state().folders))
        if (within(path, folder))
            return true;
    return false;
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
}

} // namespace ProjectFolders
