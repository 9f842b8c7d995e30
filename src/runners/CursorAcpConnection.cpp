/*
 * Takes one agent process through its start: the binary is checked, the JSON-RPC connection is
 * built and launched, and the handshake runs before start() completes. After that, calls go out
 * through request() and notify(), while what the agent sends comes in through handleMessage(). A
 * message with an id is answered there by respond(); one without is passed to the update handler
 * only if it belongs to the current session and no replay is under way. m_rpc is null until
 * start() has passed the executable check, so request() and notify() throw before then.
 */
#include "runners/CursorAcpConnection.h"

#include "runners/AgentCommand.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerJson.h"
#include "runners/JsonRpcConnection.h"
#include "support/Log.h"

#include <QSet>

using nlohmann::json;

namespace {

const QString kCategory = QStringLiteral("CursorAcp");

// The agent's updates that are neither stored nor worth a record.
const QSet<QString>& ignoredUpdateKinds() {
    static const QSet<QString> kinds{QLatin1String("available_commands_update"),
                                     QLatin1String("session_info_update"),
                                     QLatin1String("current_mode_update"), QLatin1String("plan")};
    return kinds;
}

} // namespace

CursorAcpConnection::CursorAcpConnection(QObject* parent) : QObject(parent) {
    Z_TRACE();
}

CursorAcpConnection::~CursorAcpConnection() = default;

// False before start() has built the connection and also after the JSON-RPC object is gone,
// because m_rpc is a QPointer.
bool CursorAcpConnection::isRunning() const {
    return m_rpc && m_rpc->isRunning();
}

QCoro::Task<> CursorAcpConnection::start(QString binaryPath, QString workingDirectory) {
    Z_TRACE();
    // The object can be deleted while an await is pending, so members are touched again only after
    // `self` has been checked.
    QPointer self(this);
    const QString path = binaryPath.trimmed();
    if (path.isEmpty()) {
        Z_LOG_ERROR(QLatin1String("no path recorded for cursor-agent"));
        throw AgentRunnerError::spawnFailed();
    }
    // The launch error alone would not tell the user what to fix.
    auto checking = AgentCommand::ensureExecutable(path, AgentType::cursor);
    co_await std::move(checking);
    if (!self)
        co_return;
    JsonRpcConnection* rpc = makeConnection(path, workingDirectory);
    // Stored before the launch is awaited, so that a close() arriving in the meantime reaches this
    // connection.
    m_rpc = rpc;
    co_await rpc->start();
    if (!self)
        co_return;
    co_await handshake();
}

JsonRpcConnection* CursorAcpConnection::makeConnection(const QString& path, const QString& workingDirectory) {
    // Not a coroutine: g++ 12 mishandles braced lists in coroutine frames.
    JsonRpcConnection::Options options;
    options.program = path;
    options.arguments = QStringList{QStringLiteral("acp")};
    options.workingDirectory = workingDirectory;
    options.logCategory = kCategory;
    options.taggedNotifications = true;
    options.mark = mark;
    // Owned by this object as its QObject parent; m_rpc only observes it.
    auto* rpc = new JsonRpcConnection(std::move(options), this);
    rpc->setMessageHandler([this](QString method, json params, std::optional<json> id, QByteArray line) {
        return handleMessage(std::move(method), std::move(params), std::move(id), std::move(line));
    });
    return rpc;
}

QCoro::Task<> CursorAcpConnection::handshake() {
    Z_TRACE();
    QPointer self(this);
    const json initialize = {{"protocolVersion", 1},
                             {"clientInfo", {{"name", "zorvan"}, {"title", "Zorvan"}, {"version", "0.1.0"}}},
                             {"clientCapabilities",
                              {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}},
                               {"terminal", false},
                               {"_meta", {{"parameterizedModelPicker", true}}}}}};
    // A failed initialize leaves start() with the exception, unlike a failed authenticate further
    // down, which is only logged.
    const json reply = co_await request(QLatin1String("initialize"), initialize);
    if (!self)
        co_return;
    // Only a method the agent offered may be asked for.
    const QStringList offered = authMethodIds(reply);
    if (!offered.contains(QStringLiteral("cursor_login"))) {
        if (!offered.isEmpty())
            Z_LOG_NOTICE(QLatin1String("cursor offers no cursor_login; authenticate skipped (") +
                         offered.join(QLatin1String(", ")) + QLatin1Char(')'));
        co_return;
    }
    std::exception_ptr failure;
    try {
        const json authenticate = {{"methodId", "cursor_login"}};
        co_await request(QLatin1String("authenticate"), authenticate);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        Z_LOG_ERROR(QLatin1String("cursor authenticate failed: ") + AgentRunnerError::logText(failure));
}

