#include "support/ProcessTree.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ProcessTree {

namespace {

struct Stat {
    Process process;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
    bool kernel = false; // a kernel thread: no program's, and no environment
};

// Reads a whole /proc file of a process (at most `limit` bytes); nothing
// when it cannot be read (gone, or another user's).
std::optional<QByteArray> readWhole(pid_t pid, const char* file, qsizetype limit) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/%s", int(pid), file);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QByteArray text;
    char chunk[4096];
    for (;;) {
        const ssize_t size = ::read(fd, chunk, sizeof chunk);
        if (size < 0 && errno == EINTR)
            continue;
        if (size <= 0)
            break;
        text.append(chunk, size);
        if (text.size() >= limit)
            break;
    }
    ::close(fd);
    return text;
}

// What /proc/<pid>/stat says of a running process; nothing for a zombie or
// one that is gone. The record is read whole: the name may hold any byte,
// blanks, parentheses and line feeds too, so the fields begin after the
// last ')'.
std::optional<Stat> readStat(pid_t pid) {
    const std::optional<QByteArray> text = readWhole(pid, "stat", 4096);
    if (!text)
        return std::nullopt;
    const qsizetype open = text->indexOf(" (");
    const qsizetype close = text->lastIndexOf(')');
    if (open < 0 || close < open || close + 2 >= text->size() || text->at(close + 1) != ' ')
        return std::nullopt;
    const QList<QByteArray> fields = text->mid(close + 2).split(' ');
    // Field 3 is the state, 4 the parent, 22 the start time.
    if (fields.size() < 20)
        return std::nullopt;
    const QByteArray& state = fields[0];
    if (state == "Z" || state == "X" || state == "x")
        return std::nullopt;
    Stat stat;
    stat.process.member.pid = pid;
    stat.process.member.startTime = fields[19].toULongLong();
    stat.process.name = text->mid(open + 2, close - open - 2);
    stat.parent = pid_t(fields[1].toLong());
    stat.group = pid_t(fields[2].toLong());
    stat.session = pid_t(fields[3].toLong());
    // PF_KTHREAD among the flags.
    stat.kernel = (fields[6].toULongLong() & 0x00200000u) != 0;
    return stat;
}

std::vector<Stat> allProcesses() {
    std::vector<Stat> all;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return all;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (std::optional<Stat> stat = readStat(pid_t(pid)))
            all.push_back(*stat);
    }
    ::closedir(proc);
    return all;
}

// The process's environment, as it was given at its start (read whole: no
// bigger than the kernel lets a program have); none where it cannot be read.
std::optional<QByteArray> readEnvironment(pid_t pid) {
    // A process in the middle of an exec shows no environment for a moment:
    // an empty one is read again before it counts as empty.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::optional<QByteArray> environment = readWhole(pid, "environ", 8 << 20);
        if (!environment || !environment->isEmpty())
            return environment;
        ::usleep(1000);
    }
    return QByteArray();
}

bool holds(const QByteArray& environment, const QByteArray& entry) {
    return environment.startsWith(entry + '\0') || environment.contains('\0' + entry + '\0');
}

// Whether the process's environment holds the entry.
bool carries(pid_t pid, const QByteArray& entry) {
    const std::optional<QByteArray> environment = readEnvironment(pid);
    return environment && holds(*environment, entry);
}

