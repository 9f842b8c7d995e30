#include "sandbox/WrittenRepositories.h"

#include "sandbox/BeneathPath.h"
#include "sandbox/GitConfigText.h"
#include "support/CodexHome.h"
#include "support/Log.h"
#include "support/ProjectFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace WrittenRepositories {

namespace {

using CallSpans::Change;

// Git follows includes ten deep; a configuration file past a megabyte, or
// a hooks folder past a few thousand entries, is nothing git's own holds.
constexpr int maxIncludeDepth = 10;
constexpr int maxIncludedFiles = 64;
constexpr qint64 maxConfigBytes = 1024 * 1024;
constexpr int maxHooks = 4096;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

class Looker {
public:
    explicit Looker(Look& look) : m_look(look) {}

    // The entry at `path` itself (a link as a link), and where a link
    // leads, with `follow`.
    void entry(const QString& path, bool follow = true) {
        if (!m_look.unreadable.isEmpty() || m_seen.contains(path))
            return;
        m_seen.insert(path);
        const QByteArray name = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0) {
            if (errno != ENOENT && errno != ENOTDIR)
                unreadable(path, errorText(errno));
            return;
        }
        // The entry itself lies in its folder (as that really lies); what
        // a link leads to lies where the link leads.
        const QFileInfo named(path);
        add(path, ProjectFolders::realLocation(named.path()) + QLatin1Char('/') + named.fileName(), info);
        if (!S_ISLNK(info.st_mode) || !follow)
            return;
        struct stat target {};
        if (::stat(name.constData(), &target) == 0)
            add(path, ProjectFolders::realLocation(path), target);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            unreadable(path, errorText(errno));
    }

    // A folder of programs git runs (hooks), with each entry.
    void folder(const QString& path) {
        entry(path);
        struct stat info {};
        if (!m_look.unreadable.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 ||
            !S_ISDIR(info.st_mode))
            return;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            unreadable(path, errorText(errno));
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            unreadable(path, errorText(errno));
            return;
        }
        QStringList names;
        while (const dirent* found = ::readdir(dir)) {
            if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0)
                continue;
            if (names.size() >= maxHooks) {
                unreadable(path, QStringLiteral("more than %1 entries").arg(maxHooks));
                break;
            }
            names << QFile::decodeName(found->d_name);
        }
        ::closedir(dir);
        for (const QString& name : std::as_const(names))
            entry(path + QLatin1Char('/') + name);
    }

    // A configuration file git reads, with what it includes and the hooks
    // folder it names (relative to `workTree`).
    void configuration(const QString& path, const QString& workTree, int depth = 0) {
        entry(path);
        if (!m_look.unreadable.isEmpty())
            return;
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return; // missing: no settings
        if (!S_ISREG(info.st_mode)) {
            unreadable(path, QStringLiteral("not a file"));
            return;
        }
        if (info.st_size > maxConfigBytes) {
            unreadable(path, QStringLiteral("larger than %1 bytes").arg(maxConfigBytes));
            return;
        }
        const std::optional<QByteArray> text = BeneathPath::readRegularFile(path, maxConfigBytes);
        if (!text) {
            unreadable(path, QStringLiteral("it could not be read"));
            return;
        }
        QStringList includes;
        QStringList hooks;
        GitConfigText::forEachEntry(*text, [&](const GitConfigText::Entry& setting) {
            if ((setting.section == "include" || setting.section == "includeif") && setting.key == "path")
                includes << QFile::decodeName(setting.value);
            else if (setting.section == "core" && setting.key == "hookspath")
                hooks << QFile::decodeName(setting.value);
        });
        const QString here = QFileInfo(path).path();
        for (const QString& include : std::as_const(includes)) {
            if (depth + 1 > maxIncludeDepth || ++m_included > maxIncludedFiles) {
                unreadable(path, QStringLiteral("its includes go deeper than git follows them"));
                return;
            }
            const QString placed = placedFrom(include, here);
            if (placed.isEmpty()) {
                unreadable(path, QStringLiteral("it includes %1, which the panel cannot place").arg(include));
                return;
            }
            configuration(placed, workTree, depth + 1);
        }
        for (const QString& hooksPath : std::as_const(hooks)) {
            const QString placed = placedFrom(hooksPath, workTree);
            if (placed.isEmpty()) {
                unreadable(
                    path,
                    QStringLiteral("it names hooks in %1, which the panel cannot place").arg(hooksPath));
                return;
            }
            folder(placed);
        }
    }

