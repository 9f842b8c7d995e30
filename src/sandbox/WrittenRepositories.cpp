#include "sandbox/WrittenRepositories.h"

#include "sandbox/BeneathPath.h"
#include "sandbox/GitConfigText.h"
#include "sandbox/RecordFile.h"
#include "sandbox/RecordWitness.h"
#include "support/CodexHome.h"
#include "support/FileSync.h"
#include "support/Log.h"
#include "support/ProjectFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        struct statx info {};
        if (!statOf(name, false, info)) {
            if (errno != ENOENT && errno != ENOTDIR)
                unreadable(path, errorText(errno));
            return;
        }
        // The entry itself lies in its folder (as that really lies); what
        // a link leads to lies where the link leads.
        const QFileInfo named(path);
        add(path, ProjectFolders::realLocation(named.path()) + QLatin1Char('/') + named.fileName(), info);
        if (!S_ISLNK(info.stx_mode) || !follow)
            return;
        struct statx target {};
        if (statOf(name, true, target))
            add(path, ProjectFolders::realLocation(path), target);
        else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
            unreadable(path, errorText(errno));
    }

    // When the git folder `path` was made: its birth time, or where its
    // file system keeps none, a bound: no later than the oldest change of
    // it and of what it holds (each was made after it).
    void made(const QString& path) {
        if (!m_look.unreadable.isEmpty() || m_made.contains(path))
            return;
        m_made.insert(path);
        const QByteArray name = QFile::encodeName(path);
        struct statx info {};
        if (!statOf(name, true, info)) {
            if (errno != ENOENT && errno != ENOTDIR)
                unreadable(path, errorText(errno));
            return;
        }
        Change change = changeOf(path, info);
        if (info.stx_mask & STATX_BTIME) {
            change.ctimeNs = nanoseconds(info.stx_btime);
        } else {
            const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
            DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
            if (!dir) {
                if (fd >= 0)
                    ::close(fd);
                unreadable(path, errorText(errno));
                return;
            }
            int entries = 0;
            while (const dirent* found = ::readdir(dir)) {
                struct statx held {};
                if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0 ||
                    ::statx(::dirfd(dir), found->d_name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                            STATX_CTIME, &held) != 0)
                    continue;
                change.ctimeNs = std::min(change.ctimeNs, nanoseconds(held.stx_ctime));
                if (++entries >= maxHooks)
                    break;
            }
            ::closedir(dir);
            change.earliestNs = 0;
        }
        m_look.files.push_back({path, ProjectFolders::realLocation(path), change, true});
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

    static qint64 nanoseconds(const statx_timestamp& time) {
        return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }

    static bool statOf(const QByteArray& name, bool follow, struct statx& info) {
        return ::statx(AT_FDCWD, name.constData(), (follow ? 0 : AT_SYMLINK_NOFOLLOW) | AT_STATX_SYNC_AS_STAT,
                       STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
    }

    Change changeOf(const QString& path, const struct statx& info) {
        Change change;
        change.device = makedev(info.stx_dev_major, info.stx_dev_minor);
        change.inode = info.stx_ino;
        change.ctimeNs = nanoseconds(info.stx_ctime);
        const auto known = m_systems.constFind(dev_t(change.device));
        const auto system = known != m_systems.cend()
                                ? *known
                                : *m_systems.insert(dev_t(change.device),
                                                    CallSpans::fileSystemOf(path, dev_t(change.device)));
        change.clock = system.first;
        change.fileSystem = system.second;
        return change;
    }

    // What changed it last, and when it was made where that was earlier:
    // a file a call made and the user changed since is still the call's.
    void add(const QString& path, const QString& where, const struct statx& info) {
        const Change change = changeOf(path, info);
        m_look.files.push_back({path, where, change, false});
        if ((info.stx_mask & STATX_BTIME) && nanoseconds(info.stx_btime) < change.ctimeNs) {
            Change born = change;
            born.ctimeNs = nanoseconds(info.stx_btime);
            m_look.files.push_back({path, where, born, true});
        }
    }

    void unreadable(const QString& path, const QString& why) {
        if (m_look.unreadable.isEmpty())
            m_look.unreadable = path + QStringLiteral(" (") + why + QLatin1Char(')');
    }

    Look& m_look;
    QSet<QString> m_seen;
    QSet<QString> m_made;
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
        looker.made(folder);
        looker.entry(folder + QStringLiteral("/commondir"));
        looker.configuration(folder + QStringLiteral("/config"), repository.workTree);
        looker.configuration(folder + QStringLiteral("/config.worktree"), repository.workTree);
        looker.folder(folder + QStringLiteral("/hooks"));
    }
    return found;
}

