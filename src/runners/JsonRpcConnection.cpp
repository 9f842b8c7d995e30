#include "runners/JsonRpcConnection.h"

#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerJson.h"
#include "support/ChildProcess.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QProcess>
#include <QStringDecoder>

using nlohmann::json;

JsonRpcConnection::JsonRpcConnection(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_nextRequestId(m_options.firstRequestId) {
    Z_TRACE();
}

JsonRpcConnection::~JsonRpcConnection() {
    // A request still waiting for its answer fails (from the event loop), so
    // that its coroutine ends rather than waits on a connection that is gone.
    failPending(std::make_exception_ptr(AgentRunnerError::notConnected()));
    if (m_process) {
        m_process->disconnect(this);
        // The group may hold what the agent started; QProcess would end
        // only its leader.
        if (m_process->state() != QProcess::NotRunning) {
            ChildProcess::terminateGroup(m_groupId, 0);
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
}

void JsonRpcConnection::setMessageHandler(MessageHandler handler) {
    m_messageHandler = std::move(handler);
}

void JsonRpcConnection::setDisconnectHandler(std::function<void(std::exception_ptr)> handler) {
    m_disconnectHandler = std::move(handler);
}

bool JsonRpcConnection::isRunning() const {
    return !m_closed && m_process && m_process->state() == QProcess::Running;
}

QCoro::Task<> JsonRpcConnection::start() {
    Z_TRACE_D(m_options.program);
    QPointer self(this);
    auto* process = new QProcess(this);
    ChildProcess::prepare(*process, ChildProcess::AtExit::endGroup, m_options.orphans);
    process->setProgram(m_options.program);
    process->setArguments(m_options.arguments);
    // An agent started in a project finds no program there through PATH.
    QProcessEnvironment environment =
        m_options.environment ? *m_options.environment : LoginShell::cleanEnvironment();
    if (const qsizetype equals = m_options.mark.indexOf('='); equals > 0)
        environment.insert(QString::fromLatin1(m_options.mark.first(equals)),
                           QString::fromLatin1(m_options.mark.sliced(equals + 1)));
    process->setProcessEnvironment(environment);
    // Where none is given (the Codex server), one no call writes.
    process->setWorkingDirectory(m_options.workingDirectory.isEmpty() ? LoginShell::startFolder()
                                                                      : m_options.workingDirectory);
    m_process = process;
    // Connected before the launch, so nothing the process writes early is missed.
    connect(process, &QProcess::readyReadStandardOutput, this, &JsonRpcConnection::readStandardOutput);
    connect(process, &QProcess::readyReadStandardError, this, &JsonRpcConnection::readStandardError);
    // QProcess reads what is left in its pipes before it reports the end.
    connect(process, &QProcess::finished, this, [this] {
        m_outputEnded = true;
        readStandardOutput();
    });

    const bool started = co_await ChildProcess::start(*process);
    if (!self)
        co_return;
    if (!started) {
        Z_LOG_ERROR_CAT(m_options.logCategory, QStringLiteral("failed to spawn: ") + process->errorString());
        process->disconnect(this);
        m_closed = true;
        throw AgentRunnerError::spawnFailed();
    }
    m_groupId = pid_t(process->processId());
    m_member = ProcessTree::member(m_groupId);
}

std::optional<ProcessTree::Member> JsonRpcConnection::member() const {
    return isRunning() ? m_member : std::nullopt;
}

void JsonRpcConnection::write(const json& message) {
    Z_TRACE();
    // A pipe whose reader has exited does not fail the write by itself: a
    // process that is no longer running counts as no connection.
    if (!isRunning() || !JsonRpcLines::write(*m_process, message))
        throw AgentRunnerError::notConnected();
}

json JsonRpcConnection::requestMessage(qint64 id, const QString& method, json params) {
    // Not in the coroutine: g++ 12 mishandles braced lists in coroutine frames.
    return json{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}};
}

QCoro::Task<json> JsonRpcConnection::request(QString method, json params) {
    Z_TRACE_D(method);
    const qint64 id = m_nextRequestId++;
    Awaiters::OneShot<json> waiter;
    if (m_outputEnded && !m_closed) {
        // The process has just ended and its end is still being handled:
        // the request fails with what the process said, not "notConnected".
        m_pending.emplace(id, waiter);
        co_return co_await waiter;
    }
    write(requestMessage(id, method, std::move(params)));
    m_pending.emplace(id, waiter);
    co_return co_await waiter;
}

void JsonRpcConnection::notify(const QString& method, json params) {
    Z_TRACE_D(method);
    json message{{"method", method.toStdString()}, {"params", std::move(params)}};
    if (m_options.taggedNotifications)
        message["jsonrpc"] = "2.0";
    write(message);
}

void JsonRpcConnection::readStandardOutput() {
    if (m_closed || !m_process)
        return;
    m_lines.append(m_process->readAllStandardOutput());
    if (!m_draining) {
        m_draining = true;
        drainLines();
    }
}

void JsonRpcConnection::readStandardError() {
    if (!m_process)
        return;
    const QByteArray chunk = m_process->readAllStandardError();
    if (chunk.isEmpty())
        return;
    m_stderr->append(chunk);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(chunk);
    if (decoder.hasError())
        return;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Z_LOG_ERROR_CAT(m_options.logCategory, m_options.logCategory + QStringLiteral("[stderr]: ") + piece);
}

// Handles the complete lines one after the other, each to its end before the
// next, then the end of output once every line is handled.
QCoro::Task<> JsonRpcConnection::drainLines() {
    Z_TRACE();
    QPointer self(this);
    co_await Awaiters::NextEventLoopTurn{}; // leave the process's signal first
    while (self && !m_closed) {
        std::optional<QByteArray> line = m_lines.takeLine();
        if (!line)
            break;
        try {
            co_await handleLine(std::move(*line));
        } catch (const std::exception& error) {
            Z_LOG_ERROR_CAT(m_options.logCategory,
                            QStringLiteral("line handling failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            Z_LOG_ERROR_CAT(m_options.logCategory, QStringLiteral("line handling failed"));
        }
    }
    if (!self)
        co_return;
    m_draining = false;
    if (m_outputEnded && !m_closed)
        handleDisconnect();
}

QCoro::Task<> JsonRpcConnection::handleLine(QByteArray line) {
    Z_TRACE();
    const std::optional<json> parsed = JsonRpcLines::parseObject(line);
    if (!parsed)
        co_return;
    const json& message = *parsed;

    const json* id = AgentRunnerJson::member(message, "id");
    const std::optional<qint64> replyId = id ? AgentRunnerJson::integer(*id) : std::nullopt;
    if (replyId && !message.contains("method")) {
        Z_LOG_DEBUG_CAT(m_options.logCategory,
                        QString::fromUtf8(AgentRunnerJson::encode(message).value_or(QByteArray())));
        auto it = m_pending.find(*replyId);
        if (it == m_pending.end())
            co_return;
        Awaiters::OneShot<json> waiter = it->second;
        m_pending.erase(it);
        const json* error = AgentRunnerJson::objectMember(message, "error");
        if (error) {
            waiter.fail(AgentRunnerError::rpc(
                AgentRunnerJson::string(*error, "message").value_or(QStringLiteral("unknown"))));
            co_return;
        }
        const json* result = AgentRunnerJson::objectMember(message, "result");
        waiter.resolve(result ? *result : json::object());
        co_return;
    }

    const std::optional<QString> method = AgentRunnerJson::string(message, "method");
    if (!method)
        co_return;
    const json* params = AgentRunnerJson::objectMember(message, "params");
    std::optional<json> requestId;
    if (id)
        requestId = *id;
    // Named, not a temporary of the co_await: g++ 12 destroys those twice.
    json paramsObject = params ? *params : json::object();
    if (m_messageHandler) {
        QCoro::Task<> handled =
            m_messageHandler(*method, std::move(paramsObject), std::move(requestId), line);
        co_await std::move(handled);
    }
}

std::exception_ptr JsonRpcConnection::disconnectError() {
    const QString text = m_stderr->drain();
    QString ending;
    if (m_process && m_process->state() == QProcess::NotRunning) {
        const bool bySignal = m_process->exitStatus() == QProcess::CrashExit;
        // A shell that runs the program says its death by signal N as 128 + N.
        if (bySignal || m_process->exitCode() != 0)
            ending =
                QStringLiteral("The agent ") + (bySignal || !m_options.shellStatus
                                                    ? ChildProcess::endText(m_process->exitCode(), bySignal)
                                                    : ChildProcess::shellStatusText(m_process->exitCode()));
    }
    if (text.trimmed().isEmpty())
        return std::make_exception_ptr(AgentRunnerError::processDied(ending));
    return std::make_exception_ptr(AgentRunnerError::agentExitedSilently(text, ending));
}

void JsonRpcConnection::failPending(const std::exception_ptr& error) {
    auto pending = std::exchange(m_pending, {});
    for (auto& [id, waiter] : pending)
        waiter.fail(error);
}

void JsonRpcConnection::handleDisconnect() {
    Z_TRACE();
    if (m_closed)
        return;
    m_closed = true;
    const std::exception_ptr error = disconnectError();
    failPending(error);
    endGroup();
    if (m_disconnectHandler)
        m_disconnectHandler(error);
}

void JsonRpcConnection::close(std::exception_ptr error) {
    Z_TRACE();
    if (m_closed && m_pending.empty())
        return;
    m_closed = true;
    failPending(error);
    endGroup();
}

void JsonRpcConnection::endGroup() {
    if (!m_process)
        return;
    m_process->disconnect(this); // nothing more is read
    // What the agent left running in its group ends with it.
    ChildProcess::terminateGroup(m_groupId);
}
