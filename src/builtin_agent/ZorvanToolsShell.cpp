// The bash tool of ZorvanTools: one login-shell child per command.

#include "builtin_agent/ZorvanTools.h"

#include "builtin_agent/CommandReaper.h"
#include "builtin_agent/CommandSandbox.h"
#include "builtin_agent/ZorvanProvider.h"
#include "runners/StderrCollector.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QCoro/QCoroProcess>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// The application's environment without the providers' keys and without a
// way to the session bus: a command must not be able to print a key (from
// the environment or the unlocked keyring) into the transcript and so send
// it to a model. The sandbox hides the bus's socket; this keeps the D-Bus
// libraries off it where there is no sandbox (unset, they would find it at
// $XDG_RUNTIME_DIR/bus; an address they refuse keeps them off it).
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

// Why the shell cannot be started, found before anything is started: under
// the sandbox or the reaper the shell is started by them, not by us.
std::optional<QString> launchRefusal(const QString& shell) {
    const QString path = QFileInfo(shell).isAbsolute() ? shell : QStandardPaths::findExecutable(shell);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return QStringLiteral("Failed to launch shell: ") + shell +
               QStringLiteral(": No such file or directory");
    if (info.isDir() || !info.isExecutable())
        return QStringLiteral("Failed to launch shell: ") + shell + QStringLiteral(": Permission denied");
    return std::nullopt;
}

} // namespace

QCoro::Task<ZorvanToolResult> ZorvanTools::runBash(QString command) const {
    Z_TRACE();
    if (command.trimmed().isEmpty())
        co_return ZorvanToolResult{QStringLiteral("Empty command"), true};
    const auto timeout = m_shellTimeout;
    const QString workingDirectory = m_workingDirectory;
    const KeyRedactor redactor = m_redactor;
    const std::shared_ptr<ToolRunControl> control = m_control;
    const QString shell = LoginShell::path();
    if (const auto refusal = launchRefusal(shell))
        co_return ZorvanToolResult{*refusal, true};

    // The shell runs in the sandbox, else below the reaper: either way every
    // process of the call ends with it, whatever group or session it made.
    const QStringList shellCommand{shell, QStringLiteral("-l"), QStringLiteral("-c"), command};
    const bool sandboxed = co_await CommandSandbox::available();
    if (control && control->stopped())
        co_return ZorvanToolResult{stoppedText(), true};
    auto process = std::make_unique<QProcess>();
    ChildProcess::prepare(*process);
    if (sandboxed) {
        process->setProgram(CommandSandbox::program());
        process->setArguments(CommandSandbox::arguments(workingDirectory, shellCommand));
    } else {
        process->setProgram(CommandReaper::program());
        process->setArguments(CommandReaper::arguments(shellCommand));
    }
    process->setWorkingDirectory(workingDirectory);
    process->setProcessEnvironment(commandEnvironment());
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);

    auto output = std::make_shared<StderrCollector>(); // bounds the output: first 4000, last 12000 bytes
    // Keys are replaced as the output arrives, before the collector cuts it.
    auto redacted = std::make_shared<KeyRedactor::Stream>(redactor);
    QProcess* raw = process.get();
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw, output, redacted] { output->append(redacted->feed(raw->readAll())); });

    // The time-out counts from the launch and ends the whole process group
    // (the sandbox or the reaper, and the shell with them).
    auto timedOut = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
    QObject::connect(&timer, &QTimer::timeout, raw, [raw, timedOut] {
        *timedOut = true;
        ChildProcess::terminateGroup(*raw);
    });
    timer.start();

    // The group, read while it surely runs: a quick command may have ended
    // by the time the start is awaited.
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

    // A stop or the app's quit ends the group through the control meanwhile.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    timer.stop();
    if (control)
        control->commandEnded();
    co_await Awaiters::NextEventLoopTurn{}; // leave QProcess's signal before it goes
    if (sandboxed)
        co_await CommandSandbox::ended(*group);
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
