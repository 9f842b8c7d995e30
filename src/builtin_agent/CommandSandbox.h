#pragma once

// Where the built-in agent's shell commands run: under bubblewrap, as strict
// as the strictest agent CLI's default on Linux.
//
// - Writes only where the work is: the filesystem read-only, the project
//   folder read-write, a private /tmp (TMPDIR and XDG_CACHE_HOME in it), a
//   minimal /dev, a fresh /proc in a PID namespace of its own (the app's
//   environment and memory out of sight, every process of a call ended
//   with it).
// - Nothing of the app's or the keyring's: the app's configuration, data
//   and cache folders and every keyring folder are empty folders;
//   $XDG_RUNTIME_DIR is an empty private folder; every other socket bound
//   to a path (a second bus, an agent's socket, the system bus) is covered.
// - No network (--unshare-net, which also closes every abstract socket: a
//   bus, X11), and no display, bus or agent variables.
// - No privilege whoever runs the app: a user namespace, every capability
//   dropped also for root, no further user namespace, a session of its own,
//   ended with the app.
//
// Where bubblewrap cannot start (not installed, namespaces refused) nothing
// runs: the call's result says why and what to do. There is no fallback.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

namespace CommandSandbox {

// The bubblewrap executable; empty when it is not installed.
QString program();

// Why no command can run, found before starting one: bubblewrap is not
// installed. None otherwise (a refusal of namespaces shows when bubblewrap
// fails to set the sandbox up: see `refusalFor`).
std::optional<QString> refusalBeforeStart();

// The result text for a bubblewrap that failed to set the sandbox up and
// printed `output` (its own messages, "bwrap: …").
QString refusalFor(const QByteArray& output);

// Whether `output` is bubblewrap refusing an option this version lacks (the
// call is then made again without it, and later calls leave it out).
bool dropsUnknownOption(const QByteArray& output);

// Bubblewrap's arguments that run `command` (program first) in the sandbox,
// in `workingDirectory`; bubblewrap writes its JSON status to `statusFd`
// (its "exit-code" only once the command has run) unless that is -1.
QStringList arguments(const QString& workingDirectory, const QStringList& command, int statusFd = -1);

// The command's environment made from `base`: without display, bus, agent
// and keyring variables; TMPDIR and XDG_CACHE_HOME in the private /tmp.
QProcessEnvironment environment(QProcessEnvironment base);

// Returns once every process of a sandbox whose bubblewrap led `group` and
// has exited is gone: bubblewrap returns as soon as the shell has, while
// the sandbox's init (`init`, its "child-pid"; 0 if unknown) is still
// ending what the command left.
QCoro::Task<> ended(pid_t group, pid_t init);

// What the sandbox hides now (canonical paths of what exists): the folders
// that are empty inside (the app's own, the keyrings', the runtime
// folder), and the sockets covered.
QStringList hiddenFolders();
QStringList coveredSockets();

// Tests: another bubblewrap executable (a missing one is bubblewrap not
// installed); an empty path restores the real one.
void setProgramForTesting(const QString& path);

} // namespace CommandSandbox
