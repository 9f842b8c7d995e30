#include "runners/ShellSessionRunner.h"

#include "runners/AgentCommand.h"
#include "runners/AgentRunnerError.h"
#include "runners/StderrCollector.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QPointer>
#include <QProcess>
#include <QUuid>

#include <exception>

namespace {

QString sentinel(const char* prefix) {
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
           QStringLiteral("__");
}

// Whether the line is the turn's end line: the sentinel, then the agent's
// exit status.
bool isEndLine(const QByteArray& line, const QByteArray& sentinel, std::optional<int>& status) {
    if (!line.startsWith(sentinel))
        return false;
    if (line.size() == sentinel.size())
        return true;
    if (line.at(sentinel.size()) != ' ')
        return false;
    bool ok = false;
    const int value = line.mid(sentinel.size() + 1).trimmed().toInt(&ok);
    if (!ok)
        return false;
    status = value;
    return true;
}

} // namespace

ShellSessionRunner::ShellSessionRunner(AgentType kind, AgentRunnerTranscriptFactory transcripts)
    : m_kind(kind), m_transcripts(std::move(transcripts)), m_shellPath(LoginShell::path()),
      m_stderrCollector(std::make_shared<StderrCollector>()) {}

ShellSessionRunner::~ShellSessionRunner() {
    // Releasing the runner leaves the agent alone: the shell only loses its
    // input and ends once the command it runs has ended.
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        process->closeWriteChannel();
        if (process->state() == QProcess::NotRunning)
            process->deleteLater();
        else
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    }
}

qint64 ShellSessionRunner::shellProcessId() const {
    return m_process ? m_process->processId() : 0;
}

QCoro::Task<> ShellSessionRunner::finishTurn(PersistentIdentifier, AgentRunnerTranscript&) {
    co_return;
}

QCoro::Task<> ShellSessionRunner::cancel(PersistentIdentifier) {
    Z_TRACE();
    shutdown();
    co_return;
}

void ShellSessionRunner::shutdown() {
    Z_TRACE();
    m_lines = JsonRpcLines();
    QProcess* process = std::exchange(m_process, nullptr);
    if (process) {
        QObject::disconnect(process, nullptr, this, nullptr);
        // An interactive bash ignores SIGTERM; without input it leaves as soon
        // as the agent below it has gone.
        process->closeWriteChannel();
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            ChildProcess::terminateGroup(*process, terminationGraceMs);
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
    }
    // A read waiting for output sees the end of the stream.
    wakeReader();
}

void ShellSessionRunner::wakeReader() {
    // The read resumes from the event loop, never inside QProcess's own signal.
    if (std::optional<Awaiters::OneShot<>> waiter = std::exchange(m_outputWaiter, std::nullopt))
        waiter->resolve();
}

void ShellSessionRunner::writeStdin(const QString& text) {
    Z_TRACE();
    // A shell that has just ended makes this a failed write, not a signal:
    // SIGPIPE is ignored process-wide.
    if (m_process)
        m_process->write(text.toUtf8());
}

QCoro::Task<std::optional<QByteArray>> ShellSessionRunner::readLineData() {
    Z_TRACE();
    QPointer<ShellSessionRunner> self(this);
    for (;;) {
        if (!self || !m_process)
            co_return std::nullopt;
        if (std::optional<QByteArray> line = m_lines.takeLine()) {
            if (line->endsWith('\r'))
                line->chop(1);
            co_return line;
        }
        const QByteArray chunk = m_process->readAllStandardOutput();
        if (!chunk.isEmpty()) {
            m_lines.append(chunk);
            continue;
        }
        // A finished process has handed over all its output: this is the end
        // of the stream, and a partial line stays in the buffer.
        if (m_process->state() == QProcess::NotRunning)
            co_return std::nullopt;
        Awaiters::OneShot<> output;
        m_outputWaiter = output;
        co_await output;
    }
}