namespace {

// Why `look` says a call may have written there, with the file that says it
// and the span it lies in where that is a change in a span (not what could
// not be read).
struct Finding {
    QString why;
    std::optional<Look::File> file;
    CallSpans::Found found;
};

// What happened to `file`, and when: "changed at …", "was made at …".
QString whenText(const Look::File& file) {
    if (!file.made)
        return QStringLiteral(" changed at ") + timeText(file.change.ctimeNs);
    if (file.change.earliestNs >= 0)
        return QStringLiteral(" was made no later than ") + timeText(file.change.ctimeNs) +
               QStringLiteral(" (its file system keeps no time a folder was made)");
    return QStringLiteral(" was made at ") + timeText(file.change.ctimeNs);
}

QString changeText(const Look::File& file, const CallSpans::Found& found) {
    const QString named = file.where == file.path ? file.path
                                                  : file.path + QStringLiteral(" (which leads to ") +
                                                        file.where + QLatin1Char(')');
    if (found.lost)
        return found.why +
               QStringLiteral(
                   ": any change until then may have been made by a call of the built-in agent, so "
                   "the panel cannot tell whether one wrote ") +
               named + QStringLiteral(" (which") + whenText(file) + QLatin1Char(')');
    if (found.running)
        return named + whenText(file) +
               QStringLiteral(", after a call of the built-in agent in %1 started at %2 that has not ended: ")
                   .arg(found.project, timeText(found.startNs)) +
               (found.still.isEmpty()
                    ? QStringLiteral("it still runs")
                    : QStringLiteral("%1 still running").arg(found.still.join(QStringLiteral(", "))));
    return named + whenText(file) +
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
                       std::nullopt,
                       {}};
    QHash<QString, ProjectFolders::Identity> identities;
    for (const Look::File& file : look.files) {
        const std::optional<CallSpans::Found> found = spanOf(file, identities);
        if (!found)
            continue;
        if (found->unreadable)
            return Finding{recordUnread(*found, file.path), std::nullopt, *found};
        return Finding{changeText(file, *found), file, *found};
    }
    return std::nullopt;
}

// The judgements kept: each a repository judged written, by the identities
// of its git folder and common folder and of the file judged, with the
// change that was judged and the words said. One line each, appended and
// made durable before the panel acts on it; a later line of the user's
// trust drops the earlier ones of that git folder ("T"), or of the file
// judged, whichever repository they were kept for ("F"). Past a megabyte
// the file is rewritten with only the judgements that stand; its witness
// (RecordWitness) tells a file that lost them from one that never held any.
constexpr qint64 compactAbove = 1024 * 1024;
// Far past what it holds once compacted (a judgement is a few hundred
// bytes): a larger file is none the app wrote, and is not read.
constexpr qint64 maxJudgementBytes = qint64(64) * 1024 * 1024;

struct Kept {
    ProjectFolders::Identity gitDir;
    ProjectFolders::Identity commonDir;
    ProjectFolders::Identity file;
    Look::File judged;
    QString why;
    QByteArray line; // as written
};

