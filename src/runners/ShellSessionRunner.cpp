#include "runners/ShellSessionRunner.h"

#include "runners/AgentCommand.h"
#include "runners/AgentRunnerError.h"
#include "runners/StderrCollector.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <exception>

namespace {

QString sentinel(const char* prefix) {
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
           QStringLiteral("__");
}

// Sent after the shared quiet opening and the set-up: the shell keeps its
// standard error pipe as descriptor 3 for the agents (what an agent writes
// there becomes the text of a failed run) and writes its own (prompts,
// echoed input, job-control lines) nowhere.
constexpr auto agentsErrorOnly = "exec 3>&2 2>/dev/null; ";

// A notice's raw JSON, as a failed run's: {"error": text}.
QByteArray failureJson(const QString& text) {
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact);
}

// The turn's writer, noting what the turn has shown: whether the agent
// stored anything, and the text of its messages.
class TurnTranscript final : public AgentRunnerTranscript {
public:
    explicit TurnTranscript(std::unique_ptr<AgentRunnerTranscript> inner) : m_inner(std::move(inner)) {}

    bool replied() const { return m_replied; }
    const QStringList& messages() const { return m_messages; }

    // A row of the app's own (why the shell is not interactive): no answer
    // of the agent's.
    QCoro::Task<> appendNotice(PersistentIdentifier conversationId, QString text) {
        QByteArray rawJSON = failureJson(text);
        return m_inner->appendFailureEvent(conversationId, std::move(rawJSON), std::move(text));
    }

    QCoro::Task<> appendUserPrompt(PersistentIdentifier conversationId, QString prompt,
                                   AgentType agent) override {
        return m_inner->appendUserPrompt(conversationId, std::move(prompt), agent);
    }
    QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId) override {
        m_replied = true;
        m_messages << text.trimmed();
        return m_inner->appendAgentMessage(conversationId, std::move(rawJSON), std::move(text),
                                           std::move(agentModel), std::move(providerMessageId));
    }
    QCoro::Task<> appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status) override {
        m_replied = true;
        return m_inner->appendToolInvocation(conversationId, std::move(rawJSON), std::move(text),
                                             std::move(toolName), std::move(toolCallId), std::move(input),
                                             std::move(output), status);
    }
    QCoro::Task<> completeToolInvocation(PersistentIdentifier conversationId, QString toolCallId,
                                         std::optional<QString> output, bool failed) override {
        return m_inner->completeToolInvocation(conversationId, std::move(toolCallId), std::move(output),
                                               failed);
    }
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                        QString text) override {
        m_replied = true;
        return m_inner->appendCompactionEvent(conversationId, std::move(rawJSON), std::move(text));
    }
    QCoro::Task<> appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                     QString text) override {
        m_replied = true;
        return m_inner->appendFailureEvent(conversationId, std::move(rawJSON), std::move(text));
    }
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                          std::optional<QString> providerMessageId,
                                          TokenUsageSnapshot snapshot) override {
        return m_inner->applyAssistantTurnUsage(conversationId, std::move(providerMessageId), snapshot);
    }
    QCoro::Task<> applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens) override {
        return m_inner->applyContextWindow(conversationId, maxTokens);
    }
    QCoro::Task<> updateResumedSessionId(PersistentIdentifier conversationId, QString sessionId) override {
        return m_inner->updateResumedSessionId(conversationId, std::move(sessionId));
    }

private:
    std::unique_ptr<AgentRunnerTranscript> m_inner;
    bool m_replied = false;
    QStringList m_messages;
};

// What the agent said of its failure: its reported error, then its standard
// error, each only once and only where no message of the turn already
// showed it.
QString failureWords(const std::optional<QString>& reported, const QString& stderrText,
                     const QStringList& shown) {
    QStringList words;
    for (const QString& piece : {reported.value_or(QString()).trimmed(), stderrText.trimmed()})
        if (!piece.isEmpty() && !shown.contains(piece) && !words.contains(piece))
            words << piece;
    return words.join(QLatin1Char('\n'));
}

