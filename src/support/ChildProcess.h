#pragma once

// Child processes: each starts in its own process group so that stopping it
// (or timing it out) ends everything below it, then the whole group is
// signalled. Outputs are read as they fill.

#include "support/Awaiters.h"
#include "support/ProcessTree.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>
#include <sys/types.h>

namespace ChildProcess {

// What Zorvan's end (a quit, a crash, a lost display) ends of a prepared
// child: its whole process group and whatever runs below its leader in
// groups and sessions of their own (a command), or the child alone (a shell
// that hosts agent CLIs: what their turns left running on purpose is not
// its own, and a turn still running is ended by its mark, watchMark()).
enum class AtExit { endGroup, endProcess };

// What becomes of the orphans below a child: with `adopt`, the child (and
// the program it runs) is their subreaper, so they stay below it, where
// ProcessTree finds them, rather than go to init. Only for a child that
// reaps what it adopts (a shell does).
enum class Orphans { leave, adopt };

// What the child reads before its script runs: with `afterStartUp`, a login
// shell's start-up files read end of file from standard input (a start-up
// question, a `read`, takes nothing of what is written to the program), and
// the pipe the app writes to waits on heldInput for the script to take back
// (`exec 0<&9 9<&-`, LoginShell) once they are done.
enum class Input { direct, afterStartUp };
// One digit, as every shell reads a descriptor's number (dash no more), and
// the last of them, the one start-up files are least likely to take.
inline constexpr int heldInput = 9;

// Makes the child a session and process-group leader, and gives it the
// default SIGPIPE disposition (we ignore SIGPIPE in this process). Prepared
// on the main thread, it is watched: what `atExit` says is ended when
// Zorvan ends without stopping it, so no agent runs on unowned.
void prepare(QProcess& process, AtExit atExit = AtExit::endGroup, Orphans orphans = Orphans::leave,
             Input input = Input::direct);
inline void prepare(QProcess& process, Orphans orphans) {
    prepare(process, AtExit::endGroup, orphans);
}

// While a mark is watched, Zorvan's end also ends every process of it
// (ProcessTree::marked). Main thread only, as prepare().
void watchMark(const ProcessTree::Mark& mark);
void unwatchMark(const ProcessTree::Mark& mark);

// As `prepare`, for a child that must outlive Zorvan (the update installer).
void prepareDetached(QProcess& process);

// SIGTERM to the whole group now, SIGKILL to it after `graceMs`.
void terminateGroup(pid_t groupId, int graceMs = 2000);
void terminateGroup(QProcess& process, int graceMs = 2000);

// Ignores SIGPIPE for this process (a closed pipe must not kill the app).
void ignoreSigpipe();

// How a process ended, as a user reads it: "exited with status 3", "ended
// by signal 9 (killed)".
QString endText(int exitCode, bool bySignal);
// As endText() for a status as a shell's $? gives it, where 128 and more
// (zsh, bash, dash) or 256 and more (ksh) means the signal above that.
QString shellStatusText(int status);

// Starts the process and waits until it runs or has failed to start (QCoro's
// waitForStarted only listens for success and would sit out its time-out).
QCoro::Task<bool> start(QProcess& process, QIODevice::OpenMode mode = QIODevice::ReadWrite);

struct Result {
    int exitCode = -1;
    bool crashed = false;  // ended by a signal
    bool timedOut = false; // ended by us at the time-out
    bool failedToStart = false;
    QString startError;
    QByteArray standardOutput;
    QByteArray standardError;
    // With Options::keepOutput, the bytes of standard output not kept: they
    // lay between standardOutput's first `outputCut` bytes and the rest.
    qint64 outputLeftOut = 0;
    qsizetype outputCut = 0;

    // With Options::startedMarker: whether the script said it runs; if not,
    // whether it was waited for in vain, and (for the words) the end of what
    // the start-up wrote on standard output.
    bool started = true;
    bool startUpTimedOut = false;
    QByteArray startUpOutput;

    // An exit before the script ran is never the script's success.
    bool succeeded() const { return started && !crashed && !timedOut && !failedToStart && exitCode == 0; }
};

struct Options {
    QString program;
    QStringList arguments;
    QString workingDirectory;
    std::optional<QProcessEnvironment> environment;
    QByteArray standardInput;       // written, then the channel is closed
    int timeoutMs = 30000;          // -1: none
    bool endGroupAfterExit = false; // also end what the child left running in its group
    bool mergeChannels = false;     // standard error interleaved into standardOutput
    // A login shell that ends what it left as its children (LoginShell) adopts them.
    Orphans orphans = Orphans::leave;
    // The line a login shell's script prints once its start-up files are done
    // (LoginShell::startedMarker()): what standard output holds before it is
    // the start-up's, and the line itself is left out of it. Where it has not
    // come within `startUpTimeoutMs` (-1: no bound of its own) the group is
    // ended as at the time-out.
    QByteArray startedMarker;
    int startUpTimeoutMs = -1;
    // Where set, at most the first `head` and the last `tail` bytes of
    // standard output are kept, read as they come: a child that writes
    // without end costs no more memory than that.
    struct Keep {
        qsizetype head = 0;
        qsizetype tail = 0;
    };
    std::optional<Keep> keepOutput;
};

// Runs one child to its end (or its time-out) and returns what it said.
QCoro::Task<Result> run(Options options);

} // namespace ChildProcess
