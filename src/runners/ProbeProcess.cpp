#include "runners/ProbeProcess.h"

#include "runners/AgentModelsError.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QStringDecoder>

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
    ChildProcess::Options options;
    options.program = binaryPath;
    options.arguments = arguments;
    options.environment = LoginShell::cleanEnvironment();
    // Nothing of a project's is where a probe runs.
    options.workingDirectory = LoginShell::startFolder();
    options.timeoutMs = int(timeout.count());
    options.endGroupAfterExit = true; // a probe leaves nothing running behind it
    const ChildProcess::Result result = co_await ChildProcess::run(std::move(options));

    if (result.failedToStart) {
        Z_LOG_ERROR(label + QLatin1String(" probe: launch failed: ") + result.startError);
        throw AgentModelsError::probeFailed(label + QLatin1String(" launch: ") + result.startError);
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
    const QString status = QString::number(result.exitCode);
    const int reason = result.crashed ? 2 : 1;
    Z_LOG_ERROR(label + QLatin1String(" probe: exit ") + status + QLatin1String(" reason=") +
                QString::number(reason) + QLatin1String(" stderr=") + standardError);
    throw AgentModelsError::probeFailed(label + QLatin1String(" exit ") + status + QLatin1String(": ") +
                                        standardError);
}

} // namespace ProbeProcess