// The processes of the mark, and every process below one of them or below
// one of `also` (ended earlier: init may have adopted what they started).
// What runs below a process of the mark that started before its moment (a
// job an earlier turn of a shared mark left, and what the user later put in
// it) is not the mark's.
QList<Process> findMarked(const Mark& mark, const QList<Member>& also = {}) {
    const std::vector<Stat> all = allProcesses();
    QMultiHash<pid_t, qsizetype> children;
    QList<qsizetype> queue;
    QSet<pid_t> seen;
    QList<qsizetype> earlier;
    for (qsizetype i = 0; i < qsizetype(all.size()); ++i)
        children.insert(all[size_t(i)].parent, i);
    for (qsizetype i = 0; i < qsizetype(all.size()); ++i) {
        const Stat& stat = all[size_t(i)];
        // A kernel thread carries nothing (and its empty environment would
        // be read again and again, as one of a process in its exec is).
        if (stat.kernel)
            continue;
        if (also.contains(stat.process.member)) {
            queue << i;
            seen.insert(stat.process.member.pid);
        } else if (stat.process.member.startTime >= mark.since) {
            if (carries(stat.process.member.pid, mark.entry)) {
                queue << i;
                seen.insert(stat.process.member.pid);
            }
        } else if (children.contains(stat.process.member.pid) &&
                   carries(stat.process.member.pid, mark.entry)) {
            // Only one with something below it matters.
            earlier << i;
        }
    }
    // Below an earlier job: none of the mark's, however it was found.
    QSet<pid_t> notOurs;
    for (QList<qsizetype> walk = earlier; !walk.isEmpty();) {
        const pid_t parent = all[size_t(walk.takeFirst())].process.member.pid;
        for (auto it = children.constFind(parent); it != children.cend() && it.key() == parent; ++it) {
            const pid_t child = all[size_t(it.value())].process.member.pid;
            if (!notOurs.contains(child)) {
                notOurs.insert(child);
                walk << it.value();
            }
        }
    }
    QList<Process> found;
    while (!queue.isEmpty()) {
        const Stat& stat = all[size_t(queue.takeFirst())];
        if (notOurs.contains(stat.process.member.pid) && !also.contains(stat.process.member))
            continue;
        found << stat.process;
        const pid_t parent = stat.process.member.pid;
        for (auto it = children.constFind(parent); it != children.cend() && it.key() == parent; ++it) {
            const pid_t child = all[size_t(it.value())].process.member.pid;
            if (!seen.contains(child)) {
                seen.insert(child);
                queue << it.value();
            }
        }
    }
    return found;
}

// What runs below each of `roots` that is still the process it was.
QList<Member> belowAll(const QList<Member>& roots, const QList<Member>& spare) {
    const std::vector<Stat> all = allProcesses();
    QMultiHash<pid_t, Member> children;
    QList<pid_t> queue;
    for (const Stat& stat : all) {
        children.insert(stat.parent, stat.process.member);
        if (roots.contains(stat.process.member))
            queue << stat.process.member.pid;
    }
    QList<Member> found;
    while (!queue.isEmpty()) {
        const pid_t parent = queue.takeFirst();
        for (auto it = children.constFind(parent); it != children.cend() && it.key() == parent; ++it) {
            const Member& child = it.value();
            if (spare.contains(child) || found.contains(child) || roots.contains(child))
                continue;
            found << child;
            queue << child.pid;
        }
    }
    return found;
}

// SIGKILL, after the grace, to what got the SIGTERM and to what `find`
// finds then, again while a round finds a process the last one did not (one
// that forked just before its SIGKILL landed).
void killAfter(int graceMs, QList<Member> ended, std::function<QList<Member>(const QList<Member>&)> find,
               std::function<void()> done) {
    auto killAll = [ended, find, done] {
        QList<Member> killed;
        for (int round = 0; round < 8; ++round) {
            QList<Member> found = ended;
            found += find(ended + killed);
            bool fresh = false;
            for (const Member& process : std::as_const(found)) {
                if (killed.contains(process))
                    continue;
                signal(process, SIGKILL);
                killed << process;
                fresh = true;
            }
            if (!fresh)
                break;
        }
        if (done)
            done();
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(graceMs, app, killAll);
    else
        killAll();
}

} // namespace

QByteArray markVariable() {
    return QByteArrayLiteral("ZORVAN_AGENT_RUN");
}

Mark newMark() {
    // Nothing that started before the mark was made can carry it.
    return Mark{markVariable() + '=' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces), now()};
}

quint64 now() {
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return quint64(boot.tv_sec) * quint64(ticks) + quint64(boot.tv_nsec) * quint64(ticks) / 1000000000u;
}

