#include "sandbox/CallSpans.h"

#include "sandbox/CallSpanRecord.h"
#include "sandbox/ExitGate.h"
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
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace CallSpans {

namespace {

using CallSpanRecord::Interval;
using CallSpanRecord::Kind;
using ProjectFolders::Identity;

constexpr qint64 second = 1'000'000'000;
// One read of the record at most; a record grows by a line or two a call.
constexpr qint64 chunk = qint64(4) * 1024 * 1024;
// Past this many bytes of the calls' lines, the ended spans are folded into the
// intervals' file and the lines rewritten without them (some thousands of
// calls): what a process reads at its start stays small.
constexpr qint64 foldAbove = 1024 * 1024;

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
    qint64 parsed = 0;                  // bytes read into the state
    qint64 foldable = 0;                // of them, the calls' lines (a fold drops those that ended)
    QHash<QByteArray, SpanState> spans; // by id: those not seen to end
    QHash<QByteArray, QList<Identity>> kept;
    QSet<Vouched> vouched;
    CallSpanRecord::Folded folded; // ended spans read from the lines
    bool foldedMerged = true;
    CallSpanRecord::Mapped intervals; // ended spans folded before
    bool mapped = false;              // the intervals' file read
    QString error;                    // why it could not be read; nothing is trusted then
};

QString intervalsPath() {
    return recordPath() + QStringLiteral(".intervals");
}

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

// An ended span kept as intervals alone: what the judgement needs of it.
void fold(Record& record, const SpanState& span) {
    using CallSpanRecord::Key;
    if (span.local)
        record.folded[Key{Kind::kernel, span.project, span.kept, {}}].push_back(
            {span.kernel.start, span.kernel.end.value_or(LLONG_MAX)});
    for (auto it = span.server.cbegin(); it != span.server.cend(); ++it)
        record.folded[Key{Kind::server, span.project, span.kept, it.key()}].push_back(
            {it->start, it->end.value_or(LLONG_MAX)});
    for (const QByteArray& name : span.anyTime)
        record.folded[Key{Kind::anyTime, span.project, span.kept, name}];
    record.foldedMerged = false;
}

bool isNumber(const QByteArray& field) {
    bool number = false;
    field.toLongLong(&number);
    return number;
}

// Reads one line into the state; false where it does not read as any line
// the app writes (one a crash cut short).
bool parseLine(Record& record, const QByteArray& line) {
    const QList<QByteArray> f = line.split(' ');
    const QByteArray& kind = f.at(0);
    if (kind == "K" && f.size() >= 2) {
        QList<Identity> identities;
        for (qsizetype i = 2; i < f.size(); ++i) {
            const auto identity = identityFrom(f.at(i));
            if (!identity)
                return false;
            identities << *identity;
        }
        record.kept.insert(f.at(1), identities);
        return true;
    }
    if (kind == "O" && f.size() >= 9) {
        SpanState span;
        span.id = f.at(1);
        span.boot = f.at(2);
        span.pid = f.at(3).toLongLong();
        span.pidStart = f.at(4);
        span.kernel.start = f.at(5).toLongLong();
        span.startBoot = f.at(6).toLongLong();
        span.kept = f.at(7) == "-" ? QByteArray() : f.at(7);
        span.project = decoded(f.at(8));
        if (span.id.isEmpty() || !isNumber(f.at(3)) || !isNumber(f.at(5)) || !isNumber(f.at(6)))
            return false;
        for (qsizetype i = 9; i < f.size(); ++i) {
            const QList<QByteArray> d = f.at(i).split(':');
            if (d.at(0) == "L" && d.size() == 1) {
                span.local = true;
            } else if (d.at(0) == "N" && d.size() == 4 && isNumber(d.at(2))) {
                const QByteArray name = QByteArray::fromPercentEncoding(d.at(1));
                span.server.insert(name, {d.at(2).toLongLong(), std::nullopt});
                span.measured.insert(name, decoded(d.at(3)));
            } else if (d.at(0) == "U" && d.size() == 2) {
                span.anyTime.insert(QByteArray::fromPercentEncoding(d.at(1)));
            } else {
                return false;
            }
        }
        if (record.spans.contains(span.id))
            return true;
        if (span.open())
            record.spans.insert(span.id, std::move(span));
        else
            fold(record, span); // nothing of it has a time to end
        return true;
    }
    if (kind == "P" && f.size() == 3) {
        if (const auto at = record.spans.find(f.at(1)); at != record.spans.end())
            at->pidNamespace = f.at(2);
        return isNumber(f.at(2));
    }
    if (kind == "C" && f.size() >= 4) {
        if (!isNumber(f.at(2)) || (f.at(3) != "-" && !isNumber(f.at(3))))
            return false;
        const auto at = record.spans.find(f.at(1));
        if (at == record.spans.end())
            return true; // ended before, or never began
        SpanState span = *at;
        const qint64 end = f.at(2).toLongLong();
        bool boot = false;
        const qint64 endBoot = f.at(3).toLongLong(&boot);
        applyEnd(span, end, boot ? std::optional(endBoot) : std::nullopt);
        for (qsizetype i = 4; i < f.size(); ++i) {
            const QList<QByteArray> d = f.at(i).split(':');
            if (d.at(0) != "N" || d.size() != 3 || !isNumber(d.at(2)))
                return false;
            const auto found = span.server.find(QByteArray::fromPercentEncoding(d.at(1)));
            // A time before the span's start is one cut short, not the server's.
            if (found != span.server.end() && d.at(2).toLongLong() < found->start)
                return false;
            if (found != span.server.end())
                found->end = std::max(found->end.value_or(LLONG_MIN), d.at(2).toLongLong());
        }
        if (span.open()) {
            *at = std::move(span);
        } else {
            fold(record, span);
            record.spans.erase(at);
        }
        return true;
    }
    if (kind == "V" && f.size() == 4 && isNumber(f.at(1)) && isNumber(f.at(2)) && isNumber(f.at(3))) {
        record.vouched.insert({f.at(1).toULongLong(), f.at(2).toULongLong(), f.at(3).toLongLong()});
        return true;
    }
    return false;
}

// A line of the record that does not read (a crash cut it short): any call
// could have written anything until now. Lines the disk left as zeros
// after a crash of the machine held nothing yet flushed, no call's start.
void readLine(Record& record, const QByteArray& line) {
    if (line.isEmpty() || std::all_of(line.cbegin(), line.cend(), [](char c) { return c == '\0'; }))
        return;
    if (line.at(0) != 'K' && line.at(0) != 'V')
        record.foldable += line.size() + 2;
    if (parseLine(record, line))
        return;
    record.folded[CallSpanRecord::Key{Kind::everything, {}, {}, {}}].push_back({0, nowNs()});
    record.foldedMerged = false;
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
    int fd = -1;
    // Appended beside other processes' lines, never while one folds the
    // record into a new file (then to that one).
    for (int tries = 0; fd < 0; ++tries) {
        fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        struct stat opened {};
        struct stat named {};
        if (tries < 8 && ::fstat(fd, &opened) == 0 &&
            (::stat(name.constData(), &named) != 0 || opened.st_ino != named.st_ino ||
             opened.st_dev != named.st_dev)) {
            ::close(fd);
            fd = -1;
        }
    }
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

// The names of the processes of the PID namespace `name` ("pid:[…]"'s
// number) that live (a zombie, which nobody may reap, writes nothing);
// with `first`, only the first found.
QStringList processesIn(const QByteArray& name, bool first = false) {
    QStringList names;
    QStringList inits;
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
        if (state >= text.size() || text.at(state) == 'Z' || text.at(state) == 'X')
            continue;
        const qsizetype opened = text.indexOf('(');
        const QString process = QString::fromUtf8(text.mid(opened + 1, state - 2 - opened - 1));
        if (first)
            return {process};
        // Its first process (the sandbox's own init) named only where
        // nothing else lives: the command's processes say what runs.
        QFile status(QString::fromLatin1(folder + "/status"));
        const QByteArray fields = status.open(QIODevice::ReadOnly) ? status.read(4096) : QByteArray();
        const qsizetype nspid = fields.indexOf("\nNSpid:");
        const QByteArray ids =
            nspid < 0 ? QByteArray() : fields.mid(nspid + 8, fields.indexOf('\n', nspid + 1) - nspid - 8);
        if (ids.simplified().endsWith(" 1"))
            inits << process;
        else
            names << process;
    }
    return names.isEmpty() ? inits : names;
}

bool namespaceLives(const QByteArray& name) {
    return !processesIn(name, true).isEmpty();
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
    QList<QByteArray> closes;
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
        if (!append(line, true))
            closes << line;
    }
    for (const QByteArray& line : std::as_const(closes)) {
        const QByteArray id = line.split(' ').at(1);
        readLine(record, line);
        const auto at = record.spans.constFind(id);
        left -= at == record.spans.cend() || !at->open();
    }
    return left;
}

