#include "sandbox/CallSpans.h"

#include "sandbox/CallSpanRecord.h"
#include "sandbox/ExitGate.h"
#include "sandbox/MountCheck.h"
#include "sandbox/ProtectedPaths.h"
#include "sandbox/RecordFile.h"
#include "sandbox/RecordWitness.h"
#include "support/FileSync.h"
#include "support/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QScopeGuard>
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
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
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
    QByteArray lines;        // its start and its sandbox's namespace as written, to write again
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
    qint64 newlines = 0;                // in those bytes: what its witness counts
    qint64 foldable = 0;                // of them, the calls' lines (a fold drops those that ended)
    QHash<QByteArray, SpanState> spans; // by id: those not seen to end
    QHash<QByteArray, QList<Identity>> kept;
    QHash<QByteArray, QByteArray> keptLines; // each kept set's line, to write again
    QSet<Vouched> vouched;
    CallSpanRecord::Folded folded; // ended spans read from the lines
    bool foldedMerged = true;
    // The latest time a whole line gave (a start, an end, a fold, a loss),
    // and a line cut short since then with no such line after it yet: it
    // stands for what a call could have written from that time until the
    // next line the record holds whole.
    qint64 lastTime = LLONG_MIN;
    std::optional<qint64> cutFrom;
    QString cutWhy;
    CallSpanRecord::Mapped intervals; // ended spans folded before
    bool fresh = false;               // read whole and checked against its witness
    QString error;                    // why it could not be read; nothing is trusted then
};

QString intervalsPath() {
    return recordPath() + QStringLiteral(".intervals");
}

