#include "runners/AgentScanner.h"

#include "runners/ProbeProcess.h"
#include "runners/TextLines.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/ProcessTree.h"
#include "support/ProcessWait.h"
#include "support/TextTrim.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <unistd.h>

namespace {

struct Lookup {
    AgentType type;
    const char* executable;
};

const Lookup lookups[] = {
    {AgentType::codex, "codex"},
    {AgentType::claude, "claude"},
    {AgentType::pi, "pi"},
    {AgentType::cursor, "cursor-agent"},
};

const QByteArray readySentinel = QByteArrayLiteral("__ZORVAN_READY__");

QString endSentinel(AgentType type) {
    return QLatin1String("__ZORVAN_END_") + AgentTypes::rawValue(type) + QLatin1String("__");
}

enum class ReadEnd { found, ended, timedOut };

// Built outside the coroutine: g++ 12 mishandles braced lists in coroutine frames.
std::unique_ptr<QProcess> loginShellProcess(const QString& shellPath, const LoginShell::Session& session) {
    auto process = std::make_unique<QProcess>();
    // What its start-up files leave in its session comes to it, and ends with
    // the scan; they read end of file from standard input.
    ChildProcess::prepare(*process, ChildProcess::AtExit::endGroup, ChildProcess::Orphans::adopt,
                          session.input());
    process->setProgram(shellPath);
    process->setArguments(session.arguments());
    // Where no call writes: its start-up files meet no project.
    process->setWorkingDirectory(LoginShell::startFolder());
    process->setProcessEnvironment(session.environment());
    return process;
}

} // namespace

// One login shell and what it has printed but not yet been consumed. The
// scan holds it too, so it outlives a scanner destroyed mid-scan.
struct AgentScanner::Shell {
    // No history of the user's written, then found as the runs find them:
    // in PATH's absolute folders outside the projects.
    LoginShell::Session session{{}, QStringLiteral("echo ") + QString::fromLatin1(readySentinel)};
    std::unique_ptr<QProcess> process;
    pid_t groupId = 0; // kept: the group may outlive the shell itself
    QByteArray buffer;
    QByteArray standardError; // what the start-up said there, its end

    void send(const QString& text) {
        Z_TRACE();
        if (process && process->state() == QProcess::Running)
            process->write(session.command(text));
    }

    // Ends the shell and what stays in its session and group (its start-up
    // files' jobs), as a terminal's hang-up: a scan leaves nothing of its own
    // running. What detached into a session of its own (a tmux server, an
    // editor daemon its profile started), or ignores the hang-up (nohup), is
    // the user's and stays. An interactive shell ignores SIGTERM, so it is
    // told end of input, and killed after a short grace.
    void end() {
        Z_TRACE();
        if (groupId <= 0)
            return;
        const pid_t group = std::exchange(groupId, 0);
        LoginShell::hangUp(group, 200);
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->closeWriteChannel();
        if (const std::optional<ProcessTree::Member> shell = ProcessTree::member(group)) {
            ProcessTree::signal(*shell, SIGTERM);
            const ProcessTree::Member ending = *shell;
            QTimer::singleShot(200, process.get(), [ending] { ProcessTree::signal(ending, SIGKILL); });
        }
        // Once more when it has gone: what its start-up files started meanwhile.
        QObject::connect(process.get(), &QProcess::finished, process.get(),
                         [group] { LoginShell::hangUp(group, 200); });
    }

    void keepStandardError() {
        standardError += process->readAllStandardError();
        if (standardError.size() > 16384)
            standardError = standardError.last(16384);
    }

    // The text before `sentinel`, trimmed; consumes through the sentinel and
    // one line feed after it.
    QCoro::Task<std::pair<ReadEnd, std::optional<QString>>> readUntil(QByteArray sentinel,
                                                                      std::chrono::milliseconds timeout) {
        Z_TRACE();
        const QDeadlineTimer deadline(timeout);
        for (;;) {
            buffer.append(process->readAllStandardOutput());
            keepStandardError();
            if (const qsizetype at = buffer.indexOf(sentinel); at >= 0) {
                const QByteArray before = buffer.left(at);
                qsizetype consumed = at + sentinel.size();
                if (consumed < buffer.size() && buffer.at(consumed) == '\n')
                    ++consumed;
                buffer.remove(0, consumed);
                // Output that is not UTF-8 counts as none.
                co_return std::pair{ReadEnd::found,
                                    std::optional<QString>(ProbeProcess::strictUtf8(before).trimmed())};
            }
            if (process->state() == QProcess::NotRunning)
                co_return std::pair{ReadEnd::ended, std::optional<QString>()};
            if (deadline.hasExpired())
                co_return std::pair{ReadEnd::timedOut, std::optional<QString>()};
            co_await ProcessWait::forOutput(process.get(),
                                            std::chrono::milliseconds(deadline.remainingTime()));
        }
    }
};

AgentScanner::AgentScanner(QObject* parent) : QObject(parent), m_shellPath(LoginShell::path()) {
    Z_TRACE();
    Z_LOG_DEBUG(QLatin1String("using shell ") + m_shellPath);
}

AgentScanner::~AgentScanner() {
    if (m_shell)
        m_shell->end();
}

