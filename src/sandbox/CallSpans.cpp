#include "sandbox/CallSpans.h"

#include "sandbox/MountCheck.h"
#include "sandbox/ProtectedPaths.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/magic.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace CallSpans {

namespace {

using ProjectFolders::Identity;

constexpr qint64 second = 1'000'000'000;
// One read of the record at most; a record grows by a line or two a call.
constexpr qint64 chunk = qint64(4) * 1024 * 1024;

qint64 clockNs(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return qint64(now.tv_sec) * second + now.tv_nsec;
}

QByteArray firstLineOf(const char* path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readLine(256).trimmed() : QByteArray();
}

const QByteArray& bootId() {
    static const QByteArray id = [] {
        const QByteArray read = firstLineOf("/proc/sys/kernel/random/boot_id");
        return read.isEmpty() ? QByteArray("-") : read;
    }();
    return id;
}

// When the process `pid` started (clock ticks since boot, its stat's 22nd
// field); empty where it does not exist.
QByteArray startTimeOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.read(4096);
    // "pid (name) state …": the name may hold spaces and parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? fields.at(19) : QByteArray();
}

const QByteArray& ownStartTime() {
    static const QByteArray start = startTimeOf(::getpid());
    return start;
}

// The file systems whose change times the kernel stamps from its own clock
// (and no command can set), by the magic statfs gives and the name a mount
// table gives.
Clock clockOfMagic(unsigned long magic) {
    switch (magic) {
    case EXT4_SUPER_MAGIC: // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case 0x2fc12fc1: // zfs
    case 0xca451a4e: // bcachefs
    case 0x3153464a: // jfs
    case NILFS_SUPER_MAGIC:
        return Clock::kernel;
    case NFS_SUPER_MAGIC:
        return Clock::server;
    default:
        return Clock::none;
    }
}

Clock clockOfType(const QByteArray& type) {
    static const QSet<QByteArray> kernel{"ext2", "ext3",    "ext4",     "xfs", "btrfs",    "tmpfs", "ramfs",
                                         "f2fs", "overlay", "reiserfs", "zfs", "bcachefs", "jfs",   "nilfs2"};
    if (kernel.contains(type))
        return Clock::kernel;
    return type == "nfs" || type == "nfs4" ? Clock::server : Clock::none;
}

// A file system as the record names it: its type and source as the mount
// table gives them, so that the same share or FUSE source mounted again is
// the same; by its kind alone where the table does not show it.
QByteArray fileSystemName(dev_t device, unsigned long magic) {
    if (const auto lines = MountCheck::table(QStringLiteral("/proc/self/mountinfo")))
        for (const MountCheck::Line& line : *lines)
            if (line.device == device)
                return line.type + ' ' + line.source;
    return "magic-" + QByteArray::number(qulonglong(magic), 16);
}

