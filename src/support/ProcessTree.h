#pragma once

// The processes of one agent run, whatever group or session they moved to:
// an agent CLI starts its tools in sessions of their own, and a tool may
// leave a daemon that init adopts, so neither a process group nor the tree
// below the CLI holds them all. Each run's processes carry a mark in their
// environment (Mark), which everything they start inherits; what the user's
// start-up files start never carries it.
//
// A process is named by its id and its start time together: an id alone may
// name another process by the time it is signalled. Signals go through a
// pidfd opened before the start time is checked, so none reaches a process
// that took over a dead member's id.

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace ProcessTree {

struct Member {
    pid_t pid = 0;
    quint64 startTime = 0; // in clock ticks since boot, as /proc gives it
    friend bool operator==(const Member&, const Member&) = default;
};

struct Process {
    Member member;
    QByteArray name; // as the kernel keeps it: up to 15 bytes, any of them
};

// What marks one run's processes: an entry of their environment, and the
// moment from which they count (a mark shared by the turns of one session
// counts only what started during the turn).
struct Mark {
    QByteArray entry;  // NAME=VALUE, as it stands in an environment
    quint64 since = 0; // clock ticks since boot, as start times count
};

// The variable of the marks (ZORVAN_AGENT_RUN).
QByteArray markVariable();
// A mark of its own, made from a new random value, counting from now (no
// process that started before can carry it).
Mark newMark();
// Now, as the kernel counts process start times.
quint64 now();

// The process by that id now, if it runs (zombies do not).
std::optional<Member> member(pid_t pid);

// Every running process that carries the mark and started since its
// moment, and every process below one of them; not what runs below a process
// of the mark that started before it (a job an earlier turn left).
QList<Process> marked(const Mark& mark);

// Ends the processes of the mark, and `also` with what runs below them:
// SIGTERM now; after `graceMs`, SIGKILL to every one that got it, to what
// carries the mark or runs below them then, and again to what those started
// meanwhile; then calls `done`. Returns, at once, the processes that got the
// SIGTERM.
QList<Process> end(const Mark& mark, int graceMs, std::function<void()> done = {},
                   const QList<Member>& also = {});

// The process's environment as it started (NAME=VALUE entries, each ended by
// a NUL); none where it cannot be read (gone, undumpable, another user's).
std::optional<QByteArray> environment(pid_t pid);
// Whether such an environment sets the variable, to any value.
bool holdsVariable(const QByteArray& environment, const QByteArray& name);

// Whether the process ignores SIGHUP (a job started with nohup): a
// terminal's hang-up leaves it running. False where it cannot be read.
bool ignoresHangUp(pid_t pid);

// The running children of `parent` (an orphan it adopts among them), while
// it is still that process.
QList<Process> children(const Member& parent);

// Every running process that stays in the process group and session that
// `leader` leads (or led: neither id is given again while a member lives),
// but the leader itself: nothing that left them (a server that detached into
// a session of its own, a job in a group of its own). With `parents`, each
// one's parent id, in the same order.
QList<Process> inGroupOf(pid_t leader, QList<pid_t>* parents = nullptr);

// Every running process below `root` (its children, theirs…), read from
// /proc; a walk does not descend into a process of `spare`. For a root that
// adopts orphans (ChildProcess::Orphans::adopt), what it started and left.
QList<Member> below(const Member& root, const QList<Member>& spare = {});

// Ends what runs below `root` (but `spare` and what runs below them): SIGTERM
// now; after `graceMs`, SIGKILL to what is still below it then and to every
// process that got the SIGTERM.
void end(const Member& root, int graceMs, const QList<Member>& spare = {});

// Sends the signal to the process while it is still that one.
void signal(const Member& target, int signalNumber);

} // namespace ProcessTree
