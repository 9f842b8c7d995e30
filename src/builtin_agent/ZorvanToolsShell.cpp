// The bash tool of ZorvanTools: one login-shell child per command.

#include "builtin_agent/ZorvanTools.h"

#include "runners/StderrCollector.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/ExitGate.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The pipe on which bubblewrap reports its status: "exit-code" only once the
// command has run, so its absence is a sandbox that could not be set up.
class StatusPipe {
public:
    StatusPipe() {
        if (::pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~StatusPipe() {
        closeWriteEnd();
        if (m_fds[0] >= 0)
            ::close(m_fds[0]);
    }
    StatusPipe(const StatusPipe&) = delete;
    StatusPipe& operator=(const StatusPipe&) = delete;

    int writeEnd() const { return m_fds[1]; }
    void closeWriteEnd() {
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
        m_fds[1] = -1;
    }
    int readEnd() const { return m_fds[0]; }
    // What bubblewrap wrote so far; false once it has closed its end.
    bool read() {
        if (m_fds[0] < 0)
            return false;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(m_fds[0], buffer, sizeof buffer)) > 0)
            m_status.append(buffer, n);
        return n < 0 && errno == EAGAIN;
    }
    // Whether bubblewrap said the command ran (or nothing can be known).
    bool commandRan() const { return m_fds[0] < 0 || m_status.contains("\"exit-code\""); }
    // The sandbox's init, as bubblewrap named it; 0 if it did not.
    pid_t init() const {
        const qsizetype at = m_status.indexOf("\"child-pid\":");
        if (at < 0)
            return 0;
        qsizetype end = at + 12;
        while (end < m_status.size() && (m_status.at(end) == ' ' || std::isdigit(uchar(m_status.at(end)))))
            ++end;
        return pid_t(m_status.mid(at + 12, end - at - 12).trimmed().toLongLong());
    }

private:
    int m_fds[2] = {-1, -1};
    QByteArray m_status;
};

// The pipe bubblewrap waits on before it runs the command: one byte once
// its mounts are checked. Closed without one, the command never runs.
class BlockPipe {
public:
    BlockPipe() {
        if (::pipe2(m_fds, O_CLOEXEC) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~BlockPipe() {
        closeReadEnd();
        if (m_fds[1] >= 0)
            ::close(m_fds[1]);
    }
    BlockPipe(const BlockPipe&) = delete;
    BlockPipe& operator=(const BlockPipe&) = delete;

    int readEnd() const { return m_fds[0]; }
    void closeReadEnd() {
        if (m_fds[0] >= 0)
            ::close(m_fds[0]);
        m_fds[0] = -1;
    }
    void release() {
        if (m_fds[1] >= 0) [[maybe_unused]]
            const auto written = ::write(m_fds[1], "1", 1);
    }

private:
    int m_fds[2] = {-1, -1};
};

// Threads of their own for the sandbox's work around a call: a preparation
// held up by a hung mount holds up neither the caller nor the file tools'
// pool, and is left to end on its own while the call says why it ended.
QThreadPool& sandboxThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool; // never destroyed: it would wait for a hung thread at exit
        threads->setMaxThreadCount(64);
        return threads;
    }();
    return *pool;
}

// `work`'s value, computed on a thread of the sandbox's; none when it has
// not finished within `limit` (it runs on, and its value is dropped).
template <typename T>
QCoro::Task<std::optional<T>> offThreadWithin(std::function<T()> work, std::chrono::milliseconds limit) {
    return Awaiters::offThreadWithin<T>(std::move(work), limit, &sandboxThreads());
}