struct State {
    // Timed: the exit's hand-over waits for it no longer than its bound.
    std::timed_mutex lock;
    Record record;
    // The first process of each sandbox of this process's calls and when
    // it started, by span.
    QHash<QByteArray, std::pair<pid_t, QByteArray>> inits;
    std::optional<qint64> since; // as the witness keeps it, once read or kept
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

// A whole line gave `time`: a line cut short before it stands for what a
// call could have written until then.
void noteTime(Record& record, qint64 time) {
    // (A time before the cut is a line written again by a fold, or one
    // whose time was read before the cut was written: not after it.)
    if (record.cutFrom && time >= *record.cutFrom) {
        record.folded[CallSpanRecord::Key{Kind::everything, record.cutWhy, {}, {}}].push_back(
            {*record.cutFrom, time});
        record.foldedMerged = false;
        record.cutFrom.reset();
    }
    record.lastTime = std::max(record.lastTime, time);
}

QString cutText() {
    return recordPath() +
           QStringLiteral(": a line of it was cut short (as a crash or a full disk leaves one)");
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
        record.keptLines.insert(f.at(1), line);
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
        span.lines = line;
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
        noteTime(record, span.kernel.start);
        if (record.spans.contains(span.id))
            return true;
        if (span.open())
            record.spans.insert(span.id, std::move(span));
        else
            fold(record, span); // nothing of it has a time to end
        return true;
    }
    if (kind == "P" && f.size() == 3) {
        if (!isNumber(f.at(2)))
            return false;
        if (const auto at = record.spans.find(f.at(1)); at != record.spans.end()) {
            at->pidNamespace = f.at(2);
            at->lines += '\n' + line;
        }
        return true;
    }
    if (kind == "C" && f.size() >= 4) {
        if (!isNumber(f.at(2)) || (f.at(3) != "-" && !isNumber(f.at(3))))
            return false;
        const auto at = record.spans.find(f.at(1));
        if (at == record.spans.end()) {
            noteTime(record, f.at(2).toLongLong());
            return true; // ended before, or never began
        }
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
        noteTime(record, end);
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
    // A fold's time: what follows was written after it.
    if (kind == "F" && f.size() == 2 && isNumber(f.at(1))) {
        noteTime(record, f.at(1).toLongLong());
        return true;
    }
    // What a record lost or cut short could have held: any change from
    // `start` to `end` ("-": until the next whole line) may be a call's.
    if (kind == "X" && f.size() == 4 && isNumber(f.at(1)) && (f.at(2) == "-" || isNumber(f.at(2)))) {
        const qint64 start = f.at(1).toLongLong();
        const QString why = decoded(f.at(3));
        if (f.at(2) == "-") {
            if (!record.cutFrom || start < *record.cutFrom)
                record.cutFrom = start;
            record.cutWhy = why;
            return true;
        }
        const qint64 end = f.at(2).toLongLong();
        record.folded[CallSpanRecord::Key{Kind::everything, why, {}, {}}].push_back(
            {start, std::max(start, end)});
        record.foldedMerged = false;
        noteTime(record, end);
        return true;
    }
    return false;
}

// A line of the record that does not read (a crash or a full disk cut it
// short): any call could have written anything from the record's last
// time before it until the next line it holds whole. Lines the disk left
// as zeros after a crash of the machine held nothing yet flushed, no
// call's start.
void readLine(Record& record, const QByteArray& line) {
    if (line.isEmpty() || std::all_of(line.cbegin(), line.cend(), [](char c) { return c == '\0'; }))
        return;
    if (line.at(0) != 'K' && line.at(0) != 'V')
        record.foldable += line.size() + 2;
    if (parseLine(record, line))
        return;
    if (!record.cutFrom) {
        record.cutFrom = record.lastTime == LLONG_MIN ? 0 : record.lastTime;
        record.cutWhy = cutText();
    }
}

// Appends `text` as a line of its own (a line a crash cut short stays
// apart from it); with `durable`, flushed to the disk before it returns.
// Called with the lock held. The reason it failed, or nothing.
std::optional<QString> append(const QByteArray& text, bool durable, const QString& path = recordPath()) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        return QStringLiteral("%1 could not be made").arg(folder);
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    const bool existed = ::lstat(name.constData(), &before) == 0;
    // Appended beside other processes' lines, never while one folds the
    // record into a new file (then to that one).
    const RecordFile::Opened opened = RecordFile::openLocked(name, O_WRONLY | O_APPEND | O_CREAT, LOCK_SH);
    if (opened.fd < 0)
        return path + QStringLiteral(": ") + opened.problem;
    const int fd = opened.fd;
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

// Keeps the record's witness as the file is now (its lines counted from
// where `record` read them, where it is the same file). Called with the
// lock held. Why it could not be kept, or none.
std::optional<QString> keepWitness(const Record& record) {
    const QString path = recordPath();
    const QByteArray name = QFile::encodeName(path);
    const RecordFile::Opened opened = RecordFile::openLocked(name, O_RDONLY, LOCK_SH);
    if (opened.fd < 0)
        return path + QStringLiteral(": ") + opened.problem;
    const auto closed = qScopeGuard([&opened] { ::close(opened.fd); });
    const qint64 size = opened.info.st_size;
    const bool same = record.fresh && quint64(opened.info.st_dev) == record.device &&
                      quint64(opened.info.st_ino) == record.inode && record.parsed <= size;
    const std::optional<qint64> more = RecordWitness::newlines(opened.fd, same ? record.parsed : 0, size);
    if (!more)
        return path + QStringLiteral(": it could not be read again");
    return RecordWitness::keep(RecordWitness::callSpans,
                               {RecordWitness::of(opened.fd, size, (same ? record.newlines : 0) + *more)});
}

// Since when the record may hold a span, as the witness keeps it.
std::optional<qint64> sinceLocked() {
    if (!state().since)
        state().since = RecordWitness::since();
    return state().since;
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

// A span's end, to be written once the kernel's coarse clock, with which
// it stamps some changes (when a file was made), has passed it: nothing
// made after the end then reads as made before it. A tick or so.
QByteArray closeLine(const SpanState& span, bool sameBoot) {
    const qint64 end = nowNs();
    QByteArray line = "C " + span.id + ' ' + QByteArray::number(end) + ' ' +
                      (sameBoot ? QByteArray::number(clockNs(CLOCK_BOOTTIME)) : QByteArray("-"));
    for (auto it = span.measured.cbegin(); it != span.measured.cend(); ++it)
        if (const auto time = timeMadeIn(it.value()))
            line += " N:" + it.key().toPercentEncoding() + ':' + QByteArray::number(*time);
    for (int waited = 0; waited < 50 && clockNs(CLOCK_REALTIME_COARSE) <= end; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// Reads the lines of `fd` from where `record` stopped up to `size`, whole
// lines only (one being written is read next time). A run of bytes past a
// chunk with no line's end is no line the app writes: it reads as one line
// cut short.
void readLines(Record& record, int fd, qint64 size) {
    bool skipping = false; // in such a run, up to its end
    while (record.parsed < size) {
        QByteArray bytes(qsizetype(std::min<qint64>(chunk, size - record.parsed)), Qt::Uninitialized);
        const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), record.parsed);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            record.error = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        if (got == 0)
            return;
        bytes.truncate(got);
        const qsizetype end = bytes.lastIndexOf('\n');
        if (end < 0) {
            if (got < chunk)
                return;
            // Too long to be a line: counted as one cut short, read past.
            if (!skipping)
                readLine(record, QByteArrayLiteral("?"));
            skipping = true;
            record.parsed += got;
            continue;
        }
        QList<QByteArray> lines = bytes.first(end).split('\n');
        if (skipping)
            lines.removeFirst(); // the rest of the run
        skipping = false;
        for (const QByteArray& line : std::as_const(lines))
            readLine(record, line);
        record.newlines += bytes.first(end + 1).count('\n');
        record.parsed += end + 1;
    }
}

bool ownSpan(const SpanState& span) {
    return span.boot == bootId() && span.pid == ::getpid() && span.pidStart == ownStartTime();
}

// Reads the record whole, its lines and its intervals as one state (under
// the lines' lock, which a fold holds while it replaces both), and checks
// it against what its witness kept. What was lost since (a record gone,
// cut, replaced or not a file) is written down as a time in which any
// change may have been a call's (from the record's first span until now),
// with this process's own open spans again; where that cannot be written,
// nothing is trusted. `exclusive`: the caller holds the lines' lock (a
// fold), and nothing is written. Called with the state's lock held.
void readFresh(Record& record, bool exclusive) {
    const QString path = recordPath();
    const QByteArray name = QFile::encodeName(path);
    QList<SpanState> own;
    for (const SpanState& span : std::as_const(record.spans))
        if (span.open() && ownSpan(span))
            own << span;
    const QHash<QByteArray, QByteArray> ownKept = record.keptLines;
    for (int round = 0; round < 2; ++round) {
        record = Record{path};
        // (A fold holds the lock itself.)
        RecordFile::Opened lines =
            exclusive ? RecordFile::open(name, O_RDONLY) : RecordFile::openLocked(name, O_RDONLY, LOCK_SH);
        const auto closeLines = qScopeGuard([&lines] {
            if (lines.fd >= 0)
                ::close(lines.fd);
        });
        if (lines.fd < 0 && !lines.missing && !lines.notAFile) {
            record.error = path + QStringLiteral(": ") + lines.problem;
            return;
        }
        bool intervalsNotAFile = false;
        const std::optional<QString> broken =
            CallSpanRecord::Mapped::open(intervalsPath(), record.intervals, &intervalsNotAFile);
        const RecordWitness::Kept linesSeen = RecordWitness::read(RecordWitness::callSpans);
        const RecordWitness::Kept intervalsSeen = RecordWitness::read(RecordWitness::intervals);
        if (!linesSeen.error.isEmpty() || !intervalsSeen.error.isEmpty()) {
            record.error = (linesSeen.error.isEmpty() ? intervalsSeen.error : linesSeen.error) +
                           QStringLiteral(" (it keeps the witness of ") + path + QLatin1Char(')');
            return;
        }

        QStringList lost;
        std::optional<std::vector<RecordWitness::Seen>> keepIntervals; // where what it keeps changes
        for (const RecordWitness::Kept* seen : {&linesSeen, &intervalsSeen})
            if (!seen->garbled.isEmpty())
                lost << seen->garbled;
        if (broken) {
            // Set aside, within reach; the next fold writes a new one.
            const QString aside = exclusive ? QString() : RecordFile::setAside(intervalsPath());
            if (aside.isEmpty()) {
                record.error = *broken;
                return;
            }
            lost << *broken + QStringLiteral(" (it was set aside as ") + aside + QLatin1Char(')');
            keepIntervals.emplace();
        } else if (record.intervals.exists()) {
            const RecordWitness::Seen now = RecordWitness::of(
                record.intervals.descriptor(), record.intervals.length(), record.intervals.count());
            const bool known = std::any_of(intervalsSeen.accepted.cbegin(), intervalsSeen.accepted.cend(),
                                           [&now](const RecordWitness::Seen& one) {
                                               return one.sameFile(now) && one.length == now.length &&
                                                      one.count == now.count;
                                           });
            if (intervalsSeen.accepted.empty()) {
                keepIntervals = {now};
            } else if (!known) {
                lost << intervalsPath() +
                            QStringLiteral(
                                " was not the file the app had written there (another file took its "
                                "place)");
                keepIntervals = {now};
            }
        } else if (!intervalsSeen.accepted.empty() || !intervalsSeen.garbled.isEmpty()) {
            if (intervalsSeen.garbled.isEmpty())
                lost << intervalsPath() + QStringLiteral(" was gone");
            keepIntervals.emplace();
        }

        bool adopt = false;
        if (lines.fd >= 0) {
            record.device = quint64(lines.info.st_dev);
            record.inode = quint64(lines.info.st_ino);
            readLines(record, lines.fd, lines.info.st_size);
            if (!record.error.isEmpty())
                return;
            if (linesSeen.accepted.empty())
                adopt = linesSeen.garbled.isEmpty();
            else if (const auto why =
                         RecordWitness::lostSince(linesSeen.accepted, lines.fd, lines.info.st_size, path))
                lost << *why;
        } else if (lines.notAFile) {
            const QString aside = exclusive ? QString() : RecordFile::setAside(path);
            if (aside.isEmpty()) {
                record.error = path + QStringLiteral(": ") + lines.problem;
                return;
            }
            lost << path + QStringLiteral(" was not a file (") + lines.problem +
                        QStringLiteral("; it was set aside as ") + aside + QLatin1Char(')');
        } else if (!linesSeen.accepted.empty()) {
            lost << path + QStringLiteral(" was gone");
        }

        if (lost.isEmpty()) {
            // A record an older version wrote, or one witnessed from now on.
            if (adopt && !exclusive) {
                if (!sinceLocked() && !RecordWitness::keepSince(0))
                    state().since = 0;
                if (const auto error = keepWitness(record))
                    Z_LOG_ERROR(QStringLiteral("the record of the calls' spans could not be witnessed: ") +
                                *error);
            }
            if (keepIntervals && !exclusive)
                RecordWitness::keep(RecordWitness::intervals, *keepIntervals);
            record.fresh = true;
            return;
        }
        const QString why = lost.join(QStringLiteral("; "));
        if (exclusive || round > 0) {
            record.error = why;
            return;
        }
        Z_LOG_ERROR(QStringLiteral("the record of the calls' spans lost what it held: ") + why);
        // Written down: every change from its first span until now may be a
        // call's; and this process's open spans, which it may have lost.
        const QByteArray loss = "X " + QByteArray::number(sinceLocked().value_or(0)) + ' ' +
                                QByteArray::number(nowNs()) + ' ' + encoded(why);
        std::optional<QString> error = append(loss, true);
        for (const SpanState& span : std::as_const(own)) {
            if (error || record.spans.contains(span.id))
                continue;
            if (!span.kept.isEmpty() && !record.kept.contains(span.kept) && ownKept.contains(span.kept))
                error = append(ownKept.value(span.kept), true);
            for (const QByteArray& line : span.lines.split('\n'))
                if (!error)
                    error = append(line, true);
        }
        if (!error && keepIntervals)
            error = RecordWitness::keep(RecordWitness::intervals, *keepIntervals);
        if (!error)
            error = keepWitness(Record{});
        if (error) {
            record.error = why + QStringLiteral("; and that could not be written down: ") + *error;
            return;
        }
    }
}

// The record as the file holds it now; called with the lock held. Where
// its lines have grown past `foldAbove`, the ended spans are folded; with
// `folds` false, neither that nor a close of what others left open (the
// fold itself, which holds the lines against every append, and says so
// with `exclusive`).
void refresh(Record& record, bool folds = true, bool exclusive = false) {
    const QString path = recordPath();
    if (record.path != path)
        record = Record{path};
    bool read = false;
    if (record.fresh && record.error.isEmpty()) {
        const RecordFile::Opened lines = RecordFile::open(QFile::encodeName(path), O_RDONLY);
        if (lines.fd >= 0 && quint64(lines.info.st_dev) == record.device &&
            quint64(lines.info.st_ino) == record.inode && lines.info.st_size >= record.parsed) {
            readLines(record, lines.fd, lines.info.st_size);
            read = true;
        }
        if (lines.fd >= 0)
            ::close(lines.fd);
    }
    // Read whole again where it was replaced, shortened, is gone, or last did not read.
    if (!read)
        readFresh(record, exclusive);
    if (!record.error.isEmpty() || !folds)
        return;
    closeLeftOpenLocked(record);
    if (record.foldable > foldAbove)
        foldLocked(record);
}

// Folds, with the lock held, the record's ended spans into the intervals'
// file, and rewrites its lines without them: what the judgement needs
// stays, in a file read by pages. Other processes append to the new lines
// once it is in place. Each file's witness accepts the new one before it
// is renamed into place, so that no reader takes it for another's. Whether
// it was done.
bool foldLocked(Record& record) {
    const QString path = recordPath();
    const QByteArray name = QFile::encodeName(path);
    const RecordFile::Opened opened = RecordFile::open(name, O_RDONLY);
    if (opened.fd < 0)
        return false;
    const int fd = opened.fd;
    const auto done = [fd](bool folded) {
        ::close(fd);
        return folded;
    };
    if (!RecordFile::lockWithin(fd, LOCK_EX) || !RecordFile::stillNamed(fd, name))
        return done(false); // another process folded it meanwhile, or holds it
    refresh(record, false, true);
    if (!record.error.isEmpty() || quint64(opened.info.st_ino) != record.inode)
        return done(false);
    const auto logged = [](const std::optional<QString>& error) {
        if (error)
            Z_LOG_ERROR(QStringLiteral("the record of the calls' spans could not be folded: ") + *error);
        return error.has_value();
    };
    std::vector<RecordWitness::Seen> intervalsBefore;
    if (record.intervals.exists())
        intervalsBefore.push_back(RecordWitness::of(record.intervals.descriptor(), record.intervals.length(),
                                                    record.intervals.count()));
    RecordWitness::Seen intervalsAfter;
    if (logged(CallSpanRecord::write(intervalsPath(), record.intervals, record.folded,
                                     [&](int out, qint64 length, qint64 count) {
                                         intervalsAfter = RecordWitness::of(out, length, count);
                                         std::vector<RecordWitness::Seen> both = intervalsBefore;
                                         both.push_back(intervalsAfter);
                                         return RecordWitness::keep(RecordWitness::intervals, both);
                                     })))
        return done(false);
    logged(RecordWitness::keep(RecordWitness::intervals, {intervalsAfter}));
    // The fold's time, then the lines of what has not ended, every kept
    // set and the panel's own changes, and last a line cut short that
    // nothing whole followed yet (what follows it ends it). A crash before
    // the rename leaves the old lines beside the new intervals: both say
    // the same of what ended.
    QByteArray kept = "\nF " + QByteArray::number(nowNs()) + '\n';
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
        if (end < 0) {
            if (rest.size() > chunk)
                rest.clear(); // no line of the app's: dropped
            continue;
        }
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
    if (record.cutFrom)
        kept += "\nX " + QByteArray::number(*record.cutFrom) + " - " + encoded(record.cutWhy) + '\n';
    const QByteArray temporary = name + ".new";
    ::unlink(temporary.constData()); // whatever a crash, or anyone, left there
    const RecordFile::Opened out = RecordFile::open(temporary, O_WRONLY | O_CREAT | O_EXCL);
    if (out.fd < 0)
        return done(false);
    bool written = ::write(out.fd, kept.constData(), size_t(kept.size())) == ssize_t(kept.size()) &&
                   ::fsync(out.fd) == 0;
    const RecordWitness::Seen before = RecordWitness::of(fd, record.parsed, record.newlines);
    const RecordWitness::Seen after = RecordWitness::of(out.fd, kept.size(), kept.count('\n'));
    written = written && !logged(RecordWitness::keep(RecordWitness::callSpans, {before, after}));
    ::close(out.fd);
    if (!written || ::rename(temporary.constData(), name.constData()) != 0) {
        ::unlink(temporary.constData());
        return done(false);
    }
    FileSync::folder(QFile::encodeName(QFileInfo(path).path()));
    logged(RecordWitness::keep(RecordWitness::callSpans, {after}));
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
// for a call stuck in the kernel (it hands the call to a closer process).
struct Watch {
    std::mutex lock;
    std::vector<std::pair<Span, int>> added;
    int wake = -1;
};

Watch& watch() {
    static auto* w = new Watch;
    return *w;
}

[[noreturn]] void watchCalls() {
    Watch& w = watch();
    std::vector<std::pair<Span, int>> watched;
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
            const auto [span, process] = watched[i - 1];
            watched.erase(watched.begin() + qsizetype(i - 1));
            ::close(process);
            const ExitGate::Pass pass;
            if (!ExitGate::closing())
                CallSpans::close(span);
        }
    }
}

// A call's end handed to a closer process at the exit, made whole before
// the fork: nothing is allocated after it.
struct Closing {
    int process = -1; // a pidfd of the sandbox's init, whose end is the call's
    QByteArray head;  // "\nC <id> "
    struct Server {
        QByteArray name;   // as the record writes it
        QByteArray folder; // where its time is read
        QByteArray named;  // a name for a file there, where it makes no unnamed one
    };
    std::vector<Server> servers;
};

char* putNumber(char* at, long long value) {
    char digits[24];
    int n = 0;
    unsigned long long rest = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[n++] = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        *at++ = '-';
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

char* putText(char* at, const QByteArray& text) {
    std::memcpy(at, text.constData(), size_t(text.size()));
    return at + text.size();
}

// In the closer: the time a file made in `server`'s folder gets (its
// clock), or -1.
long long serverTime(const Closing::Server& server) {
    int fd = ::open(server.folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    const bool named = fd < 0;
    if (named)
        fd = ::open(server.named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct statx info {};
    const bool read = ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_CTIME, &info) == 0;
    ::close(fd);
    if (named)
        ::unlink(server.named.constData());
    return read ? (long long)info.stx_ctime.tv_sec * second + info.stx_ctime.tv_nsec : -1;
}

// In the closer: appends `size` bytes of `line` to the record as append()
// does (no link, no FIFO, no wait past ten seconds, never a new file).
void appendInCloser(const char* record, const char* line, size_t size) {
    for (int tries = 0; tries < 8; ++tries) {
        const int fd = ::open(record, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return;
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return;
        }
        for (int waited = 0; ::flock(fd, LOCK_SH | LOCK_NB) != 0;) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || ++waited > 1000) {
                ::close(fd);
                return;
            }
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        struct stat named {};
        if (::stat(record, &named) != 0 || named.st_ino != held.st_ino || named.st_dev != held.st_dev) {
            ::close(fd);
            continue; // folded meanwhile: to the new one
        }
        for (size_t written = 0; written < size;) {
            const ssize_t n = ::write(fd, line + written, size - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += size_t(n);
        }
        ::fsync(fd);
        ::close(fd);
        return;
    }
}

// The closer, after the fork: waits for each call's end and writes it,
// then ends. Only calls that take no lock another thread of the app may
// have held (no allocation, no Qt).
[[noreturn]] void runCloser(std::vector<Closing>& closings, std::vector<pollfd>& polled,
                            const QByteArray& record, char* buffer) {
    for (std::size_t left = closings.size(); left > 0;) {
        if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0)
                continue;
            timespec now{};
            timespec boot{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            ::clock_gettime(CLOCK_BOOTTIME, &boot);
            // Written once the coarse clock has passed it (as closeLine).
            for (int waited = 0; waited < 50; ++waited) {
                timespec coarse{};
                ::clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
                if (coarse.tv_sec > now.tv_sec ||
                    (coarse.tv_sec == now.tv_sec && coarse.tv_nsec > now.tv_nsec))
                    break;
                const timespec tick{0, 1'000'000};
                ::nanosleep(&tick, nullptr);
            }
            char* at = putText(buffer, closings[i].head);
            at = putNumber(at, (long long)now.tv_sec * second + now.tv_nsec);
            *at++ = ' ';
            at = putNumber(at, (long long)boot.tv_sec * second + boot.tv_nsec);
            for (const Closing::Server& server : closings[i].servers) {
                const long long time = serverTime(server);
                if (time < 0)
                    continue; // its span stays open there: the next start closes it
                at = putText(at, QByteArrayLiteral(" N:"));
                at = putText(at, server.name);
                *at++ = ':';
                at = putNumber(at, time);
            }
            *at++ = '\n';
            appendInCloser(record.constData(), buffer, size_t(at - buffer));
            ::close(polled[i].fd);
            polled[i].fd = -1;
            --left;
        }
    }
    ::_exit(0);
}

// Starts a process of its own (from a child that ends at once, so nothing
// waits for it) that holds nothing of the app but `closings`' processes,
// cannot be traced (not dumpable), and lives in no session of the app's.
// A call's commands run in a PID namespace below the app's: they can
// neither see nor signal it.
void forkCloser(std::vector<Closing> closings, const QByteArray& record) {
    std::vector<pollfd> polled;
    std::vector<int> kept;
    std::size_t capacity = 128;
    for (const Closing& closing : closings) {
        polled.push_back(pollfd{closing.process, POLLIN, 0});
        kept.push_back(closing.process);
        std::size_t size = std::size_t(closing.head.size()) + 64;
        for (const Closing::Server& server : closing.servers)
            size += std::size_t(server.name.size()) + 32;
        capacity = std::max(capacity, size);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<char> buffer(capacity);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() != 0)
            ::_exit(0);
        ::setsid();
        ::prctl(PR_SET_DUMPABLE, 0);
        ::prctl(PR_SET_NAME, "zorvan-closer");
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP)
                ::sigaction(signal, &plain, nullptr);
        unsigned int from = 0;
        for (const int fd : kept) {
            if (unsigned(fd) > from)
                ::close_range(from, unsigned(fd) - 1, 0);
            from = unsigned(fd) + 1;
        }
        ::close_range(from, ~0U, 0);
        runCloser(closings, polled, record, buffer.data());
    }
    for (const Closing& closing : closings)
        ::close(closing.process);
    if (child > 0)
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
}