struct Judgements {
    std::vector<Kept> kept;
    qint64 size = 0;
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

void parseJudgement(Judgements& found, const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
    if (f.size() == 2 && (f[0] == "T" || f[0] == "F")) {
        const ProjectFolders::Identity trusted = identityFrom(f[1]);
        std::erase_if(found.kept, [&](const Kept& kept) {
            return f[0] == "T" ? kept.gitDir.isSame(trusted) || kept.commonDir.isSame(trusted)
                               : kept.file.isSame(trusted);
        });
    } else if ((f.size() == 12 || f.size() == 14) && f[0] == "W") {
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
        if (f.size() == 14) {
            kept.judged.made = f[12] == "1";
            kept.judged.change.earliestNs = f[13].toLongLong();
        }
        kept.line = line;
        found.kept.push_back(std::move(kept));
    }
}

// Reads the file whole (its lock shared, so that no rewrite is met half
// done), checked against its witness. Called with the lock held. A file
// that lost what it held (gone, cut, another, not a file: set aside)
// makes every change before now count as a call's, in the record of spans.
Judgements readJudgements() {
    Judgements found;
    const QString path = judgementsPath();
    const QByteArray name = QFile::encodeName(path);
    const RecordFile::Opened opened = RecordFile::openLocked(name, O_RDONLY, LOCK_SH);
    const auto closed = qScopeGuard([&opened] {
        if (opened.fd >= 0)
            ::close(opened.fd);
    });
    if (opened.fd < 0 && !opened.missing && !opened.notAFile) {
        found.error = path + QStringLiteral(": ") + opened.problem;
        return found;
    }
    const RecordWitness::Kept witnessed = RecordWitness::read(RecordWitness::writtenRepositories);
    if (!witnessed.error.isEmpty()) {
        found.error =
            witnessed.error + QStringLiteral(" (it keeps the witness of ") + path + QLatin1Char(')');
        return found;
    }
    std::optional<QString> lost;
    if (!witnessed.garbled.isEmpty())
        lost = witnessed.garbled;
    if (opened.fd >= 0) {
        found.size = opened.info.st_size;
        if (found.size > maxJudgementBytes) {
            found.error =
                path +
                QStringLiteral(": past %1 bytes, which no file of the app's reaches").arg(maxJudgementBytes);
            return found;
        }
        QByteArray text(qsizetype(found.size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < text.size()) {
            const ssize_t n = ::pread(opened.fd, text.data() + got, size_t(text.size() - got), got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        text.truncate(got);
        for (const QByteArray& line : text.split('\n'))
            parseJudgement(found, line);
        if (!witnessed.accepted.empty())
            if (auto why = RecordWitness::lostSince(witnessed.accepted, opened.fd, got, path))
                lost = std::move(why);
    } else if (opened.notAFile) {
        const QString aside = RecordFile::setAside(path);
        if (aside.isEmpty()) {
            found.error = path + QStringLiteral(": ") + opened.problem;
            return found;
        }
        lost = path + QStringLiteral(" was not a file (") + opened.problem +
               QStringLiteral("; it was set aside as ") + aside + QLatin1Char(')');
    } else if (!witnessed.accepted.empty()) {
        lost = path + QStringLiteral(" was gone");
    }
    if (lost) {
        Z_LOG_ERROR(QStringLiteral("the record of repositories judged written lost what it held: ") + *lost);
        if (const auto error = CallSpans::recordLoss(*lost)) {
            found.error = *lost + QStringLiteral("; and that could not be written down: ") + *error;
            return found;
        }
    }
    // Witnessed from now on as it is (an older version's file adopted).
    if (lost || (witnessed.accepted.empty() && opened.fd >= 0)) {
        const std::optional<qint64> count =
            opened.fd >= 0 ? RecordWitness::newlines(opened.fd, 0, found.size) : std::optional<qint64>(0);
        const std::vector<RecordWitness::Seen> now =
            opened.fd >= 0 && count ? std::vector{RecordWitness::of(opened.fd, found.size, *count)}
                                    : std::vector<RecordWitness::Seen>{};
        if (const auto error = RecordWitness::keep(RecordWitness::writtenRepositories, now))
            Z_LOG_ERROR(QStringLiteral("the record of repositories judged written could not be witnessed: ") +
                        *error);
    }
    return found;
}

// Rewrites the file with only the judgements that stand, where it has
// grown past compactAbove: a new file beside it, flushed, accepted by the
// witness and renamed over it. Called with the lock held.
void compact(const Judgements& judgements) {
    if (judgements.size <= compactAbove || !judgements.error.isEmpty())
        return;
    const QString path = judgementsPath();
    const QByteArray name = QFile::encodeName(path);
    const RecordFile::Opened old = RecordFile::open(name, O_RDONLY);
    if (old.fd < 0)
        return;
    const auto closed = qScopeGuard([&old] { ::close(old.fd); });
    if (!RecordFile::lockWithin(old.fd, LOCK_EX) || !RecordFile::stillNamed(old.fd, name) ||
        old.info.st_size != judgements.size)
        return; // written meanwhile: the next read compacts it
    QByteArray text;
    for (const Kept& kept : judgements.kept)
        text += '\n' + kept.line + '\n';
    const QByteArray temporary = name + ".new";
    ::unlink(temporary.constData()); // whatever a crash, or anyone, left there
    const RecordFile::Opened out = RecordFile::open(temporary, O_WRONLY | O_CREAT | O_EXCL);
    if (out.fd < 0)
        return;
    bool written = ::write(out.fd, text.constData(), size_t(text.size())) == ssize_t(text.size()) &&
                   ::fsync(out.fd) == 0;
    const std::optional<qint64> count = RecordWitness::newlines(old.fd, 0, judgements.size);
    const RecordWitness::Seen after = RecordWitness::of(out.fd, text.size(), text.count('\n'));
    written = written && count &&
              !RecordWitness::keep(RecordWitness::writtenRepositories,
                                   {RecordWitness::of(old.fd, judgements.size, *count), after});
    ::close(out.fd);
    if (!written || ::rename(temporary.constData(), name.constData()) != 0) {
        ::unlink(temporary.constData());
        return;
    }
    FileSync::folder(QFile::encodeName(QFileInfo(path).path()));
    RecordWitness::keep(RecordWitness::writtenRepositories, {after});
}

// Appends `lines`, made durable and witnessed; false where they could not
// be. Called with the lock held.
bool appendJudgements(const QList<QByteArray>& lines) {
    const QString path = judgementsPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return false;
    const QByteArray name = QFile::encodeName(path);
    const RecordFile::Opened opened = RecordFile::openLocked(name, O_RDWR | O_APPEND | O_CREAT, LOCK_SH);
    if (opened.fd < 0)
        return false;
    QByteArray text;
    for (const QByteArray& line : lines)
        text += '\n' + line + '\n';
    bool ok = ::write(opened.fd, text.constData(), size_t(text.size())) == text.size();
    ok = ::fsync(opened.fd) == 0 && ok;
    struct stat now {};
    if (ok && ::fstat(opened.fd, &now) == 0)
        if (const std::optional<qint64> count = RecordWitness::newlines(opened.fd, 0, now.st_size))
            if (const auto error = RecordWitness::keep(RecordWitness::writtenRepositories,
                                                       {RecordWitness::of(opened.fd, now.st_size, *count)}))
                Z_LOG_ERROR(
                    QStringLiteral("the record of repositories judged written could not be witnessed: ") +
                    *error);
    ::close(opened.fd);
    return ok;
}

// The judgements, read and compacted where they have grown. Called with
// the lock held.
Judgements judgementsNow() {
    Judgements judgements = readJudgements();
    compact(judgements);
    return judgements;
}

// Whether `look` holds the file `judged` (by what it is, where it lies).
bool holdsFile(const Look& look, const ProjectFolders::Identity& judged,
               QHash<QString, ProjectFolders::Identity>& files) {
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
}

// Whether a judgement kept holds for `repository` (its git folder or common
// folder, or a file of `look`, is one judged): it stands on its own until
// the user trusts the repository again, whatever the record of spans says
// now. Its words are said again as the spans say them now (what still runs
// only while it runs), else as they were kept.
std::optional<QString> keptFor(const Repository& repository, const Look& look) {
    std::lock_guard guard(judgementsLock());
    const Judgements judgements = judgementsNow();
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
    QHash<QString, ProjectFolders::Identity> identities;
    for (const Kept& kept : judgements.kept) {
        const bool same = kept.gitDir.isSame(gitDir) || kept.gitDir.isSame(commonDir) ||
                          kept.commonDir.isSame(gitDir) || kept.commonDir.isSame(commonDir) ||
                          (kept.file.valid() && holdsFile(look, kept.file, files));
        if (!same)
            continue;
        const std::optional<CallSpans::Found> found = spanOf(kept.judged, identities);
        if (found && found->unreadable)
            return recordUnread(*found, kept.judged.path);
        if (found)
            return changeText(kept.judged, *found);
        return kept.why;
    }
    return std::nullopt;
}

// Keeps the judgement that `finding` makes of `repository`, in words that
// hold whatever runs later (not what still runs now).
void keep(const Repository& repository, const Finding& finding) {
    const Look::File& file = *finding.file;
    ProjectFolders::Identity judged = ProjectFolders::identityOf(file.where);
    if (judged.device != file.change.device || judged.inode != file.change.inode)
        judged = {}; // not the file judged any more: its git folder holds the judgement
    CallSpans::Found lasting = finding.found;
    lasting.running = false;
    lasting.open = false;
    lasting.still.clear();
    const QByteArray line =
        "W " + identityText(ProjectFolders::identityOf(repository.gitDir)) + ' ' +
        identityText(ProjectFolders::identityOf(repository.commonDir)) + ' ' + identityText(judged) + ' ' +
        QByteArray::number(file.change.device) + ' ' + QByteArray::number(file.change.inode) + ' ' +
        QByteArray::number(file.change.ctimeNs) + ' ' + QByteArray::number(int(file.change.clock)) + ' ' +
        (file.change.fileSystem.isEmpty() ? QByteArray("-") : file.change.fileSystem.toPercentEncoding()) +
        ' ' + encoded(file.path) + ' ' + encoded(file.where) + ' ' + encoded(changeText(file, lasting)) +
        ' ' + (file.made ? "1" : "0") + ' ' + QByteArray::number(file.change.earliestNs);
    std::lock_guard guard(judgementsLock());
    if (!appendJudgements({line}))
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
               QString::number(file.change.inode) + QChar(0) + QString::number(file.change.ctimeNs) +
               QChar(0) + (file.made ? QLatin1Char('m') : QLatin1Char('c'));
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
    const Look now = look(repository);
    {
        std::lock_guard guard(judgementsLock());
        // The judgements that stand in its way: those of its git folders,
        // and those of a file it reads, whichever repository they were
        // kept for (an include two repositories share).
        QList<QByteArray> lines;
        QHash<QString, ProjectFolders::Identity> files;
        for (const Kept& kept : judgementsNow().kept)
            if (kept.file.valid() && holdsFile(now, kept.file, files))
                lines << "F " + identityText(kept.file);
        for (const QString& folder : {repository.gitDir, repository.commonDir}) {
            const ProjectFolders::Identity identity = ProjectFolders::identityOf(folder);
            if (identity.valid())
                lines << "T " + identityText(identity);
        }
        if (!lines.isEmpty() && !appendJudgements(lines))
            Z_LOG_ERROR(QStringLiteral("the user's trust could not be recorded: ") + repository.gitDir);
    }
    // What is there now is the user's: no span counts against it.
    for (const Look::File& file : now.files)
        if (CallSpans::during(file.change, [](const QList<ProjectFolders::Identity>&) { return false; }))
            CallSpans::vouch(file.change);
}

QString judgementsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/written-repositories");
}

} // namespace WrittenRepositories