// Waits until bubblewrap has set the sandbox of `process` up and checks its
// mounts against what `sandbox` listed (read from its status, then its
// mount table, while it waits on the block pipe). None when bubblewrap made
// no sandbox at all (it ends on its own, and says why).
QCoro::Task<std::optional<CommandSandbox::Setup::Mounts>>
checkedMounts(QProcess& process, StatusPipe& status, std::shared_ptr<const CommandSandbox::Setup> sandbox) {
    using Mounts = CommandSandbox::Setup::Mounts;
    // The init's number comes first, as bubblewrap clones it.
    bool open = true;
    while (status.init() == 0 && open && process.state() != QProcess::NotRunning) {
        open = status.read();
        if (status.init() == 0 && open) {
            QSocketNotifier ready(status.readEnd(), QSocketNotifier::Read);
            co_await qCoro(&ready, &QSocketNotifier::activated, 100ms);
        }
    }
    const pid_t init = status.init();
    if (init == 0)
        co_return std::nullopt;
    // Its mounts take milliseconds (hundreds in a project of many
    // submodules); a table that stays other than listed once the set-up has
    // ended is a mount made elsewhere. The table is read once the set-up
    // shows ended (reading it meanwhile would take a core from bubblewrap),
    // and compared, off this thread.
    auto checking = offThreadWithin<Mounts>(
        [sandbox, init] {
            const ExitGate::Pass pass;
            int otherwise = 0;
            for (auto waited = 0ms; waited < 60s && !ExitGate::closing(); waited += 1ms) {
                const Mounts mounts = sandbox->settled(init) ? sandbox->mounts(init) : Mounts::pending;
                if (mounts == Mounts::asListed || (mounts == Mounts::otherwise && ++otherwise >= 20))
                    return mounts;
                if (::kill(init, 0) != 0 && errno == ESRCH)
                    return Mounts::pending; // bubblewrap ended: it says why
                std::this_thread::sleep_for(1ms);
            }
            return Mounts::otherwise;
        },
        61s);
    const std::optional<Mounts> mounts = co_await std::move(checking);
    if (process.state() == QProcess::NotRunning || mounts == Mounts::pending)
        co_return std::nullopt;
    co_return mounts.value_or(Mounts::otherwise);
}

// The seccomp program on a pipe that bubblewrap reads to its end.
class FilterPipe {
public:
    FilterPipe() {
        static const QByteArray program = CommandSandbox::socketFilter();
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            m_error = errno;
            return;
        }
        // A few hundred bytes: far below a pipe's buffer, so the write is whole.
        if (::write(fds[1], program.constData(), size_t(program.size())) == program.size()) {
            m_readEnd = fds[0];
        } else {
            m_error = errno;
            ::close(fds[0]);
        }
        ::close(fds[1]);
    }
    ~FilterPipe() {
        if (m_readEnd >= 0)
            ::close(m_readEnd);
    }
    FilterPipe(const FilterPipe&) = delete;
    FilterPipe& operator=(const FilterPipe&) = delete;

    int readEnd() const { return m_readEnd; }
    int error() const { return m_error; }

private:
    int m_readEnd = -1;
    int m_error = 0;
};

QString stoppedText() {
    return QStringLiteral("\n[stopped]");
}

QString notPreparedText(std::chrono::seconds timeout) {
    return QStringLiteral(
               "Commands are not run: preparing the sandbox did not finish within the command's ") +
           QString::number(timeout.count()) +
           QStringLiteral(" seconds (it reads the project's repository and the login shell's start-up files; "
                          "one of them may lie on a mount that does not answer). Nothing ran; check the "
                          "project's folder and run the command again.");
}

QString filterRefusal(int error) {
    return QStringLiteral("Commands are not run: the sandbox's socket filter could not be handed to "
                          "bubblewrap (") +
           QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(").");
}

QString pipesRefusal() {
    return QStringLiteral("Commands are not run: the pipes through which the sandbox is checked before a "
                          "command runs could not be made (too many open files?); close other programs and "
                          "run the command again.");
}

// What the model is told beside a command's output about the sandbox's
// rules it met: a kept path it could not change (which, and why), a
// project read-only as a whole (why, and what to do), and a write into the
// repository, which git cannot make there.
QString sandboxNotes(const QString& body, const CommandSandbox::Setup& sandbox) {
    const std::optional<QString>& readOnly = sandbox.readOnlyReason();
    QString notes = sandbox.notesFor(body);
    if (readOnly)
        notes +=
            QStringLiteral("\n[the project was read-only to this command: ") + *readOnly + QLatin1Char(']');
    for (QStringView line : QStringView(body).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("Read-only file system")) && line.contains(QLatin1String(".git"))) {
            notes += QStringLiteral(
                "\n[the repository is read-only to the agent's commands: git reads it (status, diff, "
                "log) but cannot change it (commit, branch, stash, init); the user commits with their "
                "own tools]");
            break;
        }
    return notes;
}

