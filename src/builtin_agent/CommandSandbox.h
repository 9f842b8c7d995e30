#pragma once

// Where the built-in agent's shell commands run: under bubblewrap, with the
// user's whole filesystem as it is but a PID namespace of their own (their
// own /proc: the app's environment and memory out of sight, and every
// process of a call ended with it) and neither the session bus nor the
// keyring's folders, so no command can ask the keyring for the app's
// secrets. The network stays as it is.
//
// Where bubblewrap cannot start (not installed, or namespaces refused) a
// command runs outside it; that is found out once and logged once.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace CommandSandbox {

// Whether bubblewrap starts here; tried once per process.
QCoro::Task<bool> available();

// The bubblewrap executable.
QString program();

// Bubblewrap's arguments that run `command` (program first) in the sandbox,
// in `workingDirectory`.
QStringList arguments(const QString& workingDirectory, const QStringList& command);

// Returns once every process of a sandbox whose bubblewrap led `group` and
// has exited is gone: bubblewrap returns as soon as the shell has, while
// the sandbox's init (in that group) is still ending what the command left.
QCoro::Task<> ended(pid_t group);

// What the sandbox hides: the session bus's sockets, and the keyring's
// folders, as they are on this machine now (links followed).
QStringList hiddenSockets();
QStringList hiddenFolders();

// Tests: another bubblewrap executable (a missing one makes the sandbox
// unavailable); an empty path restores the real one. Forgets the last try.
void setProgramForTesting(const QString& path);

} // namespace CommandSandbox
