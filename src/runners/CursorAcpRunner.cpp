#include "runners/CursorAcpRunner.h"

#include "model/AgentType.h"
#include "runners/AgentRunnerJson.h"
#include "runners/JsonRpcLines.h"
#include "runners/StderrCollector.h"
#include "runners/TextLines.h"
#include "support/ChildProcess.h"
#include "support/Log.h"

#include <QPointer>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <utility>

using nlohmann::json;

namespace {

const QString kAcpCategory = QLatin1String("CursorAcp");

// The agent's updates that are neither stored nor worth a record.
const QSet<QString>& ignoredUpdateKinds() {
    static const QSet<QString> kinds{QLatin1String("available_commands_update"),
                                     QLatin1String("session_info_update"),
                                     QLatin1String("current_mode_update"), QLatin1String("plan")};
    return kinds;
}

using AgentRunnerJson::isArrayOfObjects;

// A member of an object, or null when it is absent (or the value no object).
const json& member(const json& object, const char* key) {
    static const json absent;
    const json* value = AgentRunnerJson::member(object, key);
    return value ? *value : absent;
}

json arrayOfObjects(const json& object, const char* key) {
    const json* value = AgentRunnerJson::objectArrayMember(object, key);
    return value ? *value : json::array();
}

QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QLatin1String("unknown error");
    }
}

} // namespace

// A request's suspended caller, resumed once with the reply's result or an error.
struct CursorAcpRunner::ReplyWaiter {
    std::coroutine_handle<> handle;
    std::optional<json> result;
    std::exception_ptr error;
    bool done = false;

    // The caller resumes from the event loop, never inside the line handling
    // (or the closing) that delivered the reply.
    void complete(QObject* context) {
        done = true;
        if (handle)
            QTimer::singleShot(0, context, [h = handle] { h.resume(); });
    }
    void succeed(json value, QObject* context) {
        if (done)
            return;
        result = std::move(value);
        complete(context);
    }
    void fail(std::exception_ptr failure, QObject* context) {
        if (done)
            return;
        error = std::move(failure);
        complete(context);
    }

