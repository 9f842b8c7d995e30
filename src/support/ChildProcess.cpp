#include "support/ChildProcess.h"

#include "support/Log.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <QCoro/QCoroProcess>

#include <coroutine>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace ChildProcess {

void prepare(QProcess& process) {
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

void ignoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

namespace {
// Resumes when the process has started or failed to start, whichever comes first.
struct StartedAwaiter {
    QProcess* process;
    bool await_ready() const noexcept { return process->state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> handle) {
        auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
        QProcess* p = process;
        auto resume = [handle, connections, p]() mutable {
            if (!connections->first && !connections->second)
                return; // already resumed
            QObject::disconnect(connections->first);
            QObject::disconnect(connections->second);
            connections->first = {};
            connections->second = {};
            // Resume from the event loop, not inside QProcess's own signal:
            // the awaiting coroutine may destroy the process.
            QTimer::singleShot(0, p, [handle] { handle.resume(); });
        };
        connections->first = QObject::connect(process, &QProcess::started, process, resume);
        connections->second = QObject::connect(process, &QProcess::errorOccurred, process, resume);
    }
    bool await_resume() const noexcept { return process->state() == QProcess::Running; }
};
} // namespace

void NextEventLoopTurn::await_suspend(std::coroutine_handle<> handle) {
    QTimer::singleShot(0, [handle] { handle.resume(); });
}

QCoro::Task<bool> start(QProcess& process, QIODevice::OpenMode mode) {
    process.start(mode);
    co_return co_await StartedAwaiter{&process};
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
    bool finished = co_await proc.waitForFinished(options.timeoutMs < 0 ? std::chrono::milliseconds(-1)
                                                                        : std::chrono::milliseconds(options.timeoutMs));
    if (!finished && process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        terminateGroup(groupId, 2000);
        co_await proc.waitForFinished(std::chrono::milliseconds(-1));
    }
    if (options.endGroupAfterExit && !result.timedOut)
        terminateGroup(groupId, 2000);
    co_await NextEventLoopTurn{}; // leave QProcess's finished signal before it is destroyed
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    co_return result;
}

} // namespace ChildProcess