// At the exit, once the work under way has ended or been given up on: the
// spans of this process's calls whose sandboxes still live are handed to a
// closer process, which writes each end when it really comes (a quit
// leaves none open until a later start's look); those already gone are
// closed now.
void handOver() {
    std::unique_lock guard(state().lock, std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(500)))
        return; // left open: the next start closes them
    Record& record = state().record;
    refresh(record, false);
    if (!record.error.isEmpty())
        return;
    std::vector<Closing> closings;
    for (auto it = state().inits.cbegin(); it != state().inits.cend(); ++it) {
        const auto span = record.spans.constFind(it.key());
        if (span == record.spans.cend() || !span->open())
            continue;
        const auto& [init, started] = it.value();
        const int process = int(::syscall(SYS_pidfd_open, init, 0));
        if (process < 0 && errno != ESRCH)
            continue; // left open: the next start closes it
        // The same process as the sandbox's init (not one given its number
        // since), or gone.
        if (process >= 0 && startTimeOf(init) != started) {
            ::close(process);
        } else if (process >= 0) {
            Closing closing;
            closing.process = process;
            closing.head = "\nC " + span->id + ' ';
            for (auto server = span->measured.cbegin(); server != span->measured.cend(); ++server)
                closing.servers.push_back(
                    {server.key().toPercentEncoding(), QFile::encodeName(server.value()),
                     QFile::encodeName(server.value()) + "/.zorvan-clock-" +
                         QByteArray::number(QRandomGenerator::global()->generate64(), 36)});
            closings.push_back(std::move(closing));
            continue;
        }
        const QByteArray line = closeLine(*span, true);
        if (!append(line, true))
            readLine(record, line);
    }
    if (!closings.empty())
        forkCloser(std::move(closings), QFile::encodeName(recordPath()));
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
    // Since when the record may hold a span: kept before the first one.
    if (!sinceLocked()) {
        if (const auto error = RecordWitness::keepSince(start))
            return refused(*error);
        state().since = start;
    }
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
    // The span's line witnessed before the call may write: a record lost
    // later is told from one that never held it. A witness that cannot be
    // kept refuses the call (its span ends at once).
    if (const auto error = keepWitness(record)) {
        append("C " + id + ' ' + QByteArray::number(nowNs()) + " -", true);
        return refused(*error);
    }
    return Opened{Span{id, recordPath()}, {}};
}

