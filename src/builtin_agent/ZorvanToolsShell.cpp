// The bash tool of ZorvanTools: one login-shell child per command.

#include "builtin_agent/ZorvanTools.h"

#include "runners/StderrCollector.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>

namespace {

// The application's environment without the providers' keys: a command must
// not be able to print a key into the transcript and so send it to a model.
QProcessEnvironment commandEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("MISTRAL_API_KEY"));
    environment.remove(QStringLiteral("OPENROUTER_API_KEY"));
    return environment;
}

} // namespace

QCoro::Task<ZorvanToolResult> ZorvanTools::runBash(QString command) const {
    Z_TRACE();
    if (command.trimmed().isEmpty())
        co_return ZorvanToolResult{QStringLiteral("Empty command"), true};
    const auto timeout = m_shellTimeout;

    auto process = std::make_unique<QProcess>();
    ChildProcess::prepare(*process);
    process->setProgram(LoginShell::path());
    process->setArguments({QStringLiteral("-l"), QStringLiteral("-c"), command});
    process->setWorkingDirectory(m_workingDirectory);
    process->setProcessEnvironment(commandEnvironment());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);

    auto output = std::make_shared<StderrCollector>(); // bounds the output: first 4000, last 12000 bytes
    QProcess* raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, output] { output->append(raw->readAll()); });

    // The time-out counts from the launch and ends the whole process group,
    // so a command's own children end with it.
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, timedOut] {
        *timedOut = true;
        ChildProcess::terminateGroup(*raw);
    });
    timer.start();

    const bool started = co_await ChildProcess::start(*process, QIODevice::ReadOnly);
    if (!started) {
        timer.stop();
        const QString reason = process->errorString();
        co_await ChildProcess::NextEventLoopTurn{};
        co_return ZorvanToolResult{QStringLiteral("Failed to launch shell: ") + reason, true};
    }

    // The process counts as ended when the shell exits, even when a
    // background child still holds the pipe open.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    timer.stop();
    co_await ChildProcess::NextEventLoopTurn{}; // leave QProcess's signal before it goes
    output->append(process->readAll());

    const QString body = output->drain();
    if (*timedOut)
        co_return ZorvanToolResult{body + QStringLiteral("\n[timed out after ") + QString::number(timeout.count()) +
                                       QStringLiteral("s]"),
                                   true};
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return ZorvanToolResult{body, false};
    co_return ZorvanToolResult{QStringLiteral("exit code ") + QString::number(process->exitCode()) +
                                   QLatin1Char('\n') + body,
                               true};
}