private:
    // A path of git's configuration made absolute: "~/" and "~name/" are
    // homes, a relative path lies below `base`. Empty where it cannot be
    // placed ("%(prefix)/", an unknown user).
    static QString placedFrom(const QString& written, const QString& base) {
        if (written.isEmpty() || written.startsWith(QLatin1String("%(")))
            return {};
        QString path = written.startsWith(QLatin1Char('~')) ? expandTilde(written) : written;
        if (path.startsWith(QLatin1Char('~')))
            return {};
        if (!path.startsWith(QLatin1Char('/')))
            path = base + QLatin1Char('/') + path;
        return QDir::cleanPath(path);
    }

    void add(const QString& path, const QString& where, const struct stat& info) {
        Change change;
        change.device = info.st_dev;
        change.inode = info.st_ino;
        change.ctimeNs = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        const auto known = m_systems.constFind(info.st_dev);
        const auto system = known != m_systems.cend()
                                ? *known
                                : *m_systems.insert(info.st_dev, CallSpans::fileSystemOf(path, info.st_dev));
        change.clock = system.first;
        change.fileSystem = system.second;
        m_look.files.push_back({path, where, change});
    }

    void unreadable(const QString& path, const QString& why) {
        if (m_look.unreadable.isEmpty())
            m_look.unreadable = path + QStringLiteral(" (") + why + QLatin1Char(')');
    }

    Look& m_look;
    QSet<QString> m_seen;
    QHash<dev_t, std::pair<CallSpans::Clock, QByteArray>> m_systems;
    int m_included = 0;
};

// Whether one of `kept` is `path` or a folder that holds it, by what each
// is now (cached in `identities`).
bool heldBy(const QList<ProjectFolders::Identity>& kept, const QString& path,
            QHash<QString, ProjectFolders::Identity>& identities) {
    for (QString at = path;; at = QFileInfo(at).path()) {
        auto found = identities.find(at);
        if (found == identities.end())
            found = identities.insert(at, ProjectFolders::identityOf(at));
        for (const ProjectFolders::Identity& identity : kept)
            if (found->isSame(identity))
                return true;
        if (at == QLatin1String("/") || at.isEmpty())
            return false;
    }
}