void sandboxStarted(const Span& span, pid_t init) {
    char link[64];
    const ssize_t n = ::readlink(QByteArray("/proc/" + QByteArray::number(init) + "/ns/pid").constData(),
                                 link, sizeof link);
    const QByteArrayView text(link, std::max<ssize_t>(n, 0));
    if (!text.startsWith("pid:[") || !text.endsWith("]"))
        return;
    static std::once_flag handing;
    std::call_once(handing, [] { ExitGate::atLast(handOver); });
    std::lock_guard guard(state().lock);
    state().inits.insert(span.id, {init, startTimeOf(init)});
    // Not flushed: what a crash of the app leaves is in the page cache, and
    // after the machine's, none of the call lives.
    append("P " + span.id + ' ' + text.sliced(5, text.size() - 6).toByteArray(), false,
           span.record.isEmpty() ? recordPath() : span.record);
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
        w.added.emplace_back(span, process);
    }
    ::eventfd_write(w.wake, 1);
}

void close(const Span& span) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    if (!span.record.isEmpty() && span.record != recordPath()) {
        // The app's data folder moved since the call started (tests do):
        // its end goes where its start is.
        SpanState closing;
        closing.id = span.id;
        if (const auto error = append(closeLine(closing, true), true, span.record))
            Z_LOG_ERROR(QStringLiteral("the end of a call could not be recorded: ") + *error);
        return;
    }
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
    state().inits.remove(span.id);
}

