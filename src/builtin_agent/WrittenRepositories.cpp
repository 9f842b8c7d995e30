/*
 * Tells whether a call of the built-in agent may have written what git reads its settings and
 * hooks from in one repository. A look gathers the status-change times of those files, through
 * links and includes; the judgement then compares them with the recorded spans of calls and words
 * a sentence for the first file that falls into one. A file that cannot be read ends the look and
 * counts as evidence itself, so a gap is not taken for innocence. Two looks can also be compared,
 * to vouch for what is new or changed in the later one.
 */
#include "builtin_agent/WrittenRepositories.h"

#include "builtin_agent/BeneathPath.h"
#include "builtin_agent/GitConfigText.h"
#include "support/CodexHome.h"
#include "support/ProjectFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WrittenRepositories {

namespace {

using CallSpans::Change;

// Git follows includes ten deep; a configuration file past a megabyte, or
// a hooks folder past a few thousand entries, is nothing git's own holds.
constexpr int maxIncludeDepth = 10;
// Counted over a whole look, not for each file: the 65th include ends it, whichever configuration
// names it.
constexpr int maxIncludedFiles = 64;
constexpr qint64 maxConfigBytes = 1024 * 1024;
constexpr int maxHooks = 4096;

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Fills one Look. Once a failure is noted in it, later calls return early, so callers need not
// check after each step. The seen paths and the include count are not reset, so each look takes a
// new Looker.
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
            // A missing path, or one below something that is no folder, is normal and leaves no
            // record. Other errors, such as a refused permission, end the look.
            if (errno != ENOENT && errno != ENOTDIR)
                unreadable(path, errorText(errno));
            return;
        }
        add(path, info);
        if (!S_ISLNK(info.st_mode) || !follow)
            return;
        // A link gives two records under the same path, its own and its target's: changing where
        // it leads and changing what it leads to show in different inodes. A link that dangles or
        // circles (ELOOP) leads to nothing git could read.
        struct stat target {};
        if (::stat(name.constData(), &target) == 0)
            add(path, target);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            unreadable(path, errorText(errno));
    }

    // A folder of programs git runs (hooks), with each entry.
    void folder(const QString& path) {
        // The folder's own record matters too: adding, renaming or removing an entry changes the
        // folder's time, so a hook that is gone by now still leaves a trace.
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
        // From here the stream owns the descriptor and closedir closes it; only where fdopendir
        // fails is it closed by hand.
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
            // Exactly 4096 entries still pass, the next one ends the look. The names gathered so
            // far then add nothing, as entry() returns at once when a failure is noted.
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
        // Asked again through links, as entry() gives no status back and skips a path it has seen.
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
        // The limit is passed on as well, since the file may have grown after its size was taken.
        const std::optional<QByteArray> text = BeneathPath::readRegularFile(path, maxConfigBytes);
        if (!text) {
            unreadable(path, QStringLiteral("it could not be read"));
            return;
        }
        QStringList includes;
        QStringList hooks;
        // The condition of an `includeIf` is not evaluated, so its file is read in every case.
        // Likewise each `core.hooksPath` is kept, though git uses only the last one: a setting
        // that is overridden now may count later.
        GitConfigText::forEachEntry(*text, [&](const GitConfigText::Entry& setting) {
            if ((setting.section == "include" || setting.section == "includeif") && setting.key == "path")
                includes << QFile::decodeName(setting.value);
            else if (setting.section == "core" && setting.key == "hookspath")
                hooks << QFile::decodeName(setting.value);
        });
        // Git places a relative include beside the file that names it, but relative hooks below
        // the work tree, hence the two different bases.
        const QString here = QFileInfo(path).path();
        for (const QString& include : std::as_const(includes)) {
            // The first file has depth 0, so a file at depth 10 is still read but may include
            // nothing more. This also ends a file that includes itself, because a path already
            // seen is recorded once but parsed again.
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
        // A tilde that is still there was not expanded; taken as a relative path it would point to
        // a wrong place below `base`.
        if (path.startsWith(QLatin1Char('~')))
            return {};
        if (!path.startsWith(QLatin1Char('/')))
            path = base + QLatin1Char('/') + path;
        // With the base "/p/.git", "../shared.inc" becomes "/p/shared.inc".
        return QDir::cleanPath(path);
    }

    // Uses the status-change time, not the modification time, which a program can set back at
    // will.
    void add(const QString& path, const struct stat& info) {
        Change change;
        change.device = info.st_dev;
        change.inode = info.st_ino;
        // Seconds and nanoseconds in one number: 5 s and 20 ns give 5'000'000'020.
        change.ctimeNs = qint64(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
        // The clock and the file system are looked up once for each device, with the first path
        // met on it, and reused for its other files.
        const auto known = m_systems.constFind(info.st_dev);
        const auto system = known != m_systems.cend()
                                ? *known
                                : *m_systems.insert(info.st_dev, CallSpans::fileSystemOf(path, info.st_dev));
        change.clock = system.first;
        change.fileSystem = system.second;
        m_look.files.push_back({path, change});
    }

    // Only the first reason is kept; it is also the mark that stops the look.
    void unreadable(const QString& path, const QString& why) {
        if (m_look.unreadable.isEmpty())
            m_look.unreadable = path + QStringLiteral(" (") + why + QLatin1Char(')');
    }

    // Belongs to the caller and has to outlive the Looker.
    Look& m_look;
    QSet<QString> m_seen;
    QHash<dev_t, std::pair<CallSpans::Clock, QByteArray>> m_systems;
    int m_included = 0;
};

// Whether one of `kept` is `path` or a folder that holds it, by what each
// is now (cached in `identities`).
bool heldBy(const QList<ProjectFolders::Identity>& kept, const QString& path,
            QHash<QString, ProjectFolders::Identity>& identities) {
    // Climbs from the path itself to the root: "/p/a/b", "/p/a", "/p", "/". The path has to be
    // absolute, or the climb would not reach its end. Comparing identities instead of names also
    // matches a folder reached under another name.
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

// Local time, cut to whole seconds, for messages only; comparisons use the nanoseconds.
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
    // In a linked worktree these are two folders, each with files of its own. Where both are the
    // same, its paths are still recorded only once.
    for (const QString& folder : {repository.gitDir, repository.commonDir}) {
        looker.entry(folder + QStringLiteral("/commondir"));
        looker.configuration(folder + QStringLiteral("/config"), repository.workTree);
        looker.configuration(folder + QStringLiteral("/config.worktree"), repository.workTree);
        looker.folder(folder + QStringLiteral("/hooks"));
    }
    return found;
}

// No value means that nothing speaks against the repository. Otherwise the text is about the first
// file found, in the order of the look; later ones are not judged.
std::optional<QString> evidenceIn(const Look& look) {
    if (!look.unreadable.isEmpty())
        return look.unreadable +
               QStringLiteral(
                   " could not be read whole, so the panel cannot tell whether a call of the built-in "
                   "agent wrote it");
    // Shared by all files of the look, since hooks and configuration have most of their parent
    // folders in common.
    QHash<QString, ProjectFolders::Identity> identities;
    for (const Look::File& file : look.files) {
        const std::optional<CallSpans::Found> found =
            CallSpans::during(file.change, [&](const QList<ProjectFolders::Identity>& kept) {
                return heldBy(kept, file.path, identities);
            });
        if (!found)
            continue;
        // Tested before the other cases: without a readable record, neither a running call nor an
        // ended one can be told.
        if (found->unreadable)
            return QStringLiteral("The record of when the built-in agent's calls could write (") +
                   found->why +
                   QStringLiteral(") could not be read, so the panel cannot tell whether they wrote ") +
                   file.path;
        if (found->running)
            return file.path + QStringLiteral(" changed at ") + timeText(file.change.ctimeNs) +
                   QStringLiteral(
                       ", after a call of the built-in agent in %1 started at %2 that has not ended: ")
                       .arg(found->project, timeText(found->startNs)) +
                   (found->still.isEmpty()
                        ? QStringLiteral("it still runs")
                        : QStringLiteral("%1 still running").arg(found->still.join(QStringLiteral(", "))));
        return file.path + QStringLiteral(" changed at ") + timeText(file.change.ctimeNs) +
               (found->open ? QStringLiteral(
                                  ", after a call of the built-in agent in %1 started at %2 that was never "
                                  "seen to end (the app ended during it)")
                                  .arg(found->project, timeText(found->startNs))
                            : QStringLiteral(", while a call of the built-in agent in %1 could write")
                                  .arg(found->project));
    }
    return std::nullopt;
}

std::optional<QString> evidence(const Repository& repository) {
    return evidenceIn(look(repository));
}

void vouchChanges(const Look& before, const Look& after) {
    // A file counts as the same only if path, device, inode and time all agree, so a replaced file
    // is new even under its old name. The zero character cannot occur in a path and keeps the
    // parts apart.
    const auto key = [](const Look::File& file) {
        return file.path + QChar(0) + QString::number(file.change.device) + QChar(0) +
               QString::number(file.change.inode) + QChar(0) + QString::number(file.change.ctimeNs);
    };
    QSet<QString> was;
    for (const Look::File& file : before.files)
        was.insert(key(file));
    for (const Look::File& file : after.files) {
        // What was there before with the same time is not vouched for, so earlier evidence against
        // it stays.
        if (was.contains(key(file)))
            continue;
        // Only what would otherwise count against it.
        if (CallSpans::during(file.change, [](const QList<ProjectFolders::Identity>&) { return false; }))
            CallSpans::vouch(file.change);
    }
}

} // namespace WrittenRepositories