QString timeText(qint64 ns) {
    return QDateTime::fromMSecsSinceEpoch(ns / 1'000'000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

Look look(const Repository& repository) {
    Look found;
    Looker looker(found);
    // A `.git` file or link itself, not what it leads to, nor a `.git`
    // folder's own time: those change with every command git runs there.
    struct stat dotGit {};
    if (::lstat(QFile::encodeName(repository.dotGit).constData(), &dotGit) != 0 || !S_ISDIR(dotGit.st_mode))
        looker.entry(repository.dotGit, false);
    for (const QString& folder : {repository.gitDir, repository.commonDir}) {
        looker.entry(folder + QStringLiteral("/commondir"));
        looker.configuration(folder + QStringLiteral("/config"), repository.workTree);
        looker.configuration(folder + QStringLiteral("/config.worktree"), repository.workTree);
        looker.folder(folder + QStringLiteral("/hooks"));
    }
    return found;
}

namespace {

// Why `look` says a call may have written there, with the file that says it
// where that is a change in a span (not what could not be read).
struct Finding {
    QString why;
    std::optional<Look::File> file;
};

QString changeText(const Look::File& file, const CallSpans::Found& found) {
    const QString named = file.where == file.path ? file.path
                                                  : file.path + QStringLiteral(" (which leads to ") +
                                                        file.where + QLatin1Char(')');
    if (found.running)
        return named + QStringLiteral(" changed at ") + timeText(file.change.ctimeNs) +
               QStringLiteral(", after a call of the built-in agent in %1 started at %2 that has not ended: ")
                   .arg(found.project, timeText(found.startNs)) +
               (found.still.isEmpty()
                    ? QStringLiteral("it still runs")
                    : QStringLiteral("%1 still running").arg(found.still.join(QStringLiteral(", "))));
    return named + QStringLiteral(" changed at ") + timeText(file.change.ctimeNs) +
           (found.open
                ? QStringLiteral(", after a call of the built-in agent in %1 started at %2 that was never "
                                 "seen to end (the app ended during it)")
                      .arg(found.project, timeText(found.startNs))
                : QStringLiteral(", while a call of the built-in agent in %1 could write")
                      .arg(found.project));
}

QString recordUnread(const CallSpans::Found& found, const QString& what) {
    return QStringLiteral("The record of when the built-in agent's calls could write (") + found.why +
           QStringLiteral(") could not be read, so the panel cannot tell whether they wrote ") + what;
}

// The first span in which a call could have made `file`'s change, judged
// where it really lies against what that call's sandbox kept.
std::optional<CallSpans::Found> spanOf(const Look::File& file,
                                       QHash<QString, ProjectFolders::Identity>& identities) {
    return CallSpans::during(file.change, [&](const QList<ProjectFolders::Identity>& kept) {
        return heldBy(kept, file.where, identities);
    });
}

std::optional<Finding> findingIn(const Look& look) {
    if (!look.unreadable.isEmpty())
        return Finding{look.unreadable +
                           QStringLiteral(" could not be read whole, so the panel cannot tell whether a call "
                                          "of the built-in agent wrote it"),
                       std::nullopt};
    QHash<QString, ProjectFolders::Identity> identities;
    for (const Look::File& file : look.files) {
        const std::optional<CallSpans::Found> found = spanOf(file, identities);
        if (!found)
            continue;
        if (found->unreadable)
            return Finding{recordUnread(*found, file.path), std::nullopt};
        return Finding{changeText(file, *found), file};
    }
    return std::nullopt;
}

// The judgements kept: each a repository judged written, by the identities
// of its git folder and common folder and of the file judged, with the
// change that was judged and the words said. One line each, appended and
// made durable before the panel acts on it; a later line of the user's
// trust drops the earlier ones of that git folder.
constexpr qint64 maxJudgementBytes = qint64(4) * 1024 * 1024;

struct Kept {
    ProjectFolders::Identity gitDir;
    ProjectFolders::Identity commonDir;
    ProjectFolders::Identity file;
    Look::File judged;
    QString why;
};

struct Judgements {
    std::vector<Kept> kept;
    QString error; // why the file could not be read: nothing is trusted then
};

std::mutex& judgementsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

QByteArray identityText(const ProjectFolders::Identity& identity) {
    return QByteArray::number(identity.device) + ':' + QByteArray::number(identity.inode) + ':' +
           QByteArray::number(identity.born) + ':' +
           (identity.handle.isEmpty() ? QByteArray("-") : identity.handle.toHex());
}

ProjectFolders::Identity identityFrom(const QByteArray& text) {
    const QList<QByteArray> parts = text.split(':');
    ProjectFolders::Identity identity;
    if (parts.size() != 4)
        return identity;
    identity.device = parts[0].toULongLong();
    identity.inode = parts[1].toULongLong();
    identity.born = parts[2].toLongLong();
    if (parts[3] != "-")
        identity.handle = QByteArray::fromHex(parts[3]);
    return identity;
}

QByteArray encoded(const QString& text) {
    return text.toUtf8().toPercentEncoding();
}

QString decoded(const QByteArray& field) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field));
}

