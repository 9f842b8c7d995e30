#pragma once

// Where bubblewrap cannot start, a command's shell runs below a reaper of
// ours: this executable started again, which waits for the shell as a child
// subreaper, so that every process the command leaves behind (whatever
// process group or session it made for itself) becomes its child, and ends
// them all when the shell exits or when it is asked to end (SIGTERM: what
// is left gets SIGTERM, then SIGKILL after a short grace). It exits as the
// shell did, so the call reads the shell's own status. Only the reaper is a
// subreaper: who reaps the app's other children does not change.

#include <QString>
#include <QStringList>

namespace CommandReaper {

// How long what is left of a command gets on SIGTERM before SIGKILL.
inline constexpr int graceMs = 200;

// This executable, as the kernel knows it (an update may have replaced the
// file on disk).
QString program();

// The arguments that run `command` (program first) below the reaper.
QStringList arguments(const QStringList& command);

} // namespace CommandReaper
