#pragma once

// One child process spoken to as newline-delimited JSON-RPC over its
// standard input and output: the process in a group of its own, requests
// with correlated replies, notifications both ways, and the agent's own
// requests handed to the owner. When the process's output ends, every
// request still waiting fails, carrying what the process wrote to standard
// error. A connection serves one process: a restart makes a new connection.

#include "runners/JsonRpcLines.h"
#include "runners/StderrCollector.h"
#include "support/Awaiters.h"
#include "support/ChildProcess.h"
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
#include <map>
#include <memory>
#include <optional>
#include <sys/types.h>

class QProcess;

class JsonRpcConnection : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString program;
        QStringList arguments;
        QString workingDirectory; // empty: the login shells' start folder
        QString logCategory;      // records of lines and of standard error
        qint64 firstRequestId = 1;
        bool taggedNotifications = false; // "jsonrpc": "2.0" on notifications as well
        // The process's environment; none: the app's, its PATH cleaned (LoginShell).
        std::optional<QProcessEnvironment> environment;
        // NAME=VALUE added to the process's environment (ProcessTree::Mark); none: nothing.
        QByteArray mark;
        // A program that reaps what it adopts (a shell) may take the orphans
        // below it, where a turn's end finds them (ChildProcess::Orphans).
        ChildProcess::Orphans orphans = ChildProcess::Orphans::leave;
        // The program is a shell that runs the agent below it and exits with
        // its status, a death by signal N as 128 + N.
        bool shellStatus = false;
    };

    // Awaited for each incoming notification (no id) or request (with its
    // id) before the next line is handled, so messages are handled one at a
    // time in arrival order.
    using MessageHandler = std::function<QCoro::Task<>(QString method, nlohmann::json params,
                                                       std::optional<nlohmann::json> id, QByteArray line)>;

    explicit JsonRpcConnection(Options options, QObject* parent = nullptr);
    // Ends the process's group if it still runs.
    ~JsonRpcConnection() override;

    void setMessageHandler(MessageHandler handler);
    // Called once, when the output has ended, after every waiting request
    // has failed with the error it is given.
    void setDisconnectHandler(std::function<void(std::exception_ptr)> handler);

    // Launches the process; fails with "spawnFailed" (logged with the reason).
    QCoro::Task<> start();
    bool isRunning() const;
    bool isClosed() const { return m_closed; }
    qint64 nextRequestId() const { return m_nextRequestId; }
    QProcess* process() const { return m_process; }

    // Sends a request and returns the reply's result object; an error reply
    // fails with "rpc(message)".
    QCoro::Task<nlohmann::json> request(QString method, nlohmann::json params);
    void notify(const QString& method, nlohmann::json params);
    // Writes one message; "notConnected" without a running process.
    void write(const nlohmann::json& message);

    // What the process has written to standard error so far; empties it.
    QString drainStandardError() { return m_stderr->drain(); }
    // The process as it started, while it runs.
    std::optional<ProcessTree::Member> member() const;
    // The error a request fails with when the output ends: how the process
    // ended where it failed, with the standard error's text when the process
    // wrote any, else "processDied".
    std::exception_ptr disconnectError();

    // Fails every waiting request with the error and ends the process's
    // group; nothing more is read. The disconnect handler is not called.
    void close(std::exception_ptr error);

private:
    static nlohmann::json requestMessage(qint64 id, const QString& method, nlohmann::json params);
    void readStandardOutput();
    void readStandardError();
    QCoro::Task<> drainLines();
    QCoro::Task<> handleLine(QByteArray line);
    void handleDisconnect();
    void failPending(const std::exception_ptr& error);
    void endGroup();

    Options m_options;
    QPointer<QProcess> m_process;
    pid_t m_groupId = 0; // kept after the leader has ended: its group may outlive it
    std::shared_ptr<StderrCollector> m_stderr = std::make_shared<StderrCollector>();
    std::optional<ProcessTree::Member> m_member;
    JsonRpcLines m_lines; // output not yet cut into lines
    bool m_draining = false;
    bool m_outputEnded = false;
    bool m_closed = false;
    qint64 m_nextRequestId = 1;
    std::map<qint64, Awaiters::OneShot<nlohmann::json>> m_pending;
    MessageHandler m_messageHandler;
    std::function<void(std::exception_ptr)> m_disconnectHandler;
};