bool foldLocked(Record& record);

// The record as the file holds it now; called with the lock held. Where
// its lines have grown past `foldAbove`, the ended spans are folded; with
// `folds` false, neither that nor a close of what others left open (the
// fold itself, which holds the lines against every append).
void refresh(Record& record, bool folds = true) {
    const QString path = recordPath();
    if (record.path != path)
        record = Record{path};
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const auto fresh = [&record, &path](quint64 device, quint64 inode) {
        // Read after the lines, which another process folding replaces
        // last: never lines newer than the intervals.
        record = Record{path};
        record.device = device;
        record.inode = inode;
        record.mapped = true;
        if (const auto error = CallSpanRecord::Mapped::open(intervalsPath(), record.intervals))
            record.error = *error;
    };
    if (fd < 0) {
        if (errno == ENOENT)
            fresh(0, 0);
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
    // Read whole again where it was replaced, or last did not read.
    if (quint64(info.st_dev) != record.device || quint64(info.st_ino) != record.inode ||
        info.st_size < record.parsed || !record.mapped || !record.error.isEmpty())
        fresh(info.st_dev, info.st_ino);
    if (!record.error.isEmpty()) {
        ::close(fd);
        return;
    }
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
            readLine(record, line);
        record.parsed += end + 1;
    }
    ::close(fd);
    if (!record.error.isEmpty() || !folds)
        return;
    closeLeftOpenLocked(record);
    if (record.foldable > foldAbove)
        foldLocked(record);
}