// Called with the lock held.
Judgements readJudgements() {
    Judgements found;
    const QString path = judgementsPath();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            found.error = path + QStringLiteral(": ") + errorText(errno);
        return found;
    }
    QFile file;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxJudgementBytes ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        found.error = path + QStringLiteral(": not a file of at most %1 bytes").arg(maxJudgementBytes);
        return found;
    }
    const QByteArray text = file.read(maxJudgementBytes);
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 2 && f[0] == "T") {
            const ProjectFolders::Identity trusted = identityFrom(f[1]);
            std::erase_if(found.kept, [&](const Kept& kept) {
                return kept.gitDir.isSame(trusted) || kept.commonDir.isSame(trusted);
            });
        } else if (f.size() == 12 && f[0] == "W") {
            Kept kept;
            kept.gitDir = identityFrom(f[1]);
            kept.commonDir = identityFrom(f[2]);
            kept.file = identityFrom(f[3]);
            kept.judged.change.device = f[4].toULongLong();
            kept.judged.change.inode = f[5].toULongLong();
            kept.judged.change.ctimeNs = f[6].toLongLong();
            kept.judged.change.clock = CallSpans::Clock(std::clamp(f[7].toInt(), 0, 2));
            kept.judged.change.fileSystem = QByteArray::fromPercentEncoding(f[8]);
            kept.judged.path = decoded(f[9]);
            kept.judged.where = decoded(f[10]);
            kept.why = decoded(f[11]);
            found.kept.push_back(std::move(kept));
        }
    }
    return found;
}

// Appends `line`, made durable; false where it could not be. Called with
// the lock held.
bool appendJudgement(const QByteArray& line) {
    const QString path = judgementsPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray text = '\n' + line + '\n';
    bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok;
}

// Whether a judgement kept holds for `repository` (its git folder or common
// folder, or a file of `look`, is one judged), and still has its reason:
// the change judged lies in a span of a call that could have made it.
std::optional<QString> keptFor(const Repository& repository, const Look& look) {
    std::lock_guard guard(judgementsLock());
    const Judgements judgements = readJudgements();
    if (!judgements.error.isEmpty())
        return judgements.error +
               QStringLiteral(": the panel's record of repositories calls of the built-in agent wrote "
                              "could not be read, so it cannot tell whether they wrote ") +
               repository.gitDir;
    if (judgements.kept.empty())
        return std::nullopt;
    const ProjectFolders::Identity gitDir = ProjectFolders::identityOf(repository.gitDir);
    const ProjectFolders::Identity commonDir = ProjectFolders::identityOf(repository.commonDir);
    QHash<QString, ProjectFolders::Identity> files;
    const auto fileIs = [&](const ProjectFolders::Identity& judged) {
        for (const Look::File& file : look.files) {
            if (file.change.inode != judged.inode || file.change.device != judged.device)
                continue;
            auto found = files.find(file.where);
            if (found == files.end())
                found = files.insert(file.where, ProjectFolders::identityOf(file.where));
            if (found->isSame(judged))
                return true;
        }
        return false;
    };
    QHash<QString, ProjectFolders::Identity> identities;
    for (const Kept& kept : judgements.kept) {
        const bool same = kept.gitDir.isSame(gitDir) || kept.gitDir.isSame(commonDir) ||
                          kept.commonDir.isSame(gitDir) || kept.commonDir.isSame(commonDir) ||
                          (kept.file.valid() && fileIs(kept.file));
        if (!same)
            continue;
        const std::optional<CallSpans::Found> found = spanOf(kept.judged, identities);
        if (!found)
            continue; // its reason is gone (the call was seen to end before that change)
        if (found->unreadable)
            return recordUnread(*found, kept.judged.path);
        return kept.why;
    }
    return std::nullopt;
}

