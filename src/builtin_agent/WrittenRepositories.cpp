#include "builtin_agent/WrittenRepositories.h"

#include "builtin_agent/ExitGate.h"
#include "builtin_agent/ProtectedPaths.h"
#include "support/Log.h"
#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QThreadPool>

#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace WrittenRepositories {

namespace {

using ProtectedPaths::within;

// One walk at a time, on a thread of its own at the lowest priority: a
// project's walk asked for again while one waits is made once.
struct Walks {
    std::mutex lock;
    std::condition_variable done;
    QSet<QString> waiting;
    int running = 0;
    QThreadPool pool;
    Walks() { pool.setMaxThreadCount(1); }
};

// Never destroyed: a walk may still run while the process exits.
Walks& walks() {
    static auto* w = new Walks;
    return *w;
}

// The git folder a `.git` file names ("gitdir: <path>", relative to the
// folder that holds it), where it really lies; empty where it names none.
// Read without blocking: a FIFO in its place reads as nothing.
QString namedBy(int folder, const QString& holder) {
    const int fd = ::openat(folder, ".git", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    struct stat info {};
    const ssize_t got =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, buffer, sizeof buffer) : -1;
    ::close(fd);
    if (got <= 0 || size_t(got) == sizeof buffer)
        return {};
    const QByteArray text = QByteArray(buffer, int(got)).trimmed();
    if (!text.startsWith("gitdir:"))
        return {};
    const QString named = QFile::decodeName(text.mid(7).trimmed());
    if (named.isEmpty())
        return {};
    return ProjectFolders::realLocation(
        named.startsWith(QLatin1Char('/')) ? named : holder + QLatin1Char('/') + named);
}

// The git folders the sandbox keeps: those the `.git` entries `kept` are
// or name, where they really lie.
QStringList keptFolders(const QStringList& kept) {
    QStringList folders;
    for (const QString& dotGit : kept) {
        const QString holder = ProtectedPaths::parentOf(dotGit);
        struct stat info {};
        if (::lstat(QFile::encodeName(dotGit).constData(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            folders << ProjectFolders::realLocation(dotGit);
        } else if (const int folder =
                       ::open(QFile::encodeName(holder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                   folder >= 0) {
            if (const QString named = namedBy(folder, holder); !named.isEmpty())
                folders << named;
            ::close(folder);
        }
    }
    return folders;
}

// Adds the git folder `gitDir` (real) once, where it lies in `project` and
// is none of those the sandbox keeps (`kept`, with what they hold).
void add(QStringList& found, const QString& gitDir, const QString& project, const QStringList& kept) {
    if (gitDir.isEmpty() || !within(gitDir, project) || found.contains(gitDir))
        return;
    for (const QString& folder : kept)
        if (within(gitDir, folder))
            return;
    found << gitDir;
}

// The `.git` entries the sandbox keeps in `project`.
QStringList keptIn(const QString& project) {
    const std::vector<QString> kept = ProtectedPaths::repositoriesIn(project);
    return QStringList(kept.cbegin(), kept.cend());
}

void record(const QStringList& gitDirs) {
    for (const QString& gitDir : gitDirs)
        ProjectFolders::noteWritten(gitDir);
}

} // namespace

QStringList in(const QString& project, const QStringList& kept) {
    QStringList found;
    const QSet<QString> keptSet(kept.cbegin(), kept.cend());
    const QStringList keptGitDirs = keptFolders(kept);
    struct Pending {
        int fd;
        QString path;
    };
    const int top = ::open(QFile::encodeName(project).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return found;
    std::vector<Pending> pending{{top, project}};
    // Each folder once, however many binds reach it.
    QSet<QPair<dev_t, ino_t>> seen;
    std::size_t folders = 0;
    while (!pending.empty()) {
        Pending at = std::move(pending.back());
        pending.pop_back();
        DIR* dir = ::fdopendir(at.fd);
        if (!dir) {
            ::close(at.fd);
            continue;
        }
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) != 0 || seen.contains({self.st_dev, self.st_ino}) ||
            ++folders > maxFolders || ExitGate::closing()) {
            if (folders == maxFolders + 1)
                Z_LOG_ERROR(QStringLiteral("stopped looking for repositories in ") + project +
                            QStringLiteral(" after %1 folders").arg(maxFolders));
            ::closedir(dir);
            continue;
        }
        seen.insert({self.st_dev, self.st_ino});
        const QString prefix = at.path == QLatin1String("/") ? QString() : at.path;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            unsigned char type = entry->d_type;
            struct stat info {};
            if (type == DT_UNKNOWN && ::fstatat(::dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0)
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            const QString path = prefix + QLatin1Char('/') + QFile::decodeName(name);
            if (std::strcmp(name, ".git") == 0) {
                if (keptSet.contains(path))
                    continue;
                if (type == DT_DIR) {
                    // An empty one is a stand-in, no repository.
                    if (::fstatat(::dirfd(dir), ".git/HEAD", &info, AT_SYMLINK_NOFOLLOW) == 0)
                        add(found, path, project, keptGitDirs);
                } else if (type == DT_REG) {
                    add(found, namedBy(::dirfd(dir), at.path), project, keptGitDirs);
                }
                continue; // nothing in a git folder is a working tree's
            }
            if (type != DT_DIR)
                continue;
            const int fd =
                ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                pending.push_back({fd, path});
        }
        ::closedir(dir);
    }
    for (const Pending& left : pending)
        ::close(left.fd);
    return found;
}

void afterCall(const QString& project) {
    if (project.isEmpty())
        return;
    {
        std::lock_guard guard(walks().lock);
        if (walks().waiting.contains(project))
            return; // the walk that waits sees what this call left
        walks().waiting.insert(project);
        ++walks().running;
    }
    walks().pool.start([project] {
        ::setpriority(PRIO_PROCESS, id_t(::gettid()), 19);
        {
            std::lock_guard guard(walks().lock);
            walks().waiting.remove(project);
        }
        {
            const ExitGate::Pass pass;
            if (!ExitGate::closing())
                record(in(project, keptIn(project)));
        }
        std::lock_guard guard(walks().lock);
        --walks().running;
        walks().done.notify_all();
    });
}

void afterFileWrite(const QString& project, const QString& location) {
    if (!within(location, project) || location == project)
        return;
    const QStringList parts = location.mid(project.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = project;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString holder = at;
        at += QLatin1Char('/') + parts.at(i);
        if (parts.at(i) != QLatin1String(".git"))
            continue;
        struct stat info {};
        if (::lstat(QFile::encodeName(at).constData(), &info) != 0)
            return;
        if (S_ISDIR(info.st_mode)) {
            QStringList found;
            add(found, ProjectFolders::realLocation(at), project, keptFolders(keptIn(project)));
            record(found);
        } else if (S_ISREG(info.st_mode)) {
            const int folder =
                ::open(QFile::encodeName(holder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0)
                return;
            const QString named = namedBy(folder, holder);
            ::close(folder);
            QStringList found;
            add(found, named, project, keptFolders(keptIn(project)));
            record(found);
        }
        return;
    }
}

void waitForWalks() {
    std::unique_lock guard(walks().lock);
    walks().done.wait(guard, [] { return walks().running == 0; });
}

} // namespace WrittenRepositories
