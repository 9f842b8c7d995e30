#include "support/ChildProcess.h"

#include "support/Awaiters.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace ChildProcess {

void prepare(QProcess& process) {
    // The death signal follows the thread that forks, so it is only asked
    // for children started on the main thread, which lives as long as we do.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        prepareDetached(process);
        return;
    }
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // We died between the fork and the line above: nobody owns this child.
        if (::getppid() != parent)
            ::_exit(127);
    });
}

void prepareDetached(QProcess& process) {
    process.setChildProcessModifier([] {
        ::setsid();
        ::signal(SIGPIPE, SIG_DFL);
    });
}

void terminateGroup(pid_t groupId, int graceMs) {
    if (groupId <= 0)
        return;
    ::kill(-groupId, SIGTERM);
    // The group outlives its leader while any member runs (a git below a
    // shell), so the kill goes to the group whatever the leader did.
    auto killLater = [groupId] { ::kill(-groupId, SIGKILL); };
    if (QCoreApplication* app = QCoreApplication::instance())
        QTimer::singleShot(graceMs, app, killLater);
    else
        killLater();
}

void terminateGroup(QProcess& process, int graceMs) {
    terminateGroup(pid_t(process.processId()), graceMs);
}

void ignoreSigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

QCoro::Task<bool> start(QProcess& process, QIODevice::OpenMode mode) {
    process.start(mode);
    if (process.state() == QProcess::Starting) {
        // Settled by whichever comes first; the connections end with `guard`.
        Awaiters::OneShot<> settled;
        QObject guard;
        QObject::connect(&process, &QProcess::started, &guard, [settled] { settled.resolve(); });
        QObject::connect(&process, &QProcess::errorOccurred, &guard, [settled] { settled.resolve(); });
        co_await settled;
    }
    co_return process.state() == QProcess::Running;
}

QCoro::Task<Result> run(Options options) {
    Z_TRACE_FREE();
    Result result;
    QProcess process;
    prepare(process);
    process.setProgram(options.program);
    process.setArguments(options.arguments);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    if (options.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    auto proc = qCoro(process);
    const bool started = co_await start(process);
    if (!started) {
        result.failedToStart = true;
        result.startError = process.errorString();
        co_return result;
    }
    if (!options.standardInput.isEmpty())
        process.write(options.standardInput);
    process.closeWriteChannel();

    const pid_t groupId = pid_t(process.processId());
    bool finished = co_await proc.waitForFinished(
        options.timeoutMs < 0 ? std::chrono::milliseconds(-1) : std::chrono::milliseconds(options.timeoutMs));
    if (!finished && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        terminateGroup(groupId, 2000);
        co_await proc.waitForFinished(std::chrono::milliseconds(-1));
    }
    if (options.endGroupAfterExit && !result.timedOut)
        terminateGroup(groupId, 2000);
    Awaiters::NextEventLoopTurn nextTurn;
    co_await nextTurn; // leave QProcess's finished signal before it is destroyed
    result.standardOutput = process.readAllStandardOutput();
    if (!options.mergeChannels)
        result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    co_return result;
}

} // namespace ChildProcess
