#include "runners/ProbeProcess.h"

#include "runners/AgentCommand.h"
#include "runners/AgentModelsError.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"
#include "support/ShellEnvironment.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <optional>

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
    // With the login shell's environment, as the agent's turns run: what its
    // start-up files set (API keys, the agent's own settings) holds for the
    // probe. Read once, not by a login shell of each probe's own, whose
    // profile would start its agents again every time.
    std::optional<ShellEnvironment> login;
    QString program = binaryPath.trimmed();
    if (!problem) {
        auto reading = ShellEnvironment::current();
        login = co_await std::move(reading);
        if (!login->isRead()) {
            problem = login->problem;
        } else if (!program.contains(QLatin1Char('/'))) {
            auto finding = Awaiters::offThread([found = *login, program] { return found.find(program); });
            program = co_await std::move(finding);
            if (program.isEmpty())
                problem = binaryPath.trimmed() + QLatin1String(" is not on your login shell's PATH.");
        }
    }
    if (!problem) {
        ChildProcess::Options options;
        options.program = program;
        options.arguments = arguments;
        options.environment = login->variables;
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

    const QString standardError = strictUtf8(result.standardError);
    if (result.succeeded()) {
        if (!standardError.isEmpty())
            Z_LOG_DEBUG(label + QLatin1String(" probe: stderr (success): ") + standardError);
        co_return Output{strictUtf8(result.standardOutput), standardError};
    }
    // A process ended by a signal reports the signal as its status.
    const int exitCode = result.exitCode;
    const bool bySignal = result.crashed;
    const QString status = QString::number(exitCode);
    const int reason = bySignal ? 2 : 1;
    Z_LOG_ERROR(label + QLatin1String(" probe: exit ") + status + QLatin1String(" reason=") +
                QString::number(reason) + QLatin1String(" stderr=") + standardError);
    throw AgentModelsError::probeFailed(label + QLatin1String(" exit ") + status + QLatin1String(": ") +
                                        standardError);
}

} // namespace ProbeProcess
