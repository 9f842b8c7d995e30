#pragma once

// The processes below one of ours, whatever group or session they moved to:
// an agent CLI starts its tools in sessions of their own, so ending a
// child's process group leaves them running. A child prepared to adopt
// orphans (ChildProcess::Orphans::adopt) keeps every one of them below it
// even after their own parent has died, so a walk from it finds them all.
//
// A process is named by its id and its start time together: an id alone may
// name another process by the time it is signalled. Signals go through a
// pidfd opened before the start time is checked, so none reaches a process
// that took over a dead member's id.

#include <QList>

#include <optional>
#include <sys/types.h>

namespace ProcessTree {

struct Member {
    pid_t pid = 0;
    quint64 startTime = 0; // in clock ticks since boot, as /proc gives it
    friend bool operator==(const Member&, const Member&) = default;
};

// The process by that id now, if it runs (zombies do not).
std::optional<Member> member(pid_t pid);

// Every running process below `root` (its children, theirs…), read from
// /proc; a walk does not descend into a process of `spare`.
QList<Member> below(const Member& root, const QList<Member>& spare = {});

// Ends what runs below `root` (but `spare` and what runs below them): SIGTERM
// now; after `graceMs`, SIGKILL to what is still below it then and to every
// process that got the SIGTERM, and again to what those started meanwhile.
// Returns at once.
void end(const Member& root, int graceMs, const QList<Member>& spare = {});

} // namespace ProcessTree