void signal(const Member& target, int signalNumber) {
    const int fd = int(::syscall(SYS_pidfd_open, target.pid, 0));
    if (fd < 0) {
        // A kernel without pidfds: by id, right after the check.
        if (errno == ENOSYS && member(target.pid) == target)
            ::kill(target.pid, signalNumber);
        return;
    }
    // The descriptor holds the process it was opened on: once its start time
    // matches, no other process can receive this signal.
    if (member(target.pid) == target)
        ::syscall(SYS_pidfd_send_signal, fd, signalNumber, nullptr, 0);
    ::close(fd);
}

std::optional<Member> member(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::optional<Stat> stat = readStat(pid);
    return stat ? std::optional(stat->process.member) : std::nullopt;
}

QList<Process> marked(const Mark& mark) {
    return findMarked(mark);
}

std::optional<QByteArray> environment(pid_t pid) {
    return readEnvironment(pid);
}

bool holdsVariable(const QByteArray& environment, const QByteArray& name) {
    return environment.startsWith(name + '=') || environment.contains('\0' + name + '=');
}

bool ignoresHangUp(pid_t pid) {
    const std::optional<QByteArray> status = readWhole(pid, "status", 16384);
    if (!status)
        return false;
    const qsizetype at = status->indexOf("\nSigIgn:");
    if (at < 0)
        return false;
    const qsizetype end = status->indexOf('\n', at + 1);
    const QByteArray mask = status->mid(at + 8, end < 0 ? -1 : end - at - 8).trimmed();
    bool ok = false;
    const quint64 ignored = mask.toULongLong(&ok, 16);
    return ok && (ignored & (quint64(1) << (SIGHUP - 1))) != 0;
}

QList<Process> children(const Member& parent) {
    QList<Process> found;
    const QByteArray file = "task/" + QByteArray::number(parent.pid) + "/children";
    const std::optional<QByteArray> list = readWhole(parent.pid, file.constData(), 1 << 20);
    if (!list || member(parent.pid) != parent)
        return found;
    for (const QByteArray& word : list->split(' '))
        if (const pid_t pid = pid_t(word.toLong()); pid > 0)
            if (const std::optional<Stat> stat = readStat(pid); stat && stat->parent == parent.pid)
                found << stat->process;
    return found;
}

QList<Process> inGroupOf(pid_t leader, QList<pid_t>* parents) {
    QList<Process> found;
    if (leader <= 0)
        return found;
    for (const Stat& stat : allProcesses()) {
        if (stat.process.member.pid == leader || stat.group != leader || stat.session != leader)
            continue;
        found << stat.process;
        if (parents)
            *parents << stat.parent;
    }
    return found;
}

QList<Process> end(const Mark& mark, int graceMs, std::function<void()> done, const QList<Member>& also) {
    const QList<Process> first = findMarked(mark, also);
    if (first.isEmpty()) {
        if (done)
            done();
        return first;
    }
    QList<Member> ended;
    for (const Process& process : first) {
        signal(process.member, SIGTERM);
        ended << process.member;
    }
    killAfter(
        graceMs, ended,
        [mark](const QList<Member>& also) {
            QList<Member> found;
            for (const Process& process : findMarked(mark, also))
                found << process.member;
            return found;
        },
        std::move(done));
    return first;
}

QList<Member> below(const Member& root, const QList<Member>& spare) {
    return belowAll({root}, spare);
}

void end(const Member& root, int graceMs, const QList<Member>& spare) {
    const QList<Member> first = below(root, spare);
    if (first.isEmpty())
        return;
    for (const Member& process : first)
        signal(process, SIGTERM);
    // Those that got the SIGTERM are walked from as well: a root that has
    // ended since handed them on to init.
    killAfter(graceMs, first,
              [root, spare](const QList<Member>& also) { return belowAll(also + QList{root}, spare); }, {});
}

} // namespace ProcessTree
