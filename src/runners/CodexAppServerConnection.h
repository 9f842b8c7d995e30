#pragma once

// The one `codex app-server` child shared by every Codex conversation, and
// the newline-delimited JSON-RPC spoken with it over its standard input and
// output: requests with correlated replies, notifications both ways, the
// handshake, and what happens when its output ends. Standard error is only
// logged.

#include "support/Awaiters.h"
#include "support/ProcessTree.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

class JsonRpcConnection;

class CodexAppServerConnection : public QObject {
    Q_OBJECT
public:
    // Awaited for each routed server notification before the next line is
    // handled, so notifications are handled one at a time in arrival order.
    using NotificationHandler =
        std::function<QCoro::Task<>(QString method, nlohmann::json params, QByteArray line)>;

    explicit CodexAppServerConnection(QObject* parent = nullptr);
    ~CodexAppServerConnection() override;

    void setNotificationHandler(NotificationHandler handler);
    // Called once per process when its output has ended, after every pending
    // request has failed with the given error ("processDied", or what the
    // server wrote to standard error).
    void setDisconnectHandler(std::function<void(std::exception_ptr)> handler);

    bool isRunning() const;

    // Starts the process and runs the handshake unless it is running.
    QCoro::Task<> ensureRunning(QString binaryPath);

    // Sends a request and returns the reply's result object.
    QCoro::Task<nlohmann::json> request(QString method, nlohmann::json params);
    void notify(const QString& method, nlohmann::json params);

    // The arguments of the shell that runs the app server `program` below it.
    static QStringList arguments(const QString& program);
    // That shell, the parent of the server and of the orphans of its
    // commands, while it runs.
    std::optional<ProcessTree::Member> subreaper() const;

private:
    QCoro::Task<> start(QString binaryPath);
    QCoro::Task<> initializeHandshake();
    JsonRpcConnection& live();
    JsonRpcConnection* makeConnection(const QString& program, const QProcessEnvironment& environment);
    QCoro::Task<> forward(QString method, nlohmann::json params, QByteArray line);

    QPointer<JsonRpcConnection> m_rpc;
    qint64 m_nextRequestId = 1; // identifiers go on across restarts
    bool m_starting = false;
    std::vector<Awaiters::OneShot<bool>> m_startWaiters; // sends that wait for a start in progress
    NotificationHandler m_notificationHandler;
    std::function<void(std::exception_ptr)> m_disconnectHandler;
};
