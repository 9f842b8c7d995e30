#include "runners/ProbeProcess.h"

#include "runners/AgentCommand.h"
#include "runners/AgentModelsError.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <csignal>

namespace ProbeProcess {

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

QCoro::Task<Output> run(QString binaryPath, QStringList arguments, QString label,
                        std::chrono::milliseconds timeout) {
    Z_TRACE_FREE();
    Z_LOG_DEBUG(label + QLatin1String(" probe: launching ") + binaryPath + QLatin1Char(' ') +
                arguments.join(QLatin1Char(' ')));
    // A stat of a path from outside may hang (a stale mount): off the main thread.
    auto checking = QtConcurrent::run(&AgentCommand::executableProblem, binaryPath);
    std::optional<QString> problem = co_await checking;
    ChildProcess::Result result;
    if (!problem) {
        // In the login shell, as the agent's turns run: what its start-up
        // files set (API keys, the agent's own settings) holds for the probe.
        ChildProcess::Options options;
        options.program = LoginShell::path();
        // Not exec'd: the shell outlives the program, to end what both left
        // (its profile's ssh-agent too). What the shell itself says of the
        // program's end ("Terminated") goes nowhere; the program's own
        // standard error is kept.
        options.arguments = LoginShell::interactiveArguments(
            QStringLiteral("exec 3>&2 2>/dev/null; \"$@\" 2>&3 3>&-"), QStringList{binaryPath} + arguments);
        options.orphans = ChildProcess::Orphans::adopt;
        options.environment = LoginShell::cleanEnvironment();
        // Nothing of a project's is where a probe runs.
        options.workingDirectory = LoginShell::startFolder();
        options.timeoutMs = int(timeout.count());
        options.endGroupAfterExit = true; // a probe leaves nothing running behind it
        result = co_await ChildProcess::run(std::move(options));
        if (result.failedToStart)
            problem = result.startError;
    }
    if (problem) {
        Z_LOG_ERROR(label + QLatin1String(" probe: launch failed: ") + *problem);
        throw AgentModelsError::probeFailed(label + QLatin1String(" launch: ") + *problem);
    }
    if (result.timedOut)
        Z_LOG_ERROR(label + QLatin1String(" probe: timed out after ") +
                    QString::number(double(timeout.count()) / 1000.0, 'f', 1) +
                    QLatin1String("s, terminating"));

    // What the shell's start-up wrote is not the program's.
    const QString standardError = strictUtf8(LoginShell::afterStart(result.standardError));
    if (result.succeeded()) {
        if (!standardError.isEmpty())
            Z_LOG_DEBUG(label + QLatin1String(" probe: stderr (success): ") + standardError);
        co_return Output{strictUtf8(LoginShell::afterStart(result.standardOutput)), standardError};
    }
    // A process ended by a signal reports the signal as its status; the
    // shell tells a program's end by signal N as 128 + N.
    int exitCode = result.exitCode;
    bool bySignal = result.crashed;
    if (!bySignal && exitCode > 128 && exitCode < 128 + NSIG) {
        exitCode -= 128;
        bySignal = true;
    }
    const QString status = QString::number(exitCode);
    const int reason = bySignal ? 2 : 1;
    Z_LOG_ERROR(label + QLatin1String(" probe: exit ") + status + QLatin1String(" reason=") +
                QString::number(reason) + QLatin1String(" stderr=") + standardError);
    throw AgentModelsError::probeFailed(label + QLatin1String(" exit ") + status + QLatin1String(": ") +
                                        standardError);
}

} // namespace ProbeProcess