std::optional<Found> during(const Change& change, const Kept& kept) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    if (!record.error.isEmpty()) {
        Found found;
        found.unreadable = true;
        found.why = recordPath() + QStringLiteral(": ") + record.error;
        return found;
    }
    if (change.clock != Clock::none && record.vouched.contains({change.device, change.inode, change.ctimeNs}))
        return std::nullopt;
    // The change lies somewhere from `from` to `to`: a file system that
    // keeps whole seconds (ext3's small inodes) drops the rest, so such a
    // time stands for the second it starts; a change known only by a bound
    // (a folder made when its file system does not say) from its earliest.
    const qint64 to = change.ctimeNs % second == 0 ? change.ctimeNs + second - 1 : change.ctimeNs;
    const qint64 from = change.earliestNs >= 0 ? std::min(change.earliestNs, change.ctimeNs) : change.ctimeNs;
    const auto within = [from, to](const Bounds& bounds) {
        return to >= bounds.start && (!bounds.end || from <= *bounds.end);
    };
    const auto lost = [](const QString& why) {
        Found found;
        found.lost = true;
        found.why = why;
        return found;
    };
    // A line cut short that nothing whole followed yet: from its time on.
    if (record.cutFrom && (change.clock == Clock::none || to >= *record.cutFrom))
        return lost(record.cutWhy);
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
        Found found;
        found.project = span.project;
        found.startNs = span.kernel.start;
        found.open = span.open();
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
                return lost(key.project.isEmpty() ? cutText() : key.project);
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
        Found found;
        found.project = key.project;
        return found;
    };
    for (auto it = record.folded.cbegin(); it != record.folded.cend(); ++it)
        if (auto found = judge(
                it.key(), [&] { return CallSpanRecord::holds(it->data(), qsizetype(it->size()), to, from); }))
            return found;
    for (const CallSpanRecord::Mapped::Entry& entry : record.intervals.entries())
        if (auto found = judge(entry.key, [&] { return record.intervals.holds(entry, to, from); }))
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

std::optional<QString> recordLoss(const QString& why) {
    std::lock_guard guard(state().lock);
    Record& record = state().record;
    refresh(record);
    const QByteArray line = "X " + QByteArray::number(sinceLocked().value_or(0)) + ' ' +
                            QByteArray::number(nowNs()) + ' ' + encoded(why);
    if (auto error = append(line, true))
        return error;
    if (const auto error = keepWitness(record))
        Z_LOG_ERROR(QStringLiteral("the record of the calls' spans could not be witnessed: ") + *error);
    return std::nullopt;
}

void forgetForTesting() {
    std::lock_guard guard(state().lock);
    state().record = Record{};
    state().since.reset();
}

} // namespace CallSpans
