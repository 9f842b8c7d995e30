#include "support/ProcessTree.h"

#include <QCoreApplication>
#include <QHash>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ProcessTree {

namespace {

struct Stat {
    Member member;
    pid_t parent = 0;
};

// What /proc/<pid>/stat says of a running process; nothing for a zombie or
// one that is gone.
std::optional<Stat> readStat(pid_t pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return std::nullopt;
    text[size] = '\0';
    // The name may hold blanks and parentheses: the fields begin after the last ')'.
    const char* at = std::strrchr(text, ')');
    if (!at || at[1] != ' ' || at[2] == '\0')
        return std::nullopt;
    at += 2;
    const char state = *at;
    if (state == 'Z' || state == 'X' || state == 'x')
        return std::nullopt;
    Stat stat;
    stat.member.pid = pid;
    // Field 3 is the state, 4 the parent, 22 the start time.
    for (int field = 3; field < 22; ++field) {
        at = std::strchr(at, ' ');
        if (!at)
            return std::nullopt;
        ++at;
        if (field + 1 == 4)
            stat.parent = pid_t(std::strtol(at, nullptr, 10));
    }
    stat.member.startTime = std::strtoull(at, nullptr, 10);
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

// What runs below each of `roots` that is still the process it was.
QList<Member> belowAll(const QList<Member>& roots, const QList<Member>& spare) {
    const std::vector<Stat> all = allProcesses();
    QMultiHash<pid_t, Member> children;
    QList<pid_t> queue;
    for (const Stat& stat : all) {
        children.insert(stat.parent, stat.member);
        if (roots.contains(stat.member))
            queue << stat.member.pid;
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

} // namespace

std::optional<Member> member(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const std::optional<Stat> stat = readStat(pid);
    return stat ? std::optional(stat->member) : std::nullopt;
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
    auto killAll = [root, first, spare] {
        // Those that got the SIGTERM are walked from as well: a root that has
        // ended since handed them on to init.
        QList<Member> roots = first;
        roots << root;
        QList<Member> killed;
        // Again while a round finds a process the last one did not: one
        // that forked just before its SIGKILL landed.
        for (int round = 0; round < 8; ++round) {
            QList<Member> found = belowAll(roots, spare);
            found += first;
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
    };
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(graceMs, app, killAll);
    else
        killAll();
}

} // namespace ProcessTree
