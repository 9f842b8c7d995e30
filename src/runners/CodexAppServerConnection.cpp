#include "runners/CodexAppServerConnection.h"

#include "runners/AgentCommand.h"
#include "runners/AgentRunnerError.h"
#include "runners/JsonRpcLines.h"
#include "support/ChildProcess.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"
#include "support/LoginShell.h"

#include <QProcess>
#include <QStringDecoder>

using nlohmann::json;

namespace {
const QString kCategory = QStringLiteral("CodexAppServer");
} // namespace

// One spawned process with the output received from it and not yet handled.
struct CodexAppServerConnection::Channel {
    QPointer<QProcess> process;
    JsonRpcLines lines;       // output not yet cut into lines
    bool draining = false;    // a line loop is running
    bool outputEnded = false; // the process has finished
    bool closed = false;      // its end has been handled; nothing more is read
};

CodexAppServerConnection::CodexAppServerConnection(QObject* parent) : QObject(parent) { Z_TRACE(); }

CodexAppServerConnection::~CodexAppServerConnection() = default;

void CodexAppServerConnection::setNotificationHandler(NotificationHandler handler) {
    Z_TRACE();
    m_notificationHandler = std::move(handler);
}

void CodexAppServerConnection::setDisconnectHandler(std::function<void()> handler) {
    Z_TRACE();
    m_disconnectHandler = std::move(handler);
}

bool CodexAppServerConnection::isRunning() const {
    return m_channel && !m_channel->closed && m_channel->process &&
           m_channel->process->state() == QProcess::Running;
}

QStringList CodexAppServerConnection::shellArguments(const QString& binaryPath) {
    Z_TRACE_FREE();
    // The command goes in as the shell's "-c" script rather than as a line on
    // its standard input: a shell that reads its input in blocks (dash) would
    // otherwise swallow the JSON-RPC lines written behind it.
    return {QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
            QStringLiteral("exec ") + AgentCommand::executable(binaryPath, AgentType::codex) +
                QStringLiteral(" app-server")};
}