// Keeps the judgement that `finding` makes of `repository`.
void keep(const Repository& repository, const Finding& finding) {
    const Look::File& file = *finding.file;
    ProjectFolders::Identity judged = ProjectFolders::identityOf(file.where);
    if (judged.device != file.change.device || judged.inode != file.change.inode)
        judged = {}; // not the file judged any more: its git folder holds the judgement
    const QByteArray line =
        "W " + identityText(ProjectFolders::identityOf(repository.gitDir)) + ' ' +
        identityText(ProjectFolders::identityOf(repository.commonDir)) + ' ' + identityText(judged) + ' ' +
        QByteArray::number(file.change.device) + ' ' + QByteArray::number(file.change.inode) + ' ' +
        QByteArray::number(file.change.ctimeNs) + ' ' + QByteArray::number(int(file.change.clock)) + ' ' +
        (file.change.fileSystem.isEmpty() ? QByteArray("-") : file.change.fileSystem.toPercentEncoding()) +
        ' ' + encoded(file.path) + ' ' + encoded(file.where) + ' ' + encoded(finding.why);
    std::lock_guard guard(judgementsLock());
    if (!appendJudgement(line))
        Z_LOG_ERROR(QStringLiteral("a repository judged written could not be recorded: ") +
                    repository.gitDir);
}

// Whether `file` lies in the repository's own git folder or common folder,
// where it really lies.
bool inOwnGitFolder(const Repository& repository, const Look::File& file) {
    return ProjectFolders::within(file.where, ProjectFolders::realLocation(repository.gitDir)) ||
           ProjectFolders::within(file.where, ProjectFolders::realLocation(repository.commonDir));
}

} // namespace

std::optional<QString> evidenceIn(const Look& look) {
    if (const std::optional<Finding> finding = findingIn(look))
        return finding->why;
    return std::nullopt;
}

std::optional<QString> evidence(const Repository& repository) {
    const Look looked = look(repository);
    if (std::optional<QString> kept = keptFor(repository, looked))
        return kept;
    std::optional<Finding> finding = findingIn(looked);
    if (!finding)
        return std::nullopt;
    if (finding->file)
        keep(repository, *finding);
    return std::move(finding->why);
}

void vouchChanges(const Repository& repository, const Look& before, const Look& after) {
    const auto key = [](const Look::File& file) {
        return file.path + QChar(0) + QString::number(file.change.device) + QChar(0) +
               QString::number(file.change.inode) + QChar(0) + QString::number(file.change.ctimeNs);
    };
    QSet<QString> was;
    for (const Look::File& file : before.files)
        was.insert(key(file));
    for (const Look::File& file : after.files) {
        if (was.contains(key(file)) || !inOwnGitFolder(repository, file))
            continue;
        // Only what would otherwise count against it.
        if (CallSpans::during(file.change, [](const QList<ProjectFolders::Identity>&) { return false; }))
            CallSpans::vouch(file.change);
    }
}

QString runningCallReaches(const Repository& repository, const Look& look) {
    const QStringList running = CallSpans::openProjects();
    if (running.isEmpty())
        return {};
    for (const Look::File& file : look.files) {
        if (inOwnGitFolder(repository, file))
            continue;
        for (const QString& project : running)
            if (ProjectFolders::within(file.where, project))
                return project;
    }
    return {};
}

void trustAgain(const Repository& repository) {
    {
        std::lock_guard guard(judgementsLock());
        for (const QString& folder : {repository.gitDir, repository.commonDir}) {
            const ProjectFolders::Identity identity = ProjectFolders::identityOf(folder);
            if (identity.valid())
                appendJudgement("T " + identityText(identity));
        }
    }
    // What is there now is the user's: no span counts against it.
    for (const Look::File& file : look(repository).files)
        if (CallSpans::during(file.change, [](const QList<ProjectFolders::Identity>&) { return false; }))
            CallSpans::vouch(file.change);
}

QString judgementsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/written-repositories");
}

} // namespace WrittenRepositories