// Why the shell cannot be started, found before anything is started: in
// the sandbox the shell is started by bubblewrap, not by us.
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
    // The time-out counts from here: the sandbox's preparation within it.
    QElapsedTimer clock;
    clock.start();
    const auto left = [&clock, timeout] {
        return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(timeout) -
                            std::chrono::milliseconds(clock.elapsed()),
                        0ms);
    };

    // The shell runs in the sandbox or not at all. Everything that reads a
    // path (the shell, bubblewrap, the project and what it holds) is judged
    // off this thread, within the time-out.
    auto refusing = offThreadWithin<std::optional<QString>>(
        [shell, workingDirectory]() -> std::optional<QString> {
            if (auto refusal = launchRefusal(shell))
                return refusal;
            return CommandSandbox::refusalBeforeStart(workingDirectory);
        },
        left());
    const std::optional<std::optional<QString>> refusal = co_await std::move(refusing);
    if (!refusal)
        co_return ZorvanToolResult{notPreparedText(timeout), true};
    if (*refusal)
        co_return ZorvanToolResult{**refusal, true};
    if (control && control->stopped())
        co_return ZorvanToolResult{stoppedText(), true};
    const QStringList shellCommand{shell, QStringLiteral("-l"), QStringLiteral("-c"), command};
    // A path the sandbox covers may go away between listing it and mounting
    // over it (bubblewrap then cannot make its mount point): nothing ran, so
    // the listing is taken again and the command run anew.
    for (int attempt = 0;; ++attempt) {
        auto status = std::make_shared<StatusPipe>();
        const FilterPipe filter;
        const int statusFd = status->writeEnd();
        const int filterFd = filter.readEnd();
        if (filterFd < 0)
            co_return ZorvanToolResult{filterRefusal(filter.error()), true};
        BlockPipe block;
        const int blockFd = block.readEnd();
        // Without them the sandbox could not be checked before the command runs.
        if (statusFd < 0 || blockFd < 0)
            co_return ZorvanToolResult{pipesRefusal(), true};
        // The span in which the command may write is recorded before it can
        // (one given up on is closed as its set-up goes: nothing ran).
        struct Prepared {
            std::shared_ptr<CommandSandbox::Setup> sandbox;
            std::optional<QString> refusal;
        };
        auto preparing = offThreadWithin<Prepared>(
            [=] {
                auto setup = std::make_shared<CommandSandbox::Setup>(workingDirectory, shellCommand, statusFd,
                                                                     filterFd, blockFd);
                std::optional<QString> refusal = setup->openSpan();
                return Prepared{std::move(setup), std::move(refusal)};
            },
            left());
        const std::optional<Prepared> prepared = co_await std::move(preparing);
        if (!prepared)
            co_return ZorvanToolResult{notPreparedText(timeout), true};
        if (prepared->refusal)
            co_return ZorvanToolResult{*prepared->refusal, true};
        if (control && control->stopped())
            co_return ZorvanToolResult{stoppedText(), true};
        const std::shared_ptr<CommandSandbox::Setup> sandbox = prepared->sandbox;
        auto process = std::make_unique<QProcess>();
        ChildProcess::prepare(*process);
        // Only the standard streams, the status pipe and the filter reach
        // bubblewrap: a descriptor the app left open to something (a socket,
        // a file) is closed at the exec, whatever opened it. The session
        // keyring is a fresh one, so no key of the session stays in reach.
        // The descriptors of what the sandbox binds go to bubblewrap alone,
        // which closes each one once bound.
        std::vector<int> inherited = sandbox->descriptors();
        inherited.insert(inherited.end(), {statusFd, filterFd, blockFd});
        process->setChildProcessModifier(
            [prepared = process->childProcessModifier(), inherited = std::move(inherited)] {
                if (prepared)
                    prepared();
                CommandSandbox::enterChild(inherited);
            });
        process->setProgram(CommandSandbox::program());
        process->setArguments(sandbox->arguments());
        process->setWorkingDirectory(workingDirectory);
        process->setProcessEnvironment(CommandSandbox::environment(QProcessEnvironment::systemEnvironment()));
        process->setStandardInputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::MergedChannels);

        auto output = std::make_shared<StderrCollector>(); // bounds the output: first 4000, last 12000 bytes
        // Keys are replaced as the output arrives, before the collector cuts it.
        auto redacted = std::make_shared<KeyRedactor::Stream>(redactor);
        // Bubblewrap's own words when it cannot set the sandbox up (a few lines, first).
        auto head = std::make_shared<QByteArray>();
        QProcess* raw = process.get();
        QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [raw, output, redacted, head] {
            const QByteArray chunk = raw->readAll();
            if (head->size() < 1024)
                head->append(chunk.left(1024 - head->size()));
            output->append(redacted->feed(chunk));
        });

        // The time-out ends the whole process group (the sandbox, and the
        // shell with it).
        auto timedOut = std::make_shared<bool>(false);
        QTimer timer;
        timer.setSingleShot(true);
        timer.setInterval(left());
        QObject::connect(&timer, &QTimer::timeout, raw, [raw, timedOut] {
            *timedOut = true;
            ChildProcess::terminateGroup(*raw);
        });
        timer.start();

        // The group, read while it surely runs: a quick command may have ended
        // by the time the start is awaited.
        auto group = std::make_shared<pid_t>(0);
        QObject::connect(raw, &QProcess::started, raw, [raw, group, status] {
            *group = pid_t(raw->processId());
            status->closeWriteEnd();
        });
        if (control)
            control->commandStarting(raw);
        const bool started = co_await ChildProcess::start(*process, QIODevice::ReadOnly);
        status->closeWriteEnd();
        block.closeReadEnd();
        sandbox->releaseDescriptors();
        // The command runs once the sandbox is mounted as listed; otherwise
        // bubblewrap is ended before it runs anything.
        bool mountedOtherwise = false;
        if (started) {
            const auto mounts = co_await checkedMounts(*process, *status, sandbox);
            if (mounts == CommandSandbox::Setup::Mounts::asListed) {
                sandbox->commandReleased(status->init());
                block.release();
            } else if (mounts && process->state() != QProcess::NotRunning) {
                mountedOtherwise = true;
                ChildProcess::terminateGroup(*process);
            }
        }
        if (!started) {
            timer.stop();
            if (control)
                control->commandEnded();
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
        status->read();
        const bool gone = co_await CommandSandbox::ended(*group, status->init());
        sandbox->commandEnded(gone);
        CommandSandbox::callEnded(*sandbox);
        if (mountedOtherwise && !(control && control->stopped())) {
            if (attempt < 2)
                continue;
            co_return ZorvanToolResult{CommandSandbox::changedRefusal(), true};
        }
        const QByteArray rest = process->readAll();
        if (head->size() < 1024)
            head->append(rest.left(1024 - head->size()));
        output->append(redacted->feed(rest));
        output->append(redacted->finish());

        QString body = output->drain();
        body += sandboxNotes(body, *sandbox);
        if (control && control->stopped())
            co_return ZorvanToolResult{body + stoppedText(), true};
        if (*timedOut)
            co_return ZorvanToolResult{body + QStringLiteral("\n[timed out after ") +
                                           QString::number(timeout.count()) + QStringLiteral("s]"),
                                       true};
        // Bubblewrap ended on its own, and never ran the command: the sandbox
        // could not be set up. Nothing ran; the result says why.
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() != 0 &&
            !status->commandRan()) {
            if (CommandSandbox::dropsUnknownOption(*head))
                continue;
            // A path that changed between the listing and the mount: listed
            // and mounted again.
            const QString refusal = CommandSandbox::refusalFor(*head);
            if (attempt < 2 && refusal == CommandSandbox::changedRefusal())
                continue;
            if (attempt < 2) {
                auto listing = offThreadWithin<QStringList>(
                    [=] {
                        return CommandSandbox::Setup(workingDirectory, shellCommand, statusFd, filterFd,
                                                     blockFd)
                            .shape();
                    },
                    left());
                const std::optional<QStringList> now = co_await std::move(listing);
                if (now && *now != sandbox->shape())
                    continue;
            }
            co_return ZorvanToolResult{refusal, true};
        }
        if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
            co_return ZorvanToolResult{body, false};
        co_return ZorvanToolResult{QStringLiteral("exit code ") + QString::number(process->exitCode()) +
                                       QLatin1Char('\n') + body,
                                   true};
    }
}