QCoro::Task<> ShellSessionRunner::startShell(QString workingDirectory) {
    Z_TRACE();
    QPointer<ShellSessionRunner> self(this);
    if (m_process)
        shutdown();

    auto* process = new QProcess;
    ChildProcess::prepare(*process);
    process->setProgram(m_shellPath);
    process->setArguments({QStringLiteral("-l"), QStringLiteral("-i")});
    // Its start-up files run where no call writes; the project is entered after them.
    process->setWorkingDirectory(LoginShell::startFolder());
    process->setProcessEnvironment(LoginShell::quietEnvironment());
    std::weak_ptr<StderrCollector> collector = m_stderrCollector;
    auto collectStderr = [process, collector] {
        if (auto target = collector.lock())
            target->append(process->readAllStandardError());
    };
    QObject::connect(process, &QProcess::readyReadStandardError, this, collectStderr);
    QObject::connect(process, &QProcess::readyReadStandardOutput, this, [this] { wakeReader(); });
    QObject::connect(process, &QProcess::finished, this, [this, collectStderr] {
        collectStderr();
        wakeReader();
    });
    QObject::connect(process, &QProcess::errorOccurred, this, [this] { wakeReader(); });

    const bool started = co_await ChildProcess::start(*process);
    if (!started) {
        Z_LOG_ERROR(QStringLiteral("failed to spawn shell: ") + process->errorString());
        process->deleteLater();
        throw AgentRunnerError::spawnFailed();
    }
    if (!self) {
        ChildProcess::terminateGroup(*process, terminationGraceMs);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        throw AgentRunnerError::processDied();
    }
    m_process = process;
    m_lines = JsonRpcLines();

    const QString ready = sentinel("__ZORVAN_READY_");
    // PATH without entries in a project first: the agent runs in one.
    writeStdin(LoginShell::quietStart(m_shellPath) + LoginShell::setUp(workingDirectory, m_shellPath) +
               QStringLiteral("echo ") + ready + QLatin1Char('\n'));
    const QByteArray readyBytes = ready.toUtf8();
    // Whatever the start-up files print comes before the ready line and is dropped.
    for (;;) {
        const std::optional<QByteArray> line = co_await readLineData();
        if (!self || !line)
            throw AgentRunnerError::processDied();
        if (*line == readyBytes)
            co_return;
    }
}

QCoro::Task<> ShellSessionRunner::ensureShell(QString workingDirectory) {
    Z_TRACE();
    if (!m_process || m_process->state() != QProcess::Running)
        co_await startShell(std::move(workingDirectory));
}