std::optional<QString> AgentScanner::executablePath(const QString& output) {
    Z_TRACE_FREE();
    // Operating-system commands, title strings, control sequences, then any
    // other two-character escape (which would also match the others' starts).
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\x1B\\][^\x07\x1B]*(?:\x07|\x1B\\\\)")),
        QRegularExpression(QStringLiteral("\x1Bk[^\x1B]*\x1B\\\\")),
        QRegularExpression(QStringLiteral("\x1B\\[[0-9;?]*[ -/]*[@-~]")),
        QRegularExpression(QStringLiteral("\x1B[@-_]")),
    };
    QString text = output;
    for (const QRegularExpression& pattern : patterns)
        text.remove(pattern);
    const QStringList lines = TextLines::split(text);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const qsizetype slash = it->indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;
        const QString path = TextTrim::keepingLineBreaks(it->mid(slash));
        if (QFileInfo(path).isFile() && ::access(path.toLocal8Bit().constData(), X_OK) == 0)
            return path;
    }
    return std::nullopt;
}

QCoro::Task<std::vector<DetectedAgent>> AgentScanner::scan() {
    Z_TRACE();
    QPointer<AgentScanner> self(this);
    QElapsedTimer elapsed;
    elapsed.start();
    Z_LOG_DEBUG(QStringLiteral("scanning for agent binaries"));
    const std::chrono::milliseconds timeout = m_readTimeout;
    const QString readTimeoutText = QString::number(double(timeout.count()) / 1000.0, 'f', 1);

    // A shell of this scan's own, ended before the scan returns.
    if (m_shell)
        m_shell->end();
    m_problem.clear();
    std::shared_ptr<Shell> shell;
    for (const bool interactive : {true, false}) {
        shell = std::make_shared<Shell>();
        m_shell = shell;
        shell->session = LoginShell::Session({}, QStringLiteral("echo ") + QString::fromLatin1(readySentinel),
                                             m_shellPath, interactive);
        shell->process = loginShellProcess(m_shellPath, shell->session);
        QProcess& process = *shell->process;
        const bool started = co_await ChildProcess::start(process);
        if (!started) {
            Z_LOG_ERROR(QLatin1String("failed to start shell: ") + process.errorString());
            if (self && self->m_shell == shell)
                self->m_shell.reset();
            co_return {};
        }
        shell->groupId = pid_t(process.processId());
        process.write(shell->session.firstInput());
        if (!self) {
            shell->end();
            co_await ProcessWait::forFinished(shell->process.get());
            co_return {};
        }
        auto [readyEnd, noise] = co_await shell->readUntil(readySentinel, timeout);
        if (readyEnd == ReadEnd::found)
            break;
        // Its start-up files did not let it get there: what they printed is
        // quoted (tmux's "open terminal failed: not a terminal"), and where
        // they ended an interactive shell, one that is not interactive asks.
        shell->keepStandardError();
        const QByteArray printed = shell->buffer + shell->standardError;
        const QString ending =
            readyEnd == ReadEnd::ended
                ? ChildProcess::endText(process.exitCode(), process.exitStatus() == QProcess::CrashExit)
                : QString();
        const QString words =
            LoginShell::startUpFailure(readyEnd == ReadEnd::timedOut, ending, printed, timeout);
        if (self && self->m_problem.isEmpty())
            self->m_problem = words;
        Z_LOG_ERROR(words);
        shell->end();
        co_await ProcessWait::forFinished(shell->process.get());
        if (!self)
            co_return {};
        if (readyEnd == ReadEnd::timedOut || !interactive) {
            m_shell.reset();
            Z_LOG_NOTICE(QStringLiteral("scan complete: found 0/%1 agents").arg(std::size(lookups)));
            co_return {};
        }
    }

    std::vector<DetectedAgent> found;
    bool answering = true;

    for (const Lookup& lookup : lookups) {
        if (!self || !answering)
            break;
        const QString name = QString::fromLatin1(lookup.executable);
        const QString sentinel = endSentinel(lookup.type);
        shell->send(QLatin1String("command -v ") + name + QLatin1String(" 2>/dev/null; echo ") + sentinel +
                    QLatin1Char('\n'));
        auto [end, text] = co_await shell->readUntil(sentinel.toUtf8(), timeout);
        if (end == ReadEnd::timedOut) {
            answering = false;
            break;
        }
        std::optional<QString> path = text ? executablePath(*text) : std::nullopt;
        if (path) {
            Z_LOG_NOTICE(QLatin1String("found ") + name + QLatin1String(" at ") + *path);
            found.push_back({lookup.type, *path, false});
        } else {
            Z_LOG_DEBUG(name + QLatin1String(" not found"));
        }
    }
    if (!answering)
        Z_LOG_ERROR(QLatin1String("shell did not answer within ") + readTimeoutText +
                    QLatin1String("s; scan ended early"));

    shell->end();
    co_await ProcessWait::forFinished(shell->process.get());
    if (self && self->m_shell == shell)
        self->m_shell.reset();
    if (!self)
        co_return {};
    Z_LOG_NOTICE(QStringLiteral("scan complete in %1s, found %2/%3 agents")
                     .arg(QString::asprintf("%.2f", double(elapsed.nsecsElapsed()) / 1e9))
                     .arg(found.size())
                     .arg(std::size(lookups)));
    co_return found;
}