// Folds, with the lock held, the record's ended spans into the intervals'
// file, and rewrites its lines without them: what the judgement needs
// stays, in a file read by pages. Other processes append to the new lines
// once it is in place. Whether it was done.
bool foldLocked(Record& record) {
    const QString path = recordPath();
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    const auto done = [fd](bool folded) {
        ::close(fd);
        return folded;
    };
    struct stat info {};
    struct stat named {};
    if (::fstat(fd, &info) != 0 || ::stat(name.constData(), &named) != 0 || info.st_ino != named.st_ino ||
        info.st_dev != named.st_dev)
        return done(false); // another process folded it meanwhile
    refresh(record, false);
    if (!record.error.isEmpty() || quint64(info.st_ino) != record.inode)
        return done(false);
    if (const auto error = CallSpanRecord::write(intervalsPath(), record.intervals, record.folded)) {
        Z_LOG_ERROR(QStringLiteral("the record of the calls' spans could not be folded: ") + *error);
        return done(false);
    }
    // The lines of what has not ended, every kept set and the panel's own
    // changes. A crash before the rename leaves the old lines beside the
    // new intervals: both say the same of what ended.
    QByteArray kept;
    QSet<QByteArray> keptSeen;
    qint64 at = 0;
    QByteArray rest;
    QByteArray bytes(qsizetype(chunk), Qt::Uninitialized);
    while (at < record.parsed) {
        const ssize_t got =
            ::pread(fd, bytes.data(), size_t(std::min<qint64>(chunk, record.parsed - at)), at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return done(false);
        at += got;
        rest += QByteArrayView(bytes.constData(), got);
        const qsizetype end = rest.lastIndexOf('\n');
        if (end < 0)
            continue;
        for (const QByteArray& line : rest.first(end).split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space != 1)
                continue;
            const char kind = line.at(0);
            const QByteArray second = line.mid(2, line.indexOf(' ', 2) < 0 ? -1 : line.indexOf(' ', 2) - 2);
            if ((kind == 'K' && !keptSeen.contains(second)) || kind == 'V' ||
                ((kind == 'O' || kind == 'P' || kind == 'C') && record.spans.contains(second))) {
                if (kind == 'K')
                    keptSeen.insert(second);
                kept += '\n' + line + '\n';
            }
        }
        rest.remove(0, end + 1);
    }
    const QByteArray temporary = name + ".new";
    const int out =
        ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return done(false);
    const bool written =
        ::write(out, kept.constData(), size_t(kept.size())) == ssize_t(kept.size()) && ::fsync(out) == 0;
    ::close(out);
    if (!written || ::rename(temporary.constData(), name.constData()) != 0) {
        ::unlink(temporary.constData());
        return done(false);
    }
    FileSync::folder(QFile::encodeName(QFileInfo(path).path()));
    record = Record{};
    refresh(record, false);
    return done(true);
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

// The calls that outlived their closer's wait, watched on a thread of
// their own for as long as the process runs: each span closes once its
// process has ended. Never destroyed, never joined: the exit does not wait
// for a call stuck in the kernel (the next start closes what it left).
struct Watch {
    std::mutex lock;
    std::vector<std::pair<QByteArray, int>> added;
    int wake = -1;
};

Watch& watch() {
    static auto* w = new Watch;
    return *w;
}

[[noreturn]] void watchCalls() {
    Watch& w = watch();
    std::vector<std::pair<QByteArray, int>> watched;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard guard(w.lock);
            std::move(w.added.begin(), w.added.end(), std::back_inserter(watched));
            w.added.clear();
        }
        polled.assign(1, pollfd{w.wake, POLLIN, 0});
        for (const auto& [id, process] : watched)
            polled.push_back(pollfd{process, POLLIN, 0});
        if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0)
            continue; // EINTR
        if (polled[0].revents != 0) {
            eventfd_t count = 0;
            ::eventfd_read(w.wake, &count);
        }
        for (std::size_t i = polled.size() - 1; i > 0; --i) {
            if (polled[i].revents == 0)
                continue;
            const auto [id, process] = watched[i - 1];
            watched.erase(watched.begin() + qsizetype(i - 1));
            ::close(process);
            const ExitGate::Pass pass;
            if (!ExitGate::closing())
                CallSpans::close(Span{id});
        }
    }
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