// The time the file system of `folder` stamps on a file made there now
// (its server's clock); none where nothing can be made there.
std::optional<qint64> timeMadeIn(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    int fd = ::open(path.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    QByteArray named;
    if (fd < 0) {
        // No unnamed files there (NFS): a named one, gone at once.
        named = path + "/.zorvan-clock-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::open(named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return std::nullopt;
    struct statx info {};
    const bool read = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_CTIME, &info) == 0;
    ::close(fd);
    if (!named.isEmpty())
        ::unlink(named.constData());
    if (!read)
        return std::nullopt;
    return qint64(info.stx_ctime.tv_sec) * second + info.stx_ctime.tv_nsec;
}

QByteArray encoded(const QString& text) {
    return QFile::encodeName(text).toPercentEncoding();
}

QString decoded(const QByteArray& field) {
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

QByteArray identityText(const Identity& identity) {
    return QByteArray::number(identity.device) + ':' + QByteArray::number(identity.inode) + ':' +
           QByteArray::number(identity.born) + ':' +
           (identity.handle.isEmpty() ? QByteArray("-") : identity.handle.toHex());
}

std::optional<Identity> identityFrom(const QByteArray& text) {
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 4)
        return std::nullopt;
    Identity identity;
    bool device = false;
    bool inode = false;
    bool born = false;
    identity.device = parts[0].toULongLong(&device);
    identity.inode = parts[1].toULongLong(&inode);
    identity.born = parts[2].toLongLong(&born);
    if (parts[3] != "-")
        identity.handle = QByteArray::fromHex(parts[3]);
    if (!device || !inode || !born)
        return std::nullopt;
    return identity;
}

struct Bounds {
    qint64 start = 0;
    std::optional<qint64> end;
};

struct SpanState {
    QByteArray id;
    QString project;
    QByteArray boot;
    qint64 pid = 0;
    QByteArray pidStart;
    qint64 startBoot = 0;
    QByteArray kept;    // the hash of its kept identities; empty: none
    bool local = false; // it could write a file system of the kernel's clock
    Bounds kernel;
    QHash<QByteArray, Bounds> server;    // by file system
    QHash<QByteArray, QString> measured; // where each server's time was read
    QSet<QByteArray> anyTime;            // file systems whose times a command sets
    QByteArray pidNamespace;
    bool closeTried = false; // by this process, left open by another

    bool open() const {
        return (local && !kernel.end) ||
               std::any_of(server.cbegin(), server.cend(), [](const Bounds& b) { return !b.end; });
    }
};

struct Vouched {
    quint64 device;
    quint64 inode;
    qint64 ctime;
    friend bool operator==(const Vouched&, const Vouched&) = default;
};

size_t qHash(const Vouched& v, size_t seed = 0) {
    return qHashMulti(seed, v.device, v.inode, v.ctime);
}

struct Record {
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 parsed = 0; // bytes read into the state
    std::vector<SpanState> spans;
    QHash<QByteArray, std::size_t> byId;
    QHash<QByteArray, QList<Identity>> kept;
    QSet<Vouched> vouched;
    QString error; // why it could not be read; nothing is trusted then
};

struct State {
    std::mutex lock;
    Record record;
};

// Never destroyed: a panel's judgement may still run while the process exits.
State& state() {
    static auto* s = new State;
    return *s;
}

// Applies a close of `span` at `end` (kernel clock; `endBoot` the boot
// clock where the same boot closed it). A clock set back or forward while
// the call ran widens the span by the time that passed.
void applyEnd(SpanState& span, qint64 end, std::optional<qint64> endBoot) {
    qint64 lower = span.kernel.start;
    qint64 upper = end;
    if (endBoot) {
        const qint64 elapsed = std::max<qint64>(0, *endBoot - span.startBoot);
        lower = std::min(lower, end - elapsed);
        upper = std::max(upper, span.kernel.start + elapsed);
    } else if (end < lower) {
        lower = 0; // set back across a restart: no bound is known
    }
    span.kernel.start = lower;
    span.kernel.end = std::max(span.kernel.end.value_or(upper), upper);
}

void parseLine(Record& record, const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
    if (f.isEmpty())
        return;
    const QByteArray& kind = f.at(0);
    if (kind == "K" && f.size() >= 2) {
        QList<Identity> identities;
        for (qsizetype i = 2; i < f.size(); ++i)
            if (const auto identity = identityFrom(f.at(i)))
                identities << *identity;
        record.kept.insert(f.at(1), identities);
    } else if (kind == "O" && f.size() >= 9) {
        SpanState span;
        span.id = f.at(1);
        span.boot = f.at(2);
        span.pid = f.at(3).toLongLong();
        span.pidStart = f.at(4);
        span.kernel.start = f.at(5).toLongLong();
        span.startBoot = f.at(6).toLongLong();
        span.kept = f.at(7) == "-" ? QByteArray() : f.at(7);
        span.project = decoded(f.at(8));
        for (qsizetype i = 9; i < f.size(); ++i) {
            const QList<QByteArray> d = f.at(i).split(':');
            if (d.at(0) == "L") {
                span.local = true;
            } else if (d.at(0) == "N" && d.size() == 4) {
                const QByteArray name = QByteArray::fromPercentEncoding(d.at(1));
                span.server.insert(name, {d.at(2).toLongLong(), std::nullopt});
                span.measured.insert(name, decoded(d.at(3)));
            } else if (d.at(0) == "U" && d.size() == 2) {
                span.anyTime.insert(QByteArray::fromPercentEncoding(d.at(1)));
            }
        }
        if (span.id.isEmpty() || record.byId.contains(span.id))
            return;
        record.byId.insert(span.id, record.spans.size());
        record.spans.push_back(std::move(span));
    } else if (kind == "P" && f.size() == 3) {
        if (const auto at = record.byId.constFind(f.at(1)); at != record.byId.cend())
            record.spans[*at].pidNamespace = f.at(2);
    } else if (kind == "C" && f.size() >= 4) {
        const auto at = record.byId.constFind(f.at(1));
        if (at == record.byId.cend())
            return;
        SpanState& span = record.spans[*at];
        bool number = false;
        const qint64 end = f.at(2).toLongLong(&number);
        if (number) {
            bool boot = false;
            const qint64 endBoot = f.at(3).toLongLong(&boot);
            applyEnd(span, end, boot ? std::optional(endBoot) : std::nullopt);
        }
        for (qsizetype i = 4; i < f.size(); ++i) {
            const QList<QByteArray> d = f.at(i).split(':');
            if (d.at(0) != "N" || d.size() != 3)
                continue;
            const auto found = span.server.find(QByteArray::fromPercentEncoding(d.at(1)));
            if (found != span.server.end())
                found->end = std::max(found->end.value_or(LLONG_MIN), d.at(2).toLongLong());
        }
    } else if (kind == "V" && f.size() == 4) {
        record.vouched.insert({f.at(1).toULongLong(), f.at(2).toULongLong(), f.at(3).toLongLong()});
    }
}

// Appends `text` as a line of its own (a line a crash cut short stays
// apart from it); with `durable`, flushed to the disk before it returns.
// Called with the lock held. The reason it failed, or nothing.
std::optional<QString> append(const QByteArray& text, bool durable) {
    const QString path = recordPath();
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1 could not be made").arg(folder);
    const QByteArray name = QFile::encodeName(path);
    const bool existed = ::access(name.constData(), F_OK) == 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    const QByteArray line = '\n' + text + '\n';
    qsizetype written = 0;
    int error = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + written, size_t(line.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += n;
    }
    if (error == 0 && durable && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error != 0)
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
    if (!existed && durable)
        FileSync::folder(QFile::encodeName(folder));
    return std::nullopt;
}

// Whether any process of the PID namespace `name` ("pid:[…]"'s number)
// lives (a zombie, which nobody may reap, writes nothing).
bool namespaceLives(const QByteArray& name) {
    const QByteArray wanted = "pid:[" + name + ']';
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.at(0).isDigit())
            continue;
        const QByteArray folder = "/proc/" + entry.toLatin1();
        char link[64];
        const ssize_t n = ::readlink((folder + "/ns/pid").constData(), link, sizeof link);
        if (n <= 0 || QByteArrayView(link, n) != wanted)
            continue;
        QFile stat(QString::fromLatin1(folder + "/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue; // gone meanwhile
        const QByteArray text = stat.read(4096);
        const qsizetype state = text.lastIndexOf(')') + 2;
        if (state < text.size() && text.at(state) != 'Z' && text.at(state) != 'X')
            return true;
    }
    return false;
}

QByteArray closeLine(const SpanState& span, bool sameBoot) {
    QByteArray line = "C " + span.id + ' ' + QByteArray::number(nowNs()) + ' ' +
                      (sameBoot ? QByteArray::number(clockNs(CLOCK_BOOTTIME)) : QByteArray("-"));
    for (auto it = span.measured.cbegin(); it != span.measured.cend(); ++it)
        if (const auto time = timeMadeIn(it.value()))
            line += " N:" + it.key().toPercentEncoding() + ':' + QByteArray::number(*time);
    return line;
}

// Closes, with the lock held, what a process gone since left open, where
// nothing of its call lives on. How many such spans stay open.
int closeLeftOpenLocked(Record& record) {
    int left = 0;
    for (SpanState& span : record.spans) {
        if (!span.open())
            continue;
        const bool sameBoot = span.boot == bootId();
        if (sameBoot && span.pid == ::getpid() && span.pidStart == ownStartTime())
            continue; // this process's own: it closes them
        // Still running (where its start was not recorded, any process of
        // its number may be it).
        if (sameBoot && (span.pidStart == "-" ? ::kill(pid_t(span.pid), 0) == 0 || errno == EPERM
                                              : startTimeOf(span.pid) == span.pidStart))
            continue;
        ++left;
        if (span.closeTried)
            continue;
        if (sameBoot && !span.pidNamespace.isEmpty() && namespaceLives(span.pidNamespace))
            continue; // its call's processes outlived it, for now
        span.closeTried = true;
        const QByteArray line = closeLine(span, sameBoot);
        if (append(line, true))
            continue;
        parseLine(record, line);
        left -= !span.open();
    }
    return left;
}

// The record as the file holds it now; called with the lock held.
void refresh(Record& record) {
    const QString path = recordPath();
    if (record.path != path)
        record = Record{path};
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            record = Record{path};
        else
            record.error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        record.error = QStringLiteral("not a file");
        ::close(fd);
        return;
    }
    if (quint64(info.st_dev) != record.device || quint64(info.st_ino) != record.inode ||
        info.st_size < record.parsed) {
        record = Record{path};
        record.device = info.st_dev;
        record.inode = info.st_ino;
    }
    record.error.clear();
    while (record.parsed < info.st_size) {
        QByteArray bytes(qsizetype(std::min<qint64>(chunk, info.st_size - record.parsed)), Qt::Uninitialized);
        const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), record.parsed);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            record.error = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (got == 0)
            break;
        bytes.truncate(got);
        // Whole lines only: one being written is read next time.
        const qsizetype end = bytes.lastIndexOf('\n');
        if (end < 0) {
            if (got < chunk)
                break;
            record.error = QStringLiteral("a line past %1 bytes").arg(chunk);
            break;
        }
        for (const QByteArray& line : bytes.first(end).split('\n'))
            if (!line.isEmpty())
                parseLine(record, line);
        record.parsed += end + 1;
    }
    ::close(fd);
    if (record.error.isEmpty())
        closeLeftOpenLocked(record);
}

