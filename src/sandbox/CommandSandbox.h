#pragma once

// Where the built-in agent's shell commands run: under bubblewrap, as strict
// as the strictest agent CLI's default on Linux.
//
// - Writes only where the work is: the filesystem read-only, the project
//   folder read-write, a private /tmp (TMPDIR and XDG_CACHE_HOME in it), a
//   minimal /dev, a fresh /proc in a PID namespace of its own (the app's
//   environment and memory out of sight, every process of a call ended
//   with it).
// - Nothing planted runs later: what programs outside the sandbox take as
//   commands from the project is read-only inside, by mounts no rename,
//   link or race undoes (ProtectedPaths): the repository's git folder
//   whole, the `.git` of its worktrees and submodules, git configuration
//   included from the project and a hooks folder it names there, the agent
//   CLIs' project settings; each a mount point with every folder above it
//   in the project pinned, a read-only stand-in where it is missing (a
//   project without a repository gets one at `.git`), recorded where
//   commands cannot write so that the next start removes what a killed app
//   left (SandboxGuards). Where that cannot hold (a protected name is a
//   link), and where the project holds, by where it really lies, what the
//   app's own processes outside read or run (OutsideReaders: the home
//   folder, the app's own files, the login shell's start-up files, git's
//   and ssh's configuration and the programs they name, a folder on the
//   login shell's PATH), lies in a hidden folder of the home folder, or
//   holds the installed program, the whole project is read-only, and the
//   call's result says why.
// - Nothing of a call waits on the project's size or content on the
//   caller's thread: the sandbox is prepared off it, bounded in time, and
//   reads the project's files without blocking (a FIFO named where it
//   reads is no file to it).
// - Nothing of the app's or the keyring's: the app's configuration, data
//   and cache folders, every keyring folder and the agents' sign-in files
//   are empty; $XDG_RUNTIME_DIR is an empty private folder; no unix socket
//   can be made (a seccomp filter), so no path socket anywhere is reachable;
//   the kernel session keyring is a fresh one.
// - No network (--unshare-net, which also closes every abstract socket: a
//   bus, X11), and no display, bus, agent or secret-looking variables.
// - No privilege whoever runs the app: a user namespace, every capability
//   dropped also for root, no further user namespace, a session of its own,
//   ended with the app.
//
// Where bubblewrap cannot start (not installed, only where commands could
// change it, namespaces refused) nothing runs: the call's result says why
// and what to do. There is no fallback.

#include "sandbox/BeneathPath.h"
#include "sandbox/CallSpans.h"
#include "sandbox/MountCheck.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace CommandSandbox {

// The bubblewrap executable, from the system's own folders (never PATH);
// empty when it is not installed.
QString program();

// Why no command can run in `workingDirectory`, found before starting one:
// bubblewrap is not installed, or lies where commands can write. None
// otherwise (a refusal of namespaces shows when bubblewrap fails to set the
// sandbox up: see `refusalFor`).
std::optional<QString> refusalBeforeStart(const QString& workingDirectory);

// The result text for a bubblewrap that failed to set the sandbox up and
// printed `output` (its own messages, "bwrap: …").
QString refusalFor(const QByteArray& output);

// Whether `output` is bubblewrap refusing an option this version lacks (the
// call is then made again without it, and later calls leave it out).
bool dropsUnknownOption(const QByteArray& output);

// One call's sandbox: bubblewrap's arguments that run `command` (program
// first) in `workingDirectory`. Bubblewrap writes its JSON status to
// `statusFd` (its "exit-code" only once the command has run), reads the
// seccomp filter from `filterFd`, and waits before it runs the command
// until a byte arrives on `blockFd`, each unless -1. The read-only stand-ins
// the call needs are removed a moment after the last call using them ends.
//
// What the sandbox keeps is bound from the descriptors it was judged by
// (`descriptors`, which bubblewrap alone inherits); once bubblewrap has set
// the sandbox up, `mounts` checks its mount table against what was listed,
// so that a path exchanged for a link meanwhile never lends a mount to
// another folder: the command runs only where every mount is as listed.
class Setup {
public:
    using Expected = MountCheck::Expected;
    using Mounts = MountCheck::Result;

    Setup(const QString& workingDirectory, const QStringList& command, int statusFd, int filterFd,
          int blockFd = -1);
    ~Setup();
    Setup(const Setup&) = delete;
    Setup& operator=(const Setup&) = delete;

    const QStringList& arguments() const { return m_arguments; }
    // The arguments without the descriptor numbers and the marker's name:
    // equal for two calls that would mount the same.
    QStringList shape() const;
    // The descriptors the arguments name, for bubblewrap to inherit.
    std::vector<int> descriptors() const;
    // Closes them here, once bubblewrap has them.
    void releaseDescriptors();
    // The sandbox whose init (bubblewrap's "child-pid") is `init`, checked.
    Mounts mounts(pid_t init) const;
    // Whether bubblewrap has ended that sandbox's set-up (cheap, where a
    // check reads its whole mount table).
    bool settled(pid_t init) const;
    // Why the project is read-only to this call (see `fileRefusal`), or none.
    const std::optional<QString>& readOnlyReason() const { return m_readOnly; }
    // A line for each path of the project this call keeps (read-only,
    // pinned, or a stand-in in place of a missing one) that the command's
    // `output` shows refused ("Read-only file system", "Device or resource
    // busy", "Is a directory" …): which, and why.
    // Empty when there is none; else each line after a line break.
    QString notesFor(const QString& output) const;

