#pragma once

// The one `codex app-server` child shared by every Codex conversation, and
// the newline-delimited JSON-RPC spoken with it over its standard input and
// output: requests with correlated replies, notifications both ways, the
// handshake, and what happens when its output ends. Standard error is only
// logged.

#include "runners/CodexWaiter.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QProcess;

class CodexAppServerConnection : public QObject {
    Q_OBJECT
public:
    // Awaited for each routed server notification before the next line is
    // handled, so notifications are handled one at a time in arrival order.
    using NotificationHandler = std::function<QCoro::Task<>(QString method, nlohmann::json params, QByteArray line)>;

    explicit CodexAppServerConnection(QObject* parent = nullptr);
    ~CodexAppServerConnection() override;

    void setNotificationHandler(NotificationHandler handler);
    // Called once per process when its output has ended, after every pending
    // request has failed with "processDied".
    void setDisconnectHandler(std::function<void()> handler);

    bool isRunning() const;

    // Starts the process and runs the handshake unless it is running.
    QCoro::Task<> ensureRunning(QString binaryPath);

    // Sends a request and returns the reply's result object.
    QCoro::Task<nlohmann::json> request(QString method, nlohmann::json params);
    void notify(const QString& method, nlohmann::json params);

    // The login-shell arguments that replace the shell with the app server.
    static QStringList shellArguments(const QString& binaryPath);

private:
    struct Channel;

    QCoro::Task<> start(QString binaryPath);
    QCoro::Task<> spawn(QString binaryPath);
    QCoro::Task<> initializeHandshake();
    void writeJSON(const nlohmann::json& message);
    void readStandardOutput(const std::shared_ptr<Channel>& channel);
    void readStandardError(const std::shared_ptr<Channel>& channel);
    QCoro::Task<> drainLines(std::shared_ptr<Channel> channel);
    QCoro::Task<> handleLine(QByteArray line);
    void handleDisconnect(const std::shared_ptr<Channel>& channel);

    std::shared_ptr<Channel> m_channel;
    qint64 m_nextRequestId = 1;
    std::map<qint64, CodexWaiter<nlohmann::json>> m_pending;
    bool m_starting = false;
    std::vector<CodexWaiter<bool>> m_startWaiters; // sends that wait for a start in progress
    NotificationHandler m_notificationHandler;
    std::function<void()> m_disconnectHandler;
};