QByteArray keptHash(const QList<Identity>& kept, QByteArray& line) {
    QList<QByteArray> texts;
    for (const Identity& identity : kept)
        if (identity.valid())
            texts << identityText(identity);
    if (texts.isEmpty())
        return {};
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    const QByteArray joined = texts.join(' ');
    const QByteArray hash = QCryptographicHash::hash(joined, QCryptographicHash::Sha256).toHex().left(32);
    line = "K " + hash + ' ' + joined;
    return hash;
}

} // namespace

QString recordPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/call-spans");
}

qint64 nowNs() {
    return clockNs(CLOCK_REALTIME);
}

std::pair<Clock, QByteArray> fileSystemOf(const QString& path, dev_t device) {
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return {Clock::none, "unknown"};
    const unsigned long magic = (unsigned long)info.f_type;
    const Clock clock = clockOfMagic(magic);
    if (clock == Clock::kernel)
        return {clock, {}};
    return {clock, fileSystemName(device, magic)};
}

Opened open(const QString& project, const QList<Identity>& kept) {
    const auto refused = [](const QString& why) {
        return Opened{std::nullopt,
                      QStringLiteral("the app could not record when this call could write (") + why +
                          QStringLiteral("), which the git panel needs to tell what calls wrote; free space "
                                         "in the app's data folder or check its permissions, and try again")};
    };
    // Every file system the call may write: the project's, and each mounted
    // below it.
    QByteArray domains;
    struct stat projectInfo {};
    if (::stat(QFile::encodeName(project).constData(), &projectInfo) != 0)
        return refused(project + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    std::vector<std::pair<QString, std::pair<Clock, QByteArray>>> writable{
        {project, fileSystemOf(project, projectInfo.st_dev)}};
    if (const auto lines = MountCheck::table(QStringLiteral("/proc/self/mountinfo")))
        for (const MountCheck::Line& line : *lines)
            if (line.point != project && ProtectedPaths::within(line.point, project)) {
                const Clock clock = clockOfType(line.type);
                writable.push_back(
                    {line.point,
                     {clock, clock == Clock::kernel ? QByteArray() : line.type + ' ' + line.source}});
            }
    bool local = false;
    QSet<QByteArray> named;
    for (const auto& [folder, system] : writable) {
        const auto& [clock, name] = system;
        if (clock == Clock::kernel) {
            local = true;
            continue;
        }
        if (named.contains(name))
            continue;
        named.insert(name);
        const std::optional<qint64> time = clock == Clock::server ? timeMadeIn(folder) : std::nullopt;
        domains +=
            time ? " N:" + name.toPercentEncoding() + ':' + QByteArray::number(*time) + ':' + encoded(folder)
                 : " U:" + name.toPercentEncoding();
    }
    if (local)
        domains += " L";

    const QByteArray id = QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    // Read as the kernel stamps a change: its coarse clock, which may lag
    // the fine one.
    const qint64 start = clockNs(CLOCK_REALTIME_COARSE);
    QByteArray keptLine;
    const QByteArray hash = keptHash(kept, keptLine);

    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    if (!hash.isEmpty() && !record.kept.contains(hash)) {
        if (const auto error = append(keptLine, true))
            return refused(*error);
        parseLine(record, keptLine);
    }
    const QByteArray line = "O " + id + ' ' + bootId() + ' ' + QByteArray::number(::getpid()) + ' ' +
                            (ownStartTime().isEmpty() ? QByteArray("-") : ownStartTime()) + ' ' +
                            QByteArray::number(start) + ' ' + QByteArray::number(clockNs(CLOCK_BOOTTIME)) +
                            ' ' + (hash.isEmpty() ? QByteArray("-") : hash) + ' ' + encoded(project) +
                            domains;
    if (const auto error = append(line, true))
        return refused(*error);
    return Opened{Span{id}, {}};
}

void sandboxStarted(const Span& span, pid_t init) {
    char link[64];
    const ssize_t n = ::readlink(QByteArray("/proc/" + QByteArray::number(init) + "/ns/pid").constData(),
                                 link, sizeof link);
    const QByteArrayView text(link, std::max<ssize_t>(n, 0));
    if (!text.startsWith("pid:[") || !text.endsWith("]"))
        return;
    std::lock_guard guard(state().lock);
    // Not flushed: what a crash of the app leaves is in the page cache, and
    // after the machine's, none of the call lives.
    append("P " + span.id + ' ' + text.sliced(5, text.size() - 6).toByteArray(), false);
}

void close(const Span& span) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    const auto at = record.byId.constFind(span.id);
    SpanState closing;
    closing.id = span.id;
    if (at != record.byId.cend())
        closing = record.spans[*at];
    const QByteArray line = closeLine(closing, true);
    // Left open where it cannot be written: it then counts as open.
    if (const auto error = append(line, true)) {
        Z_LOG_ERROR(QStringLiteral("the end of a call could not be recorded: ") + *error);
        return;
    }
    parseLine(record, line);
}