// Whether the line ends with the turn's end line: the sentinel, then the
// agent's exit status. The shell prints it after a line feed of its own, so
// it stands alone even after an agent that died halfway through a line;
// where something else wrote in between, it is still found as the line's
// tail, and what came before it (`before`) is the agent's. No agent can
// forge it: the sentinel is new each turn and told to no process of it.
bool isEndLine(const QByteArray& line, const QByteArray& sentinel, std::optional<int>& status,
               QByteArray& before) {
    const qsizetype at = line.lastIndexOf(sentinel);
    if (at < 0)
        return false;
    const QByteArray rest = line.mid(at + sentinel.size());
    std::optional<int> value;
    if (!rest.isEmpty()) {
        if (rest.at(0) != ' ')
            return false;
        bool ok = false;
        value = rest.mid(1).trimmed().toInt(&ok);
        if (!ok)
            return false;
    }
    before = line.first(at);
    status = value;
    return true;
}

} // namespace

ShellSessionRunner::ShellSessionRunner(AgentType kind, AgentRunnerTranscriptFactory transcripts)
    : m_kind(kind), m_transcripts(std::move(transcripts)), m_shellPath(LoginShell::path()),
      m_stderrCollector(std::make_shared<StderrCollector>()) {}

ShellSessionRunner::~ShellSessionRunner() {
    // What the user's start-up files left in the shell's session (a
    // `.bashrc` job) goes with the shell, as at a terminal's hang-up; what
    // detached (a tmux server, an editor daemon) is the user's and stays.
    if (m_shell && m_session)
        LoginShell::endStartUpProcesses(*m_shell, m_session->startUpToken(), m_openedAt, terminationGraceMs);
    // The shell loses its input and ends once the command it runs has
    // ended; a turn still running ends with the runner (m_turn), as stopped.
    if (QProcess* process = std::exchange(m_process, nullptr)) {
        QObject::disconnect(process, nullptr, this, nullptr);
        // Still in its start-up files: no turn ran in it, and nothing they
        // go on to start in its session outlives it.
        if (!m_openedAt && process->state() != QProcess::NotRunning)
            endUnready(*process);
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
    ++m_shutdowns;
    m_lines = JsonRpcLines();
    // A turn still running ends abnormally: everything it started ends.
    endTurn(false);
    // What the start-up files left in the shell's session ends with it, as
    // at a terminal's hang-up, judged while the shell still holds what it
    // adopted; what detached is the user's. What turns left running on
    // purpose stays.
    if (const std::optional<ProcessTree::Member> shell = std::exchange(m_shell, std::nullopt);
        shell && m_session)
        LoginShell::endStartUpProcesses(*shell, m_session->startUpToken(), m_openedAt, terminationGraceMs);
    const bool wasReady = std::exchange(m_openedAt, std::nullopt).has_value();
    QProcess* process = std::exchange(m_process, nullptr);
    if (process) {
        QObject::disconnect(process, nullptr, this, nullptr);
        // Stopped in its start-up files (a profile that waits): no turn ran in
        // it, and nothing they go on to start in its session outlives it.
        if (!wasReady && process->state() != QProcess::NotRunning)
            endUnready(*process);
        // Without input the shell leaves as soon as the agent below it has
        // gone. It is ended alone, and no signal it could hand on to its
        // group (SIGHUP): what earlier turns left running on purpose, and what
        // the user's start-up files started, may share its group and stays.
        process->closeWriteChannel();
        if (process->state() == QProcess::NotRunning) {
            process->deleteLater();
        } else {
            if (const std::optional<ProcessTree::Member> shell =
                    ProcessTree::member(pid_t(process->processId()))) {
                ProcessTree::signal(*shell, SIGTERM);
                const ProcessTree::Member ending = *shell;
                QTimer::singleShot(terminationGraceMs, process,
                                   [ending] { ProcessTree::signal(ending, SIGKILL); });
            }
            QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        }
    }
    // A read waiting for output sees the end of the stream.
    wakeReader();
}

void ShellSessionRunner::endUnready(QProcess& process) {
    const pid_t group = pid_t(process.processId());
    if (const std::optional<ProcessTree::Member> shell = ProcessTree::member(group)) {
        ProcessTree::signal(*shell, SIGTERM);
        const ProcessTree::Member ending = *shell;
        QTimer::singleShot(terminationGraceMs, &process, [ending] { ProcessTree::signal(ending, SIGKILL); });
    }
    // Once more when it has gone: what its start-up files started meanwhile.
    QObject::connect(&process, &QProcess::finished, &process,
                     [group] { LoginShell::hangUp(group, terminationGraceMs); });
}

void ShellSessionRunner::endTurn(bool normally) {
    std::unique_ptr<TurnProcesses> turn = std::move(m_turn);
    if (!turn)
        return;
    if (normally)
        turn->release();
    else
        m_endNote = turn->end(TurnProcesses::graceMs);
}

QString ShellSessionRunner::takeEndNote(const PersistentIdentifier&) {
    return std::exchange(m_endNote, {});
}

QString ShellSessionRunner::shellEnding() const {
    if (!m_process)
        return {};
    return QStringLiteral("The agent's shell ") +
           ChildProcess::endText(m_process->exitCode(), m_process->exitStatus() == QProcess::CrashExit);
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
    if (m_process && m_session)
        m_process->write(m_session->command(text));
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
    auto launching = launchShell(workingDirectory, true);
    const ShellStart first = co_await std::move(launching);
    if (!self || first.how == ShellStart::stopped)
        throw AgentRunnerError::processDied();
    if (first.how == ShellStart::ready)
        co_return;
    const QString words =
        LoginShell::startUpFailure(first.how == ShellStart::timedOut, first.ending, first.printed);
    // Start-up files that end an interactive shell, or start another program
    // in its place (`exec tmux`, `exec zsh`, which end without a terminal),
    // leave a login shell that is not interactive to run the agent, as
    // their own guard for such lines means. One that does not finish is not
    // waited for twice.
    if (first.how == ShellStart::ended) {
        Z_LOG_ERROR(words + QStringLiteral(" A login shell that is not interactive runs the agent."));
        auto plain = launchShell(workingDirectory, false);
        const ShellStart second = co_await std::move(plain);
        if (!self || second.how == ShellStart::stopped)
            throw AgentRunnerError::processDied();
        if (second.how == ShellStart::ready) {
            m_startUpNote =
                words + QStringLiteral(" The agent runs in a login shell that is not interactive, "
                                       "without what only an interactive one sets.");
            co_return;
        }
    }
    Z_LOG_ERROR(words);
    throw AgentRunnerError::spawnFailed(words);
}

QCoro::Task<ShellSessionRunner::ShellStart> ShellSessionRunner::launchShell(QString workingDirectory,
                                                                            bool interactive) {
    Z_TRACE();
    QPointer<ShellSessionRunner> self(this);
    if (m_process)
        shutdown();
    // A stop from here on, while the shell is launched, ends it.
    const quint64 shutdowns = m_shutdowns;

    const QString ready = sentinel("__ZORVAN_READY_");
    // Its start-up files run where no call writes, reading end of file from
    // standard input; then PATH without entries in a project (the agent runs
    // in one), the project entered, and the ready line, after a line feed of
    // its own (a start-up file may leave its last line unfinished, as a
    // question's prompt does). Nothing it is sent lands in the user's history.
    LoginShell::Session session(workingDirectory,
                                QLatin1String(agentsErrorOnly) + QStringLiteral("printf '\\n%s\\n' ") + ready,
                                m_shellPath, interactive);
    auto* process = new QProcess;
    // Zorvan's end ends the shell alone: what a turn still running started
    // is ended by the turn's mark. The shell adopts the orphans below it, so
    // a turn's end finds them there.
    ChildProcess::prepare(*process, ChildProcess::AtExit::endProcess, ChildProcess::Orphans::adopt,
                          session.input());
    process->setProgram(m_shellPath);
    process->setArguments(session.arguments());
    process->setWorkingDirectory(LoginShell::startFolder());
    process->setProcessEnvironment(session.environment());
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

    m_stderrCollector->drain();
    const bool started = co_await ChildProcess::start(*process);
    if (!started) {
        Z_LOG_ERROR(QStringLiteral("failed to spawn shell: ") + process->errorString());
        process->deleteLater();
        throw AgentRunnerError::spawnFailed();
    }
    if (!self || m_shutdowns != shutdowns) {
        if (self)
            QObject::disconnect(process, nullptr, this, nullptr);
        ChildProcess::terminateGroup(*process, terminationGraceMs);
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return ShellStart{ShellStart::stopped};
    }
    m_process = process;
    m_lines = JsonRpcLines();
    m_shell = ProcessTree::member(pid_t(process->processId()));
    m_session = session;
    m_openedAt.reset();

    process->write(session.firstInput());
    const QByteArray readyBytes = ready.toUtf8();
    // Whatever the start-up files print comes before the ready line: kept
    // (its end) to quote should they not let the shell get there in time.
    QByteArray printed;
    bool expired = false;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, this, [this, &expired] {
        expired = true;
        wakeReader();
    });
    bound.start(LoginShell::startUpTimeout());
    ShellStart outcome{ShellStart::ready};
    for (;;) {
        if (!self || m_process != process)
            co_return ShellStart{ShellStart::stopped};
        if (std::optional<QByteArray> line = m_lines.takeLine()) {
            if (line->endsWith('\r'))
                line->chop(1);
            if (*line == readyBytes)
                break;
            printed += *line + '\n';
            if (printed.size() > 16384)
                printed = printed.last(16384);
            continue;
        }
        const QByteArray chunk = process->readAllStandardOutput();
        if (!chunk.isEmpty()) {
            m_lines.append(chunk);
            continue;
        }
        if (process->state() == QProcess::NotRunning) {
            outcome = ShellStart{
                ShellStart::ended,
                ChildProcess::endText(process->exitCode(), process->exitStatus() == QProcess::CrashExit)};
            break;
        }
        if (expired) {
            outcome = ShellStart{ShellStart::timedOut};
            break;
        }
        Awaiters::OneShot<> output;
        m_outputWaiter = output;
        co_await output;
    }
    if (outcome.how == ShellStart::ready) {
        // Whatever started before this is the start-up files' work.
        m_openedAt = LoginShell::ticksSinceBoot();
        co_return outcome;
    }
    // What they printed, as they ended: its partial last line and its
    // standard error too.
    outcome.printed = printed + m_lines.takeRest() + m_stderrCollector->drain().toUtf8();
    // Nothing of it serves a turn: the shell ends, and what its start-up
    // left in its session with it.
    shutdown();
    co_return outcome;
}