    // Records, durably, that this call may write from now on (CallSpans),
    // unless the project is read-only to it: the command must not run
    // where this fails, and says why. Blocks: not on the GUI thread.
    std::optional<QString> openSpan();
    // The command may run now in the sandbox whose init is `init`.
    void commandReleased(pid_t init);
    // Every process of the sandbox has ended (`gone`), or was not seen to
    // within the wait.
    void commandEnded(bool gone);

private:
    friend void callEnded(const Setup& sandbox);
    struct Kept {
        enum Kind { pinned, readOnly, standIn };
        QString path;
        Kind kind;
    };
    QStringList m_arguments;
    std::optional<QString> m_readOnly;
    QStringList m_standIns;
    QString m_project;
    std::vector<Kept> m_kept;
    std::vector<std::shared_ptr<const BeneathPath::Descriptor>> m_descriptors;
    std::vector<Expected> m_expected;
    QString m_marker;
    int m_blockFd = -1;
    // What the sandbox keeps read-only in the project, by what it is.
    QList<ProjectFolders::Identity> m_keptIdentities;
    // The span of the call, closed as the set-up goes: at once where its
    // command never ran or has been seen to end, else once nothing of its
    // sandbox lives (or left open, where that is not seen).
    std::optional<CallSpans::Span> m_span;
    pid_t m_init = 0;
    bool m_released = false;
    bool m_ended = false;
};

// The span of a file tool's write in the project `workingDirectory`: open
// (durably) from its making until it goes. Blocks: not on the GUI thread.
class FileWriteSpan {
public:
    explicit FileWriteSpan(const QString& workingDirectory);
    ~FileWriteSpan();
    FileWriteSpan(const FileWriteSpan&) = delete;
    FileWriteSpan& operator=(const FileWriteSpan&) = delete;

    // Why no span could be recorded (nothing may be written then); none otherwise.
    const std::optional<QString>& refusal() const { return m_refusal; }

private:
    std::optional<CallSpans::Span> m_span;
    std::optional<QString> m_refusal;
};

// The result text for a call whose sandbox was not mounted as listed (a
// folder it keeps moved, or became a link, while bubblewrap set it up).
QString changedRefusal();

// After a call ran in `sandbox` (whether or not its command started): the
// login shell's environment is read again in the background (a folder its
// start-up files add to PATH only where it exists may exist now; the next
// call waits).
void callEnded(const Setup& sandbox);

// The same after a file tool wrote `location` (absolute, where it really
// lies) in the project `workingDirectory`.
void fileWritten(const QString& workingDirectory, const QString& location);

// The sandbox's start-up, once a process and off the calling thread: the
// stand-ins a process killed mid-call left in projects are removed (from
// the record it kept in the app's data folder), the spans such a process
// left open are closed where nothing of their calls lives (CallSpans). The
// first call waits for it; calling this earlier starts it.
void startUp();

// The seccomp program (classic BPF, for this build's architecture) that
// refuses socket(AF_UNIX, …) and io_uring, and every call of another ABI.
QByteArray socketFilter();

// `base` without display, bus, agent, keyring and secret-looking variables.
QProcessEnvironment withoutSession(QProcessEnvironment base);
// The command's environment made from `base`: withoutSession(), with TMPDIR
// and XDG_CACHE_HOME in the private /tmp.
QProcessEnvironment environment(QProcessEnvironment base);

// In a sandbox's bubblewrap child, before its exec (async-signal-safe):
// a fresh kernel session keyring (the child ends, saying why, where the
// kernel gives none), and every descriptor but the standard ones and
// `inherited` closed at the exec.
void enterChild(const std::vector<int>& inherited);

// What `command` (program first) prints on its standard output, run in a
// sandbox that only reads: nothing of a project, the whole file system
// read-only, the app's own and the keyrings' folders and the agents'
// sign-in files empty, a private /tmp, no network, no unix sockets, no
// session bus or secret-looking variables, a keyring of its own; it starts
// in an empty folder at `folder`. None where bubblewrap is not there or
// made no sandbox, or the command did not end within `limit` (it is ended).
// Blocks: not on the GUI thread.
std::optional<QByteArray> readOnlyOutput(const QStringList& command, const QString& folder,
                                         std::chrono::milliseconds limit);

// Makes the calling process (a child, before exec) a fresh kernel session
// keyring: none of the session's keys stays in reach. Only async-signal-safe
// calls; false when the kernel refused (a kernel without keys is no refusal).
bool joinFreshKeyring();

// Returns once every process of a sandbox whose bubblewrap led `group` and
// has exited is gone: bubblewrap returns as soon as the shell has, while
// the sandbox's init (`init`, its "child-pid"; 0 if unknown) is still
// ending what the command left. Whether they were seen gone (a process
// stuck in the kernel may outlast the wait).
QCoro::Task<bool> ended(pid_t group, pid_t init);

// The folders that are empty inside (canonical paths of what exists): the
// app's own, the keyrings', the runtime folder.
QStringList hiddenFolders();

// Why a file tool of the project `workingDirectory` may not read (or, with
// `writes`, write) `location` (absolute, links followed): the sandbox hides
// it, or keeps it (or the whole project) read-only. The commands' own rules.
std::optional<QString> fileRefusal(const QString& workingDirectory, const QString& location, bool writes);

// Tests: another bubblewrap executable (a missing one is bubblewrap not
// installed); an empty path restores the system's. Not reachable by a
// command: no variable or file names it.
void setProgramForTesting(const QString& path);

// Tests: how long a call waits for its sandbox's processes to end once its
// command has (10 s), and its span's closer after that (60 s), before the
// span is left to the late watch.
void setEndWaitsForTesting(std::chrono::milliseconds call, std::chrono::milliseconds closer);

} // namespace CommandSandbox