std::optional<Found> during(const Change& change, const Kept& kept) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    if (!record.error.isEmpty())
        return Found{{}, 0, false, true, recordPath() + QStringLiteral(": ") + record.error};
    if (change.clock != Clock::none && record.vouched.contains({change.device, change.inode, change.ctimeNs}))
        return std::nullopt;
    // A file system that keeps whole seconds (ext3's small inodes) drops
    // the rest: such a time stands for the second it starts.
    const qint64 latest = change.ctimeNs % second == 0 ? change.ctimeNs + second - 1 : change.ctimeNs;
    const auto within = [&change, latest](const Bounds& bounds) {
        return latest >= bounds.start && (!bounds.end || change.ctimeNs <= *bounds.end);
    };
    QHash<QByteArray, bool> cleared; // by kept set
    for (const SpanState& span : record.spans) {
        bool could = false;
        switch (change.clock) {
        case Clock::kernel:
            could = span.local && within(span.kernel);
            break;
        case Clock::server:
            if (const auto found = span.server.constFind(change.fileSystem); found != span.server.cend())
                could = within(*found);
            could = could || span.anyTime.contains(change.fileSystem);
            break;
        case Clock::none:
            could = span.anyTime.contains(change.fileSystem) || span.server.contains(change.fileSystem);
            break;
        }
        if (!could)
            continue;
        if (!span.kept.isEmpty()) {
            auto clear = cleared.find(span.kept);
            if (clear == cleared.end())
                clear = cleared.insert(span.kept, kept(record.kept.value(span.kept)));
            if (*clear)
                continue;
        }
        return Found{span.project, span.kernel.start, span.open(), false, {}};
    }
    return std::nullopt;
}

void vouch(const Change& change) {
    if (change.clock == Clock::none)
        return; // a time a command can set vouches for nothing
    std::lock_guard guard(state().lock);
    const QByteArray line = "V " + QByteArray::number(change.device) + ' ' +
                            QByteArray::number(change.inode) + ' ' + QByteArray::number(change.ctimeNs);
    if (!append(line, true))
        state().record.vouched.insert({change.device, change.inode, change.ctimeNs});
}

QStringList openProjects() {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    // Unread, any call may be running anywhere.
    if (!record.error.isEmpty())
        return {QStringLiteral("/")};
    QStringList projects;
    for (const SpanState& span : record.spans)
        if (span.open() && !projects.contains(span.project))
            projects << span.project;
    return projects;
}

int closeLeftOpen() {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    return record.error.isEmpty() ? closeLeftOpenLocked(record) : 0;
}

} // namespace CallSpans