QCoro::Task<> CodexAppServerConnection::ensureRunning(QString binaryPath) {
    Z_TRACE();
    if (m_starting) {
        // Another send is starting the server: share its outcome.
        CodexWaiter<bool> waiter;
        m_startWaiters.push_back(waiter);
        co_await waiter;
        co_return;
    }
    if (isRunning())
        co_return;

    QPointer self(this);
    m_starting = true;
    std::exception_ptr failure;
    try {
        co_await start(binaryPath);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_starting = false;
    auto waiters = std::exchange(m_startWaiters, {});
    for (auto& waiter : waiters) {
        if (failure)
            waiter.fail(failure);
        else
            waiter.resolve(true);
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> CodexAppServerConnection::start(QString binaryPath) {
    Z_TRACE();
    // The previous process has ended: whatever it still owed fails now, so
    // its late end cannot fail the requests of the new one.
    if (m_channel && !m_channel->closed)
        handleDisconnect(m_channel);
    QPointer self(this);
    co_await spawn(binaryPath);
    if (!self)
        co_return;
    co_await initializeHandshake();
}

QCoro::Task<> CodexAppServerConnection::spawn(QString binaryPath) {
    Z_TRACE();
    QPointer self(this);
    auto* process = new QProcess(this);
    ChildProcess::prepare(*process);
    process->setProgram(LoginShell::path());
    process->setArguments(shellArguments(binaryPath));

    auto channel = std::make_shared<Channel>();
    channel->process = process;
    connect(process, &QProcess::readyReadStandardOutput, this, [this, channel] { readStandardOutput(channel); });
    connect(process, &QProcess::readyReadStandardError, this, [this, channel] { readStandardError(channel); });
    connect(process, &QProcess::finished, this, [this, channel] {
        channel->outputEnded = true;
        readStandardOutput(channel);
    });

    const bool started = co_await ChildProcess::start(*process);
    if (!self)
        co_return;
    if (!started) {
        Z_LOG_ERROR(QStringLiteral("failed to spawn: ") + process->errorString());
        process->disconnect(this);
        process->deleteLater();
        throw AgentRunnerError::spawnFailed();
    }
    if (m_channel && m_channel->process) {
        m_channel->process->disconnect(this);
        m_channel->process->deleteLater();
    }
    m_channel = channel;
}

QCoro::Task<> CodexAppServerConnection::initializeHandshake() {
    Z_TRACE();
    QPointer self(this);
    // Built before the co_await: g++ 12 miscompiles braced lists inside one.
    json params = {{"clientInfo", {{"name", "zorvan"}, {"title", "Zorvan"}, {"version", "0.1.0"}}},
                   {"capabilities", {{"experimentalApi", true}}}};
    co_await request(QStringLiteral("initialize"), std::move(params));
    if (!self)
        co_return;
    notify(QStringLiteral("initialized"), json::object());
}

void CodexAppServerConnection::writeJSON(const json& message) {
    Z_TRACE();
    if (!isRunning() || !JsonRpcLines::write(*m_channel->process, message))
        throw AgentRunnerError::notConnected();
}

QCoro::Task<json> CodexAppServerConnection::request(QString method, json params) {
    Z_TRACE_D(method);
    const qint64 id = m_nextRequestId++;
    writeJSON(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method.toStdString()}, {"params", std::move(params)}});
    CodexWaiter<json> waiter;
    m_pending.emplace(id, waiter);
    co_return co_await waiter;
}

void CodexAppServerConnection::notify(const QString& method, json params) {
    Z_TRACE_D(method);
    writeJSON(json{{"method", method.toStdString()}, {"params", std::move(params)}});
}

void CodexAppServerConnection::readStandardOutput(const std::shared_ptr<Channel>& channel) {
    if (channel->closed || !channel->process)
        return;
    channel->lines.append(channel->process->readAllStandardOutput());
    if (!channel->draining)
        drainLines(channel);
}

void CodexAppServerConnection::readStandardError(const std::shared_ptr<Channel>& channel) {
    if (!channel->process)
        return;
    const QByteArray chunk = channel->process->readAllStandardError();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(chunk);
    if (decoder.hasError())
        return;
    for (const QString& piece : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Z_LOG_ERROR_CAT(kCategory, QStringLiteral("CodexAppServer[stderr]: ") + piece);
}

QCoro::Task<> CodexAppServerConnection::drainLines(std::shared_ptr<Channel> channel) {
    Z_TRACE();
    QPointer self(this);
    channel->draining = true;
    while (!channel->closed) {
        std::optional<QByteArray> line = channel->lines.takeLine();
        if (!line)
            break;
        try {
            co_await handleLine(std::move(*line));
        } catch (const std::exception& error) {
            Z_LOG_ERROR_CAT(kCategory, QStringLiteral("line handling failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            Z_LOG_ERROR_CAT(kCategory, QStringLiteral("line handling failed"));
        }
        if (!self)
            co_return;
    }
    channel->draining = false;
    if (channel->outputEnded && !channel->closed)
        handleDisconnect(channel);
}

QCoro::Task<> CodexAppServerConnection::handleLine(QByteArray line) {
    Z_TRACE();
    const std::optional<json> parsed = JsonRpcLines::parseObject(line);
    if (!parsed)
        co_return;
    const json& message = *parsed;

    const auto id = Json::integer(message, "id");
    if (id && !message.contains("method")) {
        Z_LOG_DEBUG_CAT(kCategory, Json::dump(message));
        auto it = m_pending.find(*id);
        if (it == m_pending.end())
            co_return;
        CodexWaiter<json> waiter = it->second;
        m_pending.erase(it);
        const auto error = message.find("error");
        if (error != message.end() && error->is_object()) {
            waiter.fail(AgentRunnerError::rpc(Json::string(*error, "message").value_or(QStringLiteral("unknown"))));
            co_return;
        }
        const auto result = message.find("result");
        waiter.resolve(result != message.end() && result->is_object() ? *result : json::object());
        co_return;
    }

    const auto method = Json::string(message, "method");
    if (!method)
        co_return;
    const auto params = message.find("params");
    json paramsObject = params != message.end() && params->is_object() ? *params : json::object();
    if (m_notificationHandler)
        co_await m_notificationHandler(*method, std::move(paramsObject), line);
}

void CodexAppServerConnection::handleDisconnect(const std::shared_ptr<Channel>& channel) {
    Z_TRACE();
    if (channel->closed)
        return;
    channel->closed = true;
    auto pending = std::exchange(m_pending, {});
    for (auto& [id, waiter] : pending)
        waiter.fail(AgentRunnerError::processDied());
    if (m_disconnectHandler)
        m_disconnectHandler();
}