void closeWhenEnded(const Span& span, int process) {
    Watch& w = watch();
    {
        std::lock_guard guard(w.lock);
        if (w.wake < 0) {
            w.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (w.wake < 0) {
                ::close(process);
                return; // left open: the next start closes it
            }
            std::thread(watchCalls).detach();
        }
        w.added.emplace_back(span.id, process);
    }
    ::eventfd_write(w.wake, 1);
}

void close(const Span& span) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    SpanState closing = record.spans.value(span.id);
    closing.id = span.id;
    const QByteArray line = closeLine(closing, true);
    // Left open where it cannot be written: it then counts as open.
    if (const auto error = append(line, true)) {
        Z_LOG_ERROR(QStringLiteral("the end of a call could not be recorded: ") + *error);
        return;
    }
    readLine(record, line);
}

std::optional<Found> during(const Change& change, const Kept& kept) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    if (!record.error.isEmpty())
        return Found{{}, 0, false, false, {}, true, recordPath() + QStringLiteral(": ") + record.error};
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
        Found found{span.project, span.kernel.start, span.open(), false, {}, {}, {}};
        if (found.open && span.boot == bootId()) {
            // Its app still runs it: this one, or another that lives on.
            found.running = span.pid == ::getpid() ? span.pidStart == ownStartTime()
                                                   : startTimeOf(span.pid) == span.pidStart;
            if (found.running && !span.pidNamespace.isEmpty())
                found.still = processesIn(span.pidNamespace);
        }
        return found;
    }

    // The ended ones, folded: those read from the lines since the last
    // fold, then those of the intervals' file.
    using CallSpanRecord::Key;
    if (!record.foldedMerged) {
        for (std::vector<Interval>& intervals : record.folded)
            CallSpanRecord::merge(intervals);
        record.foldedMerged = true;
    }
    // Whether a key's intervals could hold the change, `held` saying
    // whether they hold its time.
    const auto judge = [&](const Key& key, const auto& held) -> std::optional<Found> {
        bool could = false;
        const bool sameSystem = key.fileSystem == change.fileSystem;
        switch (key.kind) {
        case Kind::kernel:
            could = change.clock == Clock::kernel && held();
            break;
        case Kind::server:
            could = sameSystem && (change.clock == Clock::none || (change.clock == Clock::server && held()));
            break;
        case Kind::anyTime:
            could = sameSystem && change.clock != Clock::kernel;
            break;
        case Kind::everything:
            if (change.clock == Clock::none || held())
                return Found{{},
                             0,
                             false,
                             false,
                             {},
                             true,
                             recordPath() + QStringLiteral(": a line of it was cut short")};
            return std::nullopt;
        }
        if (!could)
            return std::nullopt;
        if (!key.kept.isEmpty()) {
            auto clear = cleared.find(key.kept);
            if (clear == cleared.end())
                clear = cleared.insert(key.kept, kept(record.kept.value(key.kept)));
            if (*clear)
                return std::nullopt;
        }
        return Found{key.project, 0, false, false, {}, false, {}};
    };
    for (auto it = record.folded.cbegin(); it != record.folded.cend(); ++it)
        if (auto found = judge(it.key(), [&] {
                return CallSpanRecord::holds(it->data(), qsizetype(it->size()), latest, change.ctimeNs);
            }))
            return found;
    for (const CallSpanRecord::Mapped::Entry& entry : record.intervals.entries())
        if (auto found =
                judge(entry.key, [&] { return record.intervals.holds(entry, latest, change.ctimeNs); }))
            return found;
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

bool fold() {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record, false);
    return record.error.isEmpty() && foldLocked(record);
}

void forgetForTesting() {
    std::lock_guard guard(state().lock);
    state().record = Record{};
}

} // namespace CallSpans