    struct Awaiter {
        std::shared_ptr<ReplyWaiter> waiter;
        bool await_ready() const noexcept { return waiter->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        json await_resume() {
            if (waiter->error)
                std::rethrow_exception(waiter->error);
            return std::move(*waiter->result);
        }
    };
};

struct CursorAcpRunner::Connection {
    quint64 serial = 0; // ties the process's readers to this connection
    QProcess* process = nullptr;
    std::shared_ptr<StderrCollector> stderrCollector = std::make_shared<StderrCollector>();
    JsonRpcLines lines; // output not yet cut into lines
    bool outputEnded = false;
    bool draining = false;
    qint64 nextRequestId = 1;
    std::map<qint64, std::shared_ptr<ReplyWaiter>> pending;
    std::optional<QString> acpSessionId;
    bool isSessionLive = false;
    bool isReplaying = false;
    json configOptions = json::array();
    QString messageBuffer;
    QSet<QString> insertedToolCallIds;
};

CursorAcpRunner::CursorAcpRunner(AgentRunnerTranscriptFactory transcripts)
    : m_transcripts(std::move(transcripts)) {
    Z_TRACE();
}

CursorAcpRunner::~CursorAcpRunner() {
    // The agents are in process groups of their own: end the groups, not
    // only the leaders that QProcess would kill.
    for (auto& [id, connection] : m_connections) {
        QProcess* process = connection->process;
        process->disconnect();
        if (process->state() != QProcess::NotRunning) {
            ChildProcess::terminateGroup(*process, 0);
            process->kill();
            process->waitForFinished(2000);
        }
    }
}

AgentRunnerTranscript& CursorAcpRunner::itemActor() {
    Z_TRACE();
    if (!m_itemActor)
        m_itemActor = m_transcripts();
    return *m_itemActor;
}

CursorAcpRunner::Connection* CursorAcpRunner::connection(const PersistentIdentifier& conversationId) const {
    auto it = m_connections.find(conversationId);
    return it == m_connections.end() ? nullptr : it->second.get();
}

CursorAcpRunner::Connection* CursorAcpRunner::connection(const PersistentIdentifier& conversationId,
                                                         quint64 serial) const {
    Connection* c = connection(conversationId);
    return c && c->serial == serial ? c : nullptr;
}

// ---------------------------------------------------------------------------
// Connection layer

QCoro::Task<> CursorAcpRunner::ensureConnection(PersistentIdentifier conversationId, QString binaryPath,
                                                QString workingDirectory,
                                                std::optional<QString> resumedSessionId) {
    Z_TRACE();
    QPointer self(this);
    Connection* existing = connection(conversationId);
    if (existing && existing->process->state() == QProcess::Running)
        co_return;
    const std::optional<QString> resume =
        existing && existing->acpSessionId ? existing->acpSessionId : resumedSessionId;
    if (existing)
        close(conversationId, AgentRunnerError::processDied());
    co_await spawn(conversationId, binaryPath, workingDirectory);
    if (!self)
        co_return;
    if (Connection* fresh = connection(conversationId))
        fresh->acpSessionId = resume;
    co_await initializeHandshake(conversationId);
}

QCoro::Task<> CursorAcpRunner::spawn(PersistentIdentifier conversationId, QString binaryPath,
                                     QString workingDirectory) {
    Z_TRACE();
    QPointer self(this);
    const QString path = binaryPath.trimmed();
    if (path.isEmpty()) {
        Z_LOG_ERROR(QLatin1String("no path recorded for cursor-agent"));
        throw AgentRunnerError::spawnFailed();
    }
    auto* process = new QProcess(this);
    ChildProcess::prepare(*process);
    process->setProgram(path);
    process->setArguments({QLatin1String("acp")});
    process->setWorkingDirectory(workingDirectory);

    // The entry and its readers exist before the launch, so nothing the
    // process writes early is missed.
    auto fresh = std::make_shared<Connection>();
    fresh->serial = m_nextSerial++;
    fresh->process = process;
    m_connections[conversationId] = fresh;
    startReader(conversationId);
    startStderrReader(conversationId);

    const bool started = co_await ChildProcess::start(*process);
    if (!self)
        co_return;
    if (!started) {
        Z_LOG_ERROR(QLatin1String("failed to spawn: ") + process->errorString());
        if (connection(conversationId, fresh->serial))
            m_connections.erase(conversationId);
        process->disconnect();
        process->deleteLater();
        throw AgentRunnerError::spawnFailed();
    }
}

void CursorAcpRunner::startReader(const PersistentIdentifier& conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c)
        return;
    const quint64 serial = c->serial;
    connect(c->process, &QProcess::readyReadStandardOutput, this,
            [this, conversationId, serial] { feed(conversationId, serial); });
    // QProcess reads what is left in its pipes before it reports the end.
    connect(c->process, &QProcess::finished, this, [this, conversationId, serial] {
        if (Connection* own = connection(conversationId, serial)) {
            own->outputEnded = true;
            feed(conversationId, serial);
        }
    });
}

void CursorAcpRunner::startStderrReader(const PersistentIdentifier& conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c)
        return;
    QProcess* process = c->process;
    std::shared_ptr<StderrCollector> collector = c->stderrCollector;
    // Needs nothing of the runner: the collector and the process are its own.
    connect(process, &QProcess::readyReadStandardError, process, [process, collector] {
        const QByteArray chunk = process->readAllStandardError();
        if (chunk.isEmpty())
            return;
        collector->append(chunk);
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder.decode(chunk);
        if (decoder.hasError())
            return;
        for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            Z_LOG_ERROR(QLatin1String("CursorAcp[stderr]: ") + piece);
    });
}

void CursorAcpRunner::feed(const PersistentIdentifier& conversationId, quint64 serial) {
    Z_TRACE();
    Connection* c = connection(conversationId, serial);
    if (!c)
        return; // a reader of a closed connection
    c->lines.append(c->process->readAllStandardOutput());
    if (!c->draining) {
        c->draining = true;
        drainLines(conversationId, serial);
    }
}

// Handles the connection's complete lines one after the other, each to its
// end before the next, then its end of output once every line is handled.
QCoro::Task<> CursorAcpRunner::drainLines(PersistentIdentifier conversationId, quint64 serial) {
    Z_TRACE();
    QPointer self(this);
    co_await ChildProcess::NextEventLoopTurn{}; // leave the process's signal first
    while (self) {
        Connection* c = connection(conversationId, serial);
        if (!c)
            co_return;
        std::optional<QByteArray> line = c->lines.takeLine();
        if (!line) {
            c->draining = false;
            if (c->outputEnded)
                handleDisconnect(conversationId);
            co_return;
        }
        try {
            co_await handleLine(std::move(*line), conversationId);
        } catch (...) {
            Z_LOG_ERROR(QLatin1String("CursorAcp line handling failed: ") +
                        describe(std::current_exception()));
        }
    }
}