QCoro::Task<> ShellSessionRunner::send(AgentRunRequest request) {
    Z_TRACE();
    if (m_isSending)
        throw AgentRunnerError::busy();
    m_isSending = true;
    QPointer<ShellSessionRunner> self(this);
    std::exception_ptr failure;
    try {
        co_await runTurn(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_isSending = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> ShellSessionRunner::runTurn(AgentRunRequest request) {
    Z_TRACE();
    QPointer<ShellSessionRunner> self(this);
    const PersistentIdentifier conversationId = request.conversationId;

    // An executable that cannot start is named before anything is stored.
    auto checking = AgentCommand::ensureExecutable(request.binaryPath, m_kind);
    co_await std::move(checking);
    if (!self)
        throw AgentRunnerError::processDied();
    co_await ensureShell(request.workingDirectory);
    if (!self)
        throw AgentRunnerError::processDied();
    // This turn's capture holds only this turn's standard error.
    m_stderrCollector->drain();
    prepareTurn();

    std::unique_ptr<AgentRunnerTranscript> itemActor = m_transcripts();
    co_await itemActor->appendUserPrompt(conversationId, request.prompt, m_kind);
    if (!self)
        throw AgentRunnerError::processDied();

    // An empty stored session is one that was cleared: start a new one.
    std::optional<QString> session = m_resumedSessionId ? m_resumedSessionId : request.resumedSessionId;
    if (session && session->isEmpty())
        session.reset();
    const QString end = sentinel("__ZORVAN_END_");
    const AgentCommand command{.agent = m_kind,
                               .binaryPath = request.binaryPath,
                               .model = request.model,
                               .effort = request.effort,
                               .prompt = request.prompt,
                               .sentinel = end,
                               .resumeSessionId = session};
    const QString commandLine = command.commandLine();
    Z_LOG_DEBUG(QStringLiteral("dispatching ") + AgentTypes::rawValue(m_kind) + QStringLiteral(" sentinel=") +
                end + QStringLiteral(" command=") + commandLine);
    // Again before each turn: what ran between prompts (a prompt hook of the
    // user's) may have put a project's folder on PATH.
    writeStdin(LoginShell::pathCleaning(m_shellPath));
    writeStdin(commandLine);

    const QByteArray endBytes = end.toUtf8();
    bool turnOver = false; // the end sentinel, or the end of the output, was read
    std::optional<int> exitStatus;
    try {
        std::optional<QByteArray> first;
        for (;;) {
            std::optional<QByteArray> line = co_await readLineData();
            if (!self)
                throw AgentRunnerError::processDied();
            if (!line || isEndLine(*line, endBytes, exitStatus)) {
                turnOver = true;
                break;
            }
            if (!line->isEmpty()) {
                first = std::move(line);
                break;
            }
        }
        if (!first) {
            if (m_process && m_process->state() == QProcess::Running)
                throw AgentRunnerError::agentExitedSilently(m_stderrCollector->drain());
            throw AgentRunnerError::processDied();
        }

        if (std::optional<QString> sessionId = parseSessionId(*first)) {
            m_resumedSessionId = sessionId;
            co_await itemActor->updateResumedSessionId(conversationId, *sessionId);
            if (!self)
                throw AgentRunnerError::processDied();
        }
        co_await ingestLine(*first, conversationId, *itemActor);

        for (;;) {
            if (!self)
                throw AgentRunnerError::processDied();
            const std::optional<QByteArray> line = co_await readLineData();
            if (!self)
                throw AgentRunnerError::processDied();
            if (!line || isEndLine(*line, endBytes, exitStatus)) {
                turnOver = true;
                break;
            }
            if (line->isEmpty())
                continue;
            co_await ingestLine(*line, conversationId, *itemActor);
        }
    } catch (...) {
        // A turn that fails before its end leaves the shell in an unknown
        // state, its output half read: the next prompt gets a fresh shell.
        if (self && !turnOver)
            shutdown();
        throw;
    }
    co_await finishTurn(conversationId, *itemActor);
    if (!self)
        throw AgentRunnerError::processDied();

    // An error result, or an agent that exited with a failure status, fails
    // the turn with what the agent said.
    const std::optional<QString> reported = takeTurnError();
    if (!reported && (!exitStatus || *exitStatus == 0))
        co_return;
    const QString text = failureText(reported, exitStatus.value_or(0));
    if (isSessionNotFound(text) && session) {
        // The agent no longer has the session: the next prompt starts a new
        // one (the stored transcript stays).
        Z_LOG_NOTICE(QStringLiteral("session ") + *session + QStringLiteral(" not found; cleared"));
        m_resumedSessionId.reset();
        co_await itemActor->updateResumedSessionId(conversationId, QString());
        if (!self)
            throw AgentRunnerError::processDied();
    }
    throw AgentRunnerError::agentReportedError(text);
}

QString ShellSessionRunner::failureText(const std::optional<QString>& reported, int exitStatus) {
    const QString stderrText = m_stderrCollector->drain().trimmed();
    QString text = reported ? reported->trimmed() : QString();
    if (!stderrText.isEmpty())
        text = text.isEmpty() ? stderrText : text + QLatin1Char('\n') + stderrText;
    if (text.isEmpty())
        text = QStringLiteral("the agent exited with status ") + QString::number(exitStatus);
    return text;
}