// Entries without a string id are skipped, and a missing list gives an empty result:
// [{"id":"cursor_login"},{"name":"x"}] yields just cursor_login.
QStringList CursorAcpConnection::authMethodIds(const json& initializeResult) {
    QStringList ids;
    if (const json* methods = AgentRunnerJson::objectArrayMember(initializeResult, "authMethods"))
        for (const json& method : *methods)
            if (auto id = AgentRunnerJson::string(method, "id"))
                ids << *id;
    return ids;
}

// An ordinary function that hands on the task of the JSON-RPC object. Without a connection it
// therefore throws at the call itself, not when the task is awaited.
QCoro::Task<json> CursorAcpConnection::request(QString method, json params) {
    if (!m_rpc)
        throw AgentRunnerError::notConnected();
    return m_rpc->request(std::move(method), std::move(params));
}

void CursorAcpConnection::notify(const QString& method, json params) {
    if (!m_rpc)
        throw AgentRunnerError::notConnected();
    m_rpc->notify(method, std::move(params));
}

void CursorAcpConnection::close(std::exception_ptr error) {
    Z_TRACE();
    if (m_rpc)
        m_rpc->close(std::move(error));
}

QCoro::Task<> CursorAcpConnection::handleMessage(QString method, json params, std::optional<json> id,
                                                 QByteArray line) {
    Z_TRACE_D(method);
    Z_LOG_DEBUG_CAT(kCategory, QString::fromUtf8(line));
    if (id) {
        respond(method, *id, params);
        co_return;
    }
    if (method != QLatin1String("session/update") || replaying || !m_updateHandler)
        co_return;
    // Points into `params`, which the coroutine frame owns, so it stays valid while the handler is
    // awaited.
    const json* update = AgentRunnerJson::objectMember(params, "update");
    if (!update)
        co_return;
    const std::optional<QString> kind = AgentRunnerJson::string(*update, "sessionUpdate");
    if (!kind || ignoredUpdateKinds().contains(*kind))
        co_return;
    // Both ids must be present and equal: with sessionId "s1", an update for "s2" or one without
    // an id is dropped, and so is an update that comes before a session is known.
    const std::optional<QString> updateSession = AgentRunnerJson::string(params, "sessionId");
    if (!updateSession || !sessionId || *sessionId != *updateSession)
        co_return;
    co_await m_updateHandler(*kind, *update, std::move(line));
}

// Builds one answer per request, carrying the id unchanged so that the agent can match it, with
// either `result` or `error`, never both.
void CursorAcpConnection::respond(const QString& method, const json& id, const json& params) {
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
        if (m_rpc)
            m_rpc->write(answer);
    } catch (...) {
        // the agent is gone; its end of output is handled by the reader
    }
}

// With kinds reject_once (id "r") and allow_once (id "a") in that order, the loop passes over the
// first and selects "a". With reject_once alone, the fallback selects "r".
json CursorAcpConnection::permissionOutcome(const json& params) {
    Z_TRACE_FREE();
    const json* options = AgentRunnerJson::objectArrayMember(params, "options");
    const json* chosen = nullptr;
    if (options) {
        for (const json& option : *options) {
            if (AgentRunnerJson::string(option, "kind")
                    .value_or(QString())
                    .startsWith(QLatin1String("allow"))) {
                chosen = &option;
                break;
            }
        }
        // front() on an empty array is undefined, hence the check; an empty list ends as
        // cancelled.
        if (!chosen && !options->empty())
            chosen = &options->front();
    }
    // The choice is not revised here: a chosen option that lacks a string optionId gives
    // cancelled, even if a later option has one.
    const std::optional<QString> optionId =
        chosen ? AgentRunnerJson::string(*chosen, "optionId") : std::nullopt;
    if (!optionId)
        return {{"outcome", {{"outcome", "cancelled"}}}};
    return {{"outcome", {{"outcome", "selected"}, {"optionId", optionId->toStdString()}}}};
}