QCoro::Task<> CursorAcpRunner::handleLine(QByteArray line, PersistentIdentifier conversationId) {
    Z_TRACE();
    const std::optional<json> parsed = JsonRpcLines::parseObject(line);
    if (!parsed)
        co_return;
    const json& message = *parsed;
    Z_LOG_DEBUG_CAT(kAcpCategory, QString::fromUtf8(AgentRunnerJson::encode(message).value_or(QByteArray())));

    const json* id = AgentRunnerJson::member(message, "id");
    const std::optional<qint64> replyId = id ? AgentRunnerJson::integer(*id) : std::nullopt;
    if (replyId && !message.contains("method")) {
        Connection* c = connection(conversationId);
        if (!c)
            co_return;
        auto it = c->pending.find(*replyId);
        if (it == c->pending.end())
            co_return;
        std::shared_ptr<ReplyWaiter> waiter = std::move(it->second);
        c->pending.erase(it);
        const json& error = member(message, "error");
        if (error.is_object()) {
            const QString text = AgentRunnerJson::string(error, "message").value_or(QLatin1String("unknown"));
            waiter->fail(std::make_exception_ptr(AgentRunnerError::rpc(text)), this);
        } else {
            const json& result = member(message, "result");
            waiter->succeed(result.is_object() ? result : json::object(), this);
        }
        co_return;
    }

    const std::optional<QString> method = AgentRunnerJson::string(message, "method");
    if (!method)
        co_return;
    const json& params = member(message, "params");
    const json paramsObject = params.is_object() ? params : json::object();
    if (id) {
        respond(*method, *id, paramsObject, conversationId);
        co_return;
    }
    if (*method == QLatin1String("session/update"))
        co_await intakeUpdate(paramsObject, std::move(line), conversationId);
}

void CursorAcpRunner::respond(const QString& method, const json& id, const json& params,
                              const PersistentIdentifier& conversationId) {
    Z_TRACE();
    Z_LOG_DEBUG(QLatin1String("CursorAcp request ") + method);
    json answer = {{"jsonrpc", "2.0"}, {"id", id}};
    // What the client does not do is answered as such: an empty success
    // would tell the agent that a file was read or written.
    const json methodNotFound = {{"code", -32601}, {"message", "Method not found"}};
    if (method == QLatin1String("session/request_permission")) {
        answer["result"] = permissionOutcome(params);
    } else if (method == QLatin1String("fs/read_text_file") ||
               method == QLatin1String("fs/write_text_file")) {
        answer["error"] = methodNotFound; // the handshake said so
    } else {
        Z_LOG_ERROR(QLatin1String("CursorAcp unhandled request ") + method);
        answer["error"] = methodNotFound;
    }
    try {
        writeJSON(answer, conversationId);
    } catch (...) {
        // the agent is gone; its end of output is handled by the reader
    }
}

void CursorAcpRunner::handleDisconnect(const PersistentIdentifier& conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c)
        return;
    const QString stderrText = c->stderrCollector->drain();
    if (stderrText.isEmpty())
        close(conversationId, AgentRunnerError::processDied());
    else
        close(conversationId, AgentRunnerError::agentExitedSilently(stderrText));
}

void CursorAcpRunner::close(const PersistentIdentifier& conversationId, const AgentRunnerError& error) {
    Z_TRACE();
    auto it = m_connections.find(conversationId);
    if (it == m_connections.end())
        return;
    std::shared_ptr<Connection> c = std::move(it->second);
    m_connections.erase(it);

    QProcess* process = c->process;
    process->disconnect(); // both readers stop here
    if (process->state() != QProcess::NotRunning) {
        ChildProcess::terminateGroup(*process);
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
    } else {
        process->deleteLater();
    }
    const std::exception_ptr failure = std::make_exception_ptr(error);
    for (auto& [requestId, waiter] : c->pending)
        waiter->fail(failure, this);
    c->pending.clear();
}

void CursorAcpRunner::writeJSON(const json& message, const PersistentIdentifier& conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c)
        throw AgentRunnerError::notConnected();
    // A pipe whose reader has exited does not fail the write by itself: a
    // process that is no longer running counts as no connection.
    if (!JsonRpcLines::write(*c->process, message))
        throw AgentRunnerError::notConnected();
}

