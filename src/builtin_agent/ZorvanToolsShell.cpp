// The bash tool of ZorvanTools: one login-shell child per command.

#include "builtin_agent/ZorvanTools.h"

#include "builtin_agent/ZorvanProvider.h"

#include "runners/StderrCollector.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QCoro/QCoroProcess>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>

namespace {

// The application's environment without the providers' keys and without a
// way to the session bus: a command must not be able to print a key (from
// the environment or the unlocked keyring) into the transcript and so send
// it to a model. Unsetting the bus address is not enough: the D-Bus
// libraries then find the bus at $XDG_RUNTIME_DIR/bus; an address they
// refuse keeps them off it.
QProcessEnvironment commandEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (ZorvanProvider provider : ZorvanProviders::all)
        environment.remove(QLatin1String(ZorvanProviders::environmentVariable(provider)));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    return environment;
}

QString stoppedText() {
    return QStringLiteral("\n[stopped]");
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
    // Keys are replaced as the output arrives, before the collector cuts it.
    auto redacted = std::make_shared<KeyRedactor::Stream>(m_redactor);
    QProcess* raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw, output, redacted] { output->append(redacted->feed(raw->readAll())); });
    const std::shared_ptr<ToolRunControl> control = m_control;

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

    // The shell's group, read while it surely runs: a quick shell may have
    // ended by the time the start is awaited.
    auto group = std::make_shared<pid_t>(0);
    QObject::connect(raw, &QProcess::started, raw, [raw, group] { *group = pid_t(raw->processId()); });
    if (control)
        control->commandStarting(raw);
    const bool started = co_await ChildProcess::start(*process, QIODevice::ReadOnly);
    if (!started) {
        timer.stop();
        const QString reason = process->errorString();
        co_await Awaiters::NextEventLoopTurn{};
        co_return ZorvanToolResult{QStringLiteral("Failed to launch shell: ") + reason, true};
    }

    // The command ends with the call: when the shell exits, whatever it
    // left running in its group (a "sleep &") is ended too; a stop or the
    // app's quit ends the group through the control meanwhile.
    // The process counts as ended when the shell exits, even when a
    // background child still holds the pipe open.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    timer.stop();
    if (control)
        control->commandEnded();
    ChildProcess::terminateGroup(*group);
    co_await Awaiters::NextEventLoopTurn{}; // leave QProcess's signal before it goes
    output->append(redacted->feed(process->readAll()));
    output->append(redacted->finish());

    const QString body = output->drain();
    if (control && control->stopped())
        co_return ZorvanToolResult{body + stoppedText(), true};
    if (*timedOut)
        co_return ZorvanToolResult{body + QStringLiteral("\n[timed out after ") +
                                       QString::number(timeout.count()) + QStringLiteral("s]"),
                                   true};
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return ZorvanToolResult{body, false};
    co_return ZorvanToolResult{
        QStringLiteral("exit code ") + QString::number(process->exitCode()) + QLatin1Char('\n') + body, true};
}
