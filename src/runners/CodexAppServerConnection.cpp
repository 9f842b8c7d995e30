#include "runners/CodexAppServerConnection.h"

#include "runners/AgentCommand.h"
#include "runners/AgentRunnerError.h"
#include "runners/JsonRpcConnection.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"
#include "support/LoginShell.h"
#include "support/OffThread.h"
#include "support/ShellEnvironment.h"

using nlohmann::json;

namespace {
const QString kCategory = QStringLiteral("CodexAppServer");
} // namespace

CodexAppServerConnection::CodexAppServerConnection(QObject* parent) : QObject(parent) {
    Z_TRACE();
}

CodexAppServerConnection::~CodexAppServerConnection() = default;

void CodexAppServerConnection::setNotificationHandler(NotificationHandler handler) {
    Z_TRACE();
    m_notificationHandler = std::move(handler);
}

void CodexAppServerConnection::setDisconnectHandler(std::function<void(std::exception_ptr)> handler) {
    Z_TRACE();
    m_disconnectHandler = std::move(handler);
}

bool CodexAppServerConnection::isRunning() const {
    return m_rpc && m_rpc->isRunning();
}

QStringList CodexAppServerConnection::arguments(const QString& program) {
    Z_TRACE_FREE();
    // Not exec'd: the shell stays below the app as the server's parent and
    // adopts the orphans of its commands, where a turn's end finds them. The
    // program is a positional word, whatever it holds.
    return {QStringLiteral("-c"), QStringLiteral("\"$@\"; exit $?"), QStringLiteral("sh"), program,
            QStringLiteral("app-server")};
}

std::optional<ProcessTree::Member> CodexAppServerConnection::subreaper() const {
    return m_rpc ? m_rpc->member() : std::nullopt;
}

QCoro::Task<> CodexAppServerConnection::ensureRunning(QString binaryPath) {
    Z_TRACE();
    if (m_starting) {
        // Another send is starting the server: share its outcome.
        Awaiters::OneShot<bool> waiter;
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
    QPointer self(this);
    // Named before anything starts: the server would only say so on its
    // standard error.
    auto checking = AgentCommand::ensureExecutable(binaryPath, AgentType::codex);
    co_await std::move(checking);
    if (!self)
        co_return;
    // The previous process has ended: whatever it still owed fails now, so
    // its late end cannot fail the requests of the new one.
    if (m_rpc) {
        m_nextRequestId = m_rpc->nextRequestId();
        if (!m_rpc->isClosed()) {
            const std::exception_ptr error = m_rpc->disconnectError();
            m_rpc->close(error);
            if (m_disconnectHandler)
                m_disconnectHandler(error);
        }
        m_rpc->deleteLater();
    }
    // Run with the login shell's environment, read once for every start:
    // no login shell of its own, whose profile would start its agents again
    // at each start of the server, or read the server's first request.
    auto reading = ShellEnvironment::current();
    const ShellEnvironment login = co_await std::move(reading);
    if (!self)
        co_return;
    if (!login.isRead())
        throw AgentRunnerError::spawnFailed(login.problem);
    if (!login.problem.isEmpty())
        Z_LOG_NOTICE_CAT(kCategory,
                         login.problem +
                             QStringLiteral(" The server runs with a login shell's environment that "
                                            "is not interactive."));
    const QString name = binaryPath.trimmed().isEmpty() ? QStringLiteral("codex") : binaryPath.trimmed();
    auto finding = Awaiters::offThread([login, name] { return login.find(name); });
    const QString program = co_await std::move(finding);
    if (!self)
        co_return;
    if (program.isEmpty())
        throw AgentRunnerError::cannotStart(AgentTypes::displayName(AgentType::codex),
                                            name + QStringLiteral(" is not on your login shell's PATH."));
    JsonRpcConnection* rpc = makeConnection(program, login.variables);
    m_rpc = rpc;
    co_await rpc->start();
    if (!self)
        co_return;
    co_await initializeHandshake();
    // What the server said on its way up is in the log: a later failure
    // carries only what it wrote since.
    if (self && m_rpc == rpc)
        rpc->drainStandardError();
}

JsonRpcConnection* CodexAppServerConnection::makeConnection(const QString& program,
                                                            const QProcessEnvironment& environment) {
    // Not a coroutine: g++ 12 mishandles braced lists in coroutine frames.
    JsonRpcConnection::Options options;
    options.program = QStringLiteral("/bin/sh");
    options.arguments = arguments(program);
    options.environment = environment;
    options.orphans = ChildProcess::Orphans::adopt;
    options.shellStatus = true;
    options.logCategory = kCategory;
    options.firstRequestId = m_nextRequestId;
    auto* rpc = new JsonRpcConnection(std::move(options), this);
    rpc->setMessageHandler([this](QString method, json params, std::optional<json>, QByteArray line) {
        // A request of the server is handled as a notification: the server
        // asks nothing this client answers.
        return forward(std::move(method), std::move(params), std::move(line));
    });
    rpc->setDisconnectHandler([this, rpc](std::exception_ptr error) {
        if (m_disconnectHandler && m_rpc == rpc)
            m_disconnectHandler(std::move(error));
    });
    return rpc;
}

QCoro::Task<> CodexAppServerConnection::forward(QString method, json params, QByteArray line) {
    if (m_notificationHandler)
        co_await m_notificationHandler(std::move(method), std::move(params), std::move(line));
}

JsonRpcConnection& CodexAppServerConnection::live() {
    if (!m_rpc)
        throw AgentRunnerError::notConnected();
    return *m_rpc;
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

QCoro::Task<json> CodexAppServerConnection::request(QString method, json params) {
    return live().request(std::move(method), std::move(params));
}

void CodexAppServerConnection::notify(const QString& method, json params) {
    live().notify(method, std::move(params));
}