QCoro::Task<json> CursorAcpRunner::request(QString method, json params, PersistentIdentifier conversationId) {
    Z_TRACE_D(method);
    Connection* c = connection(conversationId);
    if (!c)
        throw AgentRunnerError::notConnected();
    const qint64 id = c->nextRequestId++;
    writeJSON(
        {{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}},
        conversationId);
    auto waiter = std::make_shared<ReplyWaiter>();
    c->pending[id] = waiter;
    co_return co_await ReplyWaiter::Awaiter{waiter};
}

void CursorAcpRunner::notify(const QString& method, const json& params,
                             const PersistentIdentifier& conversationId) {
    Z_TRACE_D(method);
    writeJSON({{"jsonrpc", "2.0"}, {"method", method.toStdString()}, {"params", params}}, conversationId);
}

QCoro::Task<> CursorAcpRunner::initializeHandshake(PersistentIdentifier conversationId) {
    Z_TRACE();
    QPointer self(this);
    const json initialize = {{"protocolVersion", 1},
                             {"clientInfo", {{"name", "zorvan"}, {"title", "Zorvan"}, {"version", "0.1.0"}}},
                             {"clientCapabilities",
                              {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                               {"terminal", false},
                               {"_meta", {{"parameterizedModelPicker", true}}}}}};
    co_await request(QLatin1String("initialize"), initialize, conversationId);
    if (!self)
        co_return;
    std::exception_ptr failure;
    try {
        const json authenticate = {{"methodId", "cursor_login"}};
        co_await request(QLatin1String("authenticate"), authenticate, conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Z_LOG_ERROR(QLatin1String("cursor authenticate failed: ") + describe(failure));
}

// ---------------------------------------------------------------------------
// Sessions and model selection

QCoro::Task<QString> CursorAcpRunner::ensureSession(PersistentIdentifier conversationId, QString cwd) {
    Z_TRACE();
    QPointer self(this);
    Connection* c = connection(conversationId);
    if (!c)
        throw AgentRunnerError::notConnected();
    // A copy: QCoro's return_value moves from any lvalue it is given.
    if (c->isSessionLive && c->acpSessionId)
        co_return QString(*c->acpSessionId);
    const std::optional<QString> existing = c->acpSessionId;
    const QString sessionId = co_await loadOrCreateSession(existing, cwd, conversationId);
    if (!self)
        throw AgentRunnerError::notConnected();
    if (Connection* now = connection(conversationId)) {
        now->acpSessionId = sessionId;
        now->isSessionLive = true;
    }
    if (existing && *existing == sessionId)
        co_return sessionId;
    // A conversation store actor made for this one call.
    const std::unique_ptr<AgentRunnerTranscript> conversations = m_transcripts();
    co_await conversations->updateResumedSessionId(conversationId, sessionId);
    co_return sessionId;
}

QCoro::Task<QString> CursorAcpRunner::loadOrCreateSession(std::optional<QString> existing, QString cwd,
                                                          PersistentIdentifier conversationId) {
    Z_TRACE();
    QPointer self(this);
    const json base = {{"cwd", cwd.toStdString()}, {"mcpServers", json::array()}};
    if (existing) {
        if (Connection* c = connection(conversationId))
            c->isReplaying = true; // set before the request is written: its replay is dropped
        json params = base;
        params["sessionId"] = existing->toStdString();
        std::exception_ptr failure;
        json result;
        try {
            result = co_await request(QLatin1String("session/load"), params, conversationId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            throw AgentRunnerError::notConnected();
        if (Connection* c = connection(conversationId))
            c->isReplaying = false;
        if (!failure) {
            storeConfigOptions(result, conversationId);
            co_return *existing;
        }
        Z_LOG_ERROR(QLatin1String("session/load failed (") + describe(failure) +
                    QLatin1String("), starting fresh"));
    }
    const json result = co_await request(QLatin1String("session/new"), base, conversationId);
    if (!self)
        throw AgentRunnerError::notConnected();
    const std::optional<QString> sessionId = AgentRunnerJson::string(result, "sessionId");
    if (!sessionId)
        throw AgentRunnerError::rpc(QLatin1String("session/new: missing sessionId"));
    storeConfigOptions(result, conversationId);
    co_return *sessionId;
}

void CursorAcpRunner::storeConfigOptions(const json& result, const PersistentIdentifier& conversationId) {
    Z_TRACE();
    if (Connection* c = connection(conversationId))
        c->configOptions = arrayOfObjects(result, "configOptions");
}

QCoro::Task<> CursorAcpRunner::applyModelSelection(QString sessionId, PersistentIdentifier conversationId,
                                                   QString model, std::optional<QString> effort) {
    Z_TRACE();
    QPointer self(this);
    const QString base = baseModelId(model);
    if (base.isEmpty())
        co_return;
    std::exception_ptr failure;
    json result;
    const json selectModel = {
        {"sessionId", sessionId.toStdString()}, {"configId", "model"}, {"value", base.toStdString()}};
    try {
        result = co_await request(QLatin1String("session/set_config_option"), selectModel, conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Z_LOG_ERROR(QLatin1String("could not select cursor model ") + base + QLatin1String(": ") +
                    describe(failure));
        co_return;
    }
    Connection* c = connection(conversationId);
    if (!c)
        co_return;
    if (isArrayOfObjects(member(result, "configOptions")))
        c->configOptions = result["configOptions"];
    if (!effort)
        co_return;
    const json option = effortOption(c->configOptions);
    const std::optional<QString> optionId = AgentRunnerJson::string(option, "id");
    if (!optionId)
        co_return;
    const std::optional<QString> value = matchOptionValue(option, *effort);
    if (!value)
        co_return;
    const json selectEffort = {{"sessionId", sessionId.toStdString()},
                               {"configId", optionId->toStdString()},
                               {"value", value->toStdString()}};
    try {
        co_await request(QLatin1String("session/set_config_option"), selectEffort, conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Z_LOG_ERROR(QLatin1String("could not select cursor effort ") + *effort + QLatin1String(": ") +
                    describe(failure));
}

QString CursorAcpRunner::baseModelId(const QString& slug) {
    Z_TRACE();
    const QString trimmed = TextLines::trimBlanks(slug);
    const qsizetype bracket = trimmed.indexOf(QLatin1Char('['));
    return bracket < 0 ? trimmed : trimmed.left(bracket);
}

json CursorAcpRunner::effortOption(const json& configOptions) {
    Z_TRACE();
    if (!isArrayOfObjects(configOptions))
        return nullptr;
    for (const json& option : configOptions) {
        const QString id = AgentRunnerJson::string(option, "id").value_or(QString());
        if (id == QLatin1String("effort") || id == QLatin1String("reasoning"))
            return option;
    }
    return nullptr;
}

std::optional<QString> CursorAcpRunner::matchOptionValue(const json& option, const QString& requested) {
    Z_TRACE();
    QStringList candidates{requested.toLower()};
    if (candidates.first() == QLatin1String("xhigh"))
        candidates << QLatin1String("extra-high");
    const json entries = arrayOfObjects(option, "options");
    for (const QString& candidate : candidates) {
        for (const json& entry : entries) {
            const QString value = AgentRunnerJson::string(entry, "value").value_or(QString());
            const QString name = AgentRunnerJson::string(entry, "name").value_or(QString());
            if (value.toLower() != candidate && name.toLower() != candidate)
                continue;
            if (auto exact = AgentRunnerJson::string(entry, "value"))
                return exact;
            break; // the first match without a value: try the next candidate
        }
    }
    return std::nullopt;
}

json CursorAcpRunner::permissionOutcome(const json& params) {
    Z_TRACE();
    const json options = arrayOfObjects(params, "options");
    const json* chosen = nullptr;
    for (const json& option : options) {
        if (AgentRunnerJson::string(option, "kind").value_or(QString()).startsWith(QLatin1String("allow"))) {
            chosen = &option;
            break;
        }
    }
    if (!chosen && !options.empty())
        chosen = &options.front();
    const std::optional<QString> optionId =
        chosen ? AgentRunnerJson::string(*chosen, "optionId") : std::nullopt;
    if (!optionId)
        return {{"outcome", {{"outcome", "cancelled"}}}};
    return {{"outcome", {{"outcome", "selected"}, {"optionId", optionId->toStdString()}}}};
}

// ---------------------------------------------------------------------------
// The prompt turn

QCoro::Task<> CursorAcpRunner::send(AgentRunRequest runRequest) {
    Z_TRACE();
    Z_LOG_DEBUG(QLatin1String("CursorAcpRunner.send conv=") + runRequest.conversationId.toText() +
                QLatin1String(" model=") + runRequest.model);
    QPointer self(this);
    const PersistentIdentifier conversationId = runRequest.conversationId;
    const QString workingDirectory = runRequest.workingDirectory;

    co_await ensureConnection(conversationId, runRequest.binaryPath, workingDirectory,
                              runRequest.resumedSessionId);
    if (!self)
        throw AgentRunnerError::notConnected(); // the runner is gone
    if (Connection* c = connection(conversationId))
        c->messageBuffer.clear();
    co_await itemActor().appendUserPrompt(conversationId, runRequest.prompt, AgentType::cursor);
    if (!self)
        throw AgentRunnerError::notConnected();
    const QString sessionId = co_await ensureSession(conversationId, workingDirectory);
    if (!self)
        throw AgentRunnerError::notConnected();
    co_await applyModelSelection(sessionId, conversationId, runRequest.model, runRequest.effort);
    if (!self)
        throw AgentRunnerError::notConnected();

    auto turnIt = m_connections.find(conversationId);
    const std::shared_ptr<Connection> turn = turnIt == m_connections.end() ? nullptr : turnIt->second;
    json result;
    std::exception_ptr failure;
    const json prompt = {
        {"sessionId", sessionId.toStdString()},
        {"prompt", json::array({{{"type", "text"}, {"text", runRequest.prompt.toStdString()}}})}};
    try {
        result = co_await request(QLatin1String("session/prompt"), prompt, conversationId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw AgentRunnerError::notConnected();
    if (failure) {
        // The text the agent wrote before the turn failed is kept, ahead of
        // the failure item, also when the process is gone with its connection.
        if (turn && !turn->messageBuffer.trimmed().isEmpty())
            co_await storeAgentText(conversationId, std::exchange(turn->messageBuffer, QString()),
                                    runRequest.model);
        std::rethrow_exception(failure);
    }
    co_await flushMessageBuffer(conversationId, runRequest.model);
    if (!self)
        throw AgentRunnerError::notConnected();

    const QString stopReason =
        AgentRunnerJson::string(result, "stopReason").value_or(QLatin1String("end_turn"));
    if (stopReason == QLatin1String("end_turn") || stopReason == QLatin1String("max_tokens") ||
        stopReason == QLatin1String("max_turn_requests"))
        co_return;
    if (stopReason == QLatin1String("cancelled") || stopReason == QLatin1String("refusal")) {
        Z_LOG_NOTICE(QLatin1String("cursor turn ended: ") + stopReason);
        co_return;
    }
    throw AgentRunnerError::rpc(QLatin1String("session/prompt: ") + stopReason);
}

QCoro::Task<> CursorAcpRunner::cancel(PersistentIdentifier conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c || !c->acpSessionId)
        co_return;
    const json params = {{"sessionId", c->acpSessionId->toStdString()}};
    try {
        notify(QLatin1String("session/cancel"), params, conversationId);
    } catch (const std::exception& e) {
        Z_LOG_ERROR(QLatin1String("session/cancel failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> CursorAcpRunner::intakeUpdate(json params, QByteArray lineData,
                                            PersistentIdentifier conversationId) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c || c->isReplaying)
        co_return;
    const json& update = member(params, "update");
    if (!update.is_object())
        co_return;
    const std::optional<QString> kind = AgentRunnerJson::string(update, "sessionUpdate");
    if (!kind || ignoredUpdateKinds().contains(*kind))
        co_return;
    const std::optional<QString> sessionId = AgentRunnerJson::string(params, "sessionId");
    if (!sessionId || !c->acpSessionId || *c->acpSessionId != *sessionId)
        co_return;
    co_await ingest(*kind, update, std::move(lineData), conversationId);
}

QCoro::Task<> CursorAcpRunner::ingest(QString kind, json update, QByteArray lineData,
                                      PersistentIdentifier conversationId) {
    Z_TRACE();
    if (kind == QLatin1String("agent_message_chunk")) {
        const std::optional<QString> text = contentText(member(update, "content"));
        if (!text)
            co_return;
        // The agent's own transport hiccup, not something it said.
        if (text->trimmed() == QLatin1String("Error: RetriableError: WritableIterable is closed"))
            co_return;
        if (Connection* c = connection(conversationId))
            c->messageBuffer += *text;
    } else if (kind == QLatin1String("agent_thought_chunk")) {
        co_return;
    } else if (kind == QLatin1String("tool_call") || kind == QLatin1String("tool_call_update")) {
        co_await ingestToolCall(std::move(update), std::move(lineData), conversationId);
    } else {
        Z_LOG_DEBUG(QLatin1String("CursorAcp unhandled update ") + kind);
    }
}

QCoro::Task<> CursorAcpRunner::ingestToolCall(json update, QByteArray lineData,
                                              PersistentIdentifier conversationId) {
    Z_TRACE();
    QPointer self(this);
    const std::optional<QString> toolCallId = AgentRunnerJson::string(update, "toolCallId");
    if (!toolCallId)
        co_return;
    const QString statusText = AgentRunnerJson::string(update, "status").value_or(QString());
    ToolInvocationStatus status = ToolInvocationStatus::running;
    if (statusText == QLatin1String("failed"))
        status = ToolInvocationStatus::failed;
    else if (statusText == QLatin1String("completed"))
        status = ToolInvocationStatus::completed;
    const bool terminal = status != ToolInvocationStatus::running;
    const std::optional<QString> output = toolOutputText(member(update, "content"));

    Connection* c = connection(conversationId);
    const bool known = c && c->insertedToolCallIds.contains(*toolCallId);
    if (!known) {
        co_await flushMessageBuffer(conversationId, std::nullopt);
        if (!self)
            co_return;
        const QString name =
            AgentRunnerJson::string(update, "title")
                .value_or(AgentRunnerJson::string(update, "kind").value_or(QLatin1String("tool")));
        std::optional<QByteArray> input;
        if (const json& rawInput = member(update, "rawInput"); rawInput.is_object())
            input = AgentRunnerJson::encode(rawInput);
        try {
            co_await itemActor().appendToolInvocation(conversationId, lineData, name, name, *toolCallId,
                                                      input, output, status);
        } catch (...) {
            // a store error drops this update only
        }
        if (!self)
            co_return;
        if (Connection* now = connection(conversationId))
            now->insertedToolCallIds.insert(*toolCallId);
        co_return;
    }
    if (!terminal)
        co_return;
    try {
        co_await itemActor().completeToolInvocation(conversationId, *toolCallId, output,
                                                    status == ToolInvocationStatus::failed);
    } catch (...) {
        // a store error drops this update only
    }
}

QCoro::Task<> CursorAcpRunner::flushMessageBuffer(PersistentIdentifier conversationId,
                                                  std::optional<QString> model) {
    Z_TRACE();
    Connection* c = connection(conversationId);
    if (!c || c->messageBuffer.trimmed().isEmpty())
        co_return; // blank text waits for more of the turn
    co_await storeAgentText(conversationId, std::exchange(c->messageBuffer, QString()), std::move(model));
}

QCoro::Task<> CursorAcpRunner::storeAgentText(PersistentIdentifier conversationId, QString text,
                                              std::optional<QString> model) {
    Z_TRACE();
    const QByteArray rawJSON =
        AgentRunnerJson::encode(json{{"text", text.toStdString()}}).value_or(QByteArray());
    try {
        co_await itemActor().appendAgentMessage(conversationId, rawJSON, text, model, std::nullopt);
    } catch (...) {
        // a store error loses this text only
    }
}

std::optional<QString> CursorAcpRunner::contentText(const json& value) {
    Z_TRACE();
    if (value.is_object())
        return AgentRunnerJson::string(value, "text");
    if (!isArrayOfObjects(value))
        return std::nullopt;
    std::optional<QString> joined;
    for (const json& block : value) {
        if (auto text = AgentRunnerJson::string(block, "text"))
            joined = joined.value_or(QString()) + *text;
    }
    return joined;
}

std::optional<QString> CursorAcpRunner::toolOutputText(const json& value) {
    Z_TRACE();
    if (!isArrayOfObjects(value))
        return contentText(value);
    QStringList pieces;
    for (const json& element : value) {
        const QString type = AgentRunnerJson::string(element, "type").value_or(QString());
        if (type == QLatin1String("diff")) {
            const QString path = AgentRunnerJson::string(element, "path").value_or(QString());
            const QString newText = AgentRunnerJson::string(element, "newText").value_or(QString());
            pieces << (path.isEmpty() ? newText : path + QLatin1Char('\n') + newText);
        } else if (type == QLatin1String("content")) {
            if (auto text = contentText(member(element, "content")))
                pieces << *text;
        } else if (auto text = AgentRunnerJson::string(element, "text")) {
            pieces << *text;
        }
    }
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(QLatin1Char('\n'));
}