QCoro::Task<> ShellSessionRunner::forgetSessionIfGone(std::optional<QString> session, QString said,
                                                      PersistentIdentifier conversationId,
                                                      AgentRunnerTranscript& itemActor) {
    if (!session || !isSessionNotFound(said))
        co_return;
    // The agent no longer has the session: the next prompt starts a new one
    // (the stored transcript stays). Its failure says so in its own words.
    QPointer<ShellSessionRunner> self(this);
    Z_LOG_NOTICE(QStringLiteral("session ") + *session + QStringLiteral(" not found; cleared"));
    m_resumedSessionId.reset();
    co_await itemActor.updateResumedSessionId(conversationId, QString());
    if (!self)
        throw AgentRunnerError::processDied();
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
    prepareTurn();
    // The prompt is stored first: a shell that never gets ready, or a stop
    // while it starts, leaves it in the transcript with what happened.
    const quint64 shutdowns = m_shutdowns;
    TurnTranscript itemActor(m_transcripts());
    co_await itemActor.appendUserPrompt(conversationId, request.prompt, m_kind);
    if (!self || m_shutdowns != shutdowns)
        throw AgentRunnerError::processDied();
    co_await ensureShell(request.workingDirectory);
    if (!self)
        throw AgentRunnerError::processDied();
    if (const QString note = std::exchange(m_startUpNote, {}); !note.isEmpty()) {
        auto noting = itemActor.appendNotice(conversationId, note);
        co_await std::move(noting);
        if (!self)
            throw AgentRunnerError::processDied();
    }
    // This turn's capture holds only this turn's standard error.
    m_stderrCollector->drain();

    // An empty stored session is one that was cleared: start a new one.
    std::optional<QString> session = m_resumedSessionId ? m_resumedSessionId : request.resumedSessionId;
    if (session && session->isEmpty())
        session.reset();
    const QString end = sentinel("__ZORVAN_END_");
    // Everything the agent starts carries the turn's mark; nothing else does.
    m_endNote.clear();
    m_turn = std::make_unique<TurnProcesses>(ProcessTree::newMark(), m_shell);
    const AgentCommand command{.agent = m_kind,
                               .binaryPath = request.binaryPath,
                               .model = request.model,
                               .effort = request.effort,
                               .prompt = request.prompt,
                               .sentinel = end,
                               .resumeSessionId = session,
                               .mark = m_turn->mark().entry};
    const QString commandLine = command.commandLine();
    Z_LOG_DEBUG(QStringLiteral("dispatching ") + AgentTypes::rawValue(m_kind) + QStringLiteral(" sentinel=") +
                end + QStringLiteral(" command=") + commandLine);
    // Again before each turn: what ran between prompts (a prompt hook of the
    // user's) may have put a project's folder on PATH.
    writeStdin(LoginShell::pathCleaning(m_shellPath));
    writeStdin(commandLine);

    const QByteArray endBytes = end.toUtf8();
    bool ended = false;       // the end sentinel was read: the agent has exited
    bool outputEnded = false; // the shell's output ended first: stopped, or the shell died
    std::optional<int> exitStatus;
    // How the agent ended, where it failed: "The agent exited with status 3".
    auto agentEnding = [&exitStatus] {
        return exitStatus && *exitStatus != 0
                   ? QStringLiteral("The agent ") + ChildProcess::shellStatusText(*exitStatus)
                   : QString();
    };
    try {
        bool first = true; // no line with content read yet
        for (;;) {
            std::optional<QByteArray> line = co_await readLineData();
            if (!self)
                throw AgentRunnerError::processDied();
            if (!line) {
                outputEnded = true;
                break;
            }
            QByteArray before;
            ended = isEndLine(*line, endBytes, exitStatus, before);
            const QByteArray content = ended ? before : *line;
            if (!content.isEmpty()) {
                // Only the first line is examined for a session identifier.
                if (std::exchange(first, false)) {
                    if (std::optional<QString> sessionId = parseSessionId(content)) {
                        m_resumedSessionId = sessionId;
                        co_await itemActor.updateResumedSessionId(conversationId, *sessionId);
                        if (!self)
                            throw AgentRunnerError::processDied();
                    }
                }
                co_await ingestLine(content, conversationId, itemActor);
                if (!self)
                    throw AgentRunnerError::processDied();
            }
            if (ended)
                break;
        }
        if (first) {
            if (ended) {
                // An agent that no longer has the session says so before any line.
                const QString stderrText = m_stderrCollector->drain();
                auto clearing = forgetSessionIfGone(session, stderrText, conversationId, itemActor);
                co_await std::move(clearing);
                throw AgentRunnerError::agentExitedSilently(stderrText, agentEnding());
            }
            // Stopped (no shell), or the shell died: it says how.
            throw AgentRunnerError::processDied(shellEnding());
        }
    } catch (...) {
        // A turn that fails ends abnormally: everything it started ends.
        // One that fails before its end also leaves the shell in an unknown
        // state, its output half read: the next prompt gets a fresh shell.
        if (self) {
            endTurn(false);
            if (!ended)
                shutdown();
        }
        throw;
    }
    co_await finishTurn(conversationId, itemActor);
    if (!self)
        throw AgentRunnerError::processDied();
    // Stopped: the turn ends as far as it came (the stop ended its processes).
    if (outputEnded && !m_process)
        co_return;

    QString ending = agentEnding();
    if (outputEnded) {
        // The shell died under the turn: nothing of it is left to serve the next.
        ending = shellEnding();
        shutdown();
    }
    const QString stderrText = m_stderrCollector->drain();
    const std::optional<QString> reported = takeTurnError();
    if (!reported && ending.isEmpty() && (itemActor.replied() || !storesEveryAnswer())) {
        // A normal end: what the agent left running stays, as it would after
        // the CLI alone in a terminal.
        endTurn(true);
        co_return;
    }
    // Any other end is abnormal: everything the turn started ends.
    endTurn(false);
    if (!reported && ending.isEmpty()) {
        // Neither an answer nor an error: the turn says so rather than nothing.
        throw AgentRunnerError::agentExitedSilently(stderrText);
    }
    // An error result, or an agent that failed, fails the turn with how it
    // ended and what the agent said.
    auto clearing =
        forgetSessionIfGone(session, failureWords(reported, stderrText, {}), conversationId, itemActor);
    co_await std::move(clearing);
    if (!self)
        throw AgentRunnerError::processDied();
    throw AgentRunnerError::agentReportedError(failureWords(reported, stderrText, itemActor.messages()),
                                               ending);
}
