#pragma once

// One `cursor-agent acp` process of one conversation and the Agent Client
// Protocol spoken with it: the handshake, the agent's own requests (answered
// here), its session updates (handed on while the session is live and not
// replaying), and the session and configuration options it reported.

#include <QObject>

#include "support/ProcessTree.h"
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

class JsonRpcConnection;

class CursorAcpConnection : public QObject {
    Q_OBJECT
public:
    using UpdateHandler = std::function<QCoro::Task<>(QString kind, nlohmann::json update, QByteArray line)>;

    explicit CursorAcpConnection(QObject* parent = nullptr);
    ~CursorAcpConnection() override;

    void setUpdateHandler(UpdateHandler handler) { m_updateHandler = std::move(handler); }

    // Launches the agent in the folder and runs the handshake.
    QCoro::Task<> start(QString binaryPath, QString workingDirectory);
    bool isRunning() const;

    QCoro::Task<nlohmann::json> request(QString method, nlohmann::json params);
    void notify(const QString& method, nlohmann::json params);
    // Ends the process; every waiting request fails with the error.
    void close(std::exception_ptr error);

    // The agent's session, once loaded or made; `live` once this process
    // knows it; `replaying` while "session/load" replays its history.
    std::optional<QString> sessionId;
    bool sessionLive = false;
    bool replaying = false;
    nlohmann::json configOptions = nlohmann::json::array();
    // In the agent's environment, and so in whatever it starts: what a turn
    // started is told by it and by when it started.
    const QByteArray mark = ProcessTree::newMark().entry;

    // The answer to "session/request_permission": the first option whose kind
    // begins with "allow", else the first option; cancelled without one.
    static nlohmann::json permissionOutcome(const nlohmann::json& params);
    // The "id"s of the initialize reply's "authMethods".
    static QStringList authMethodIds(const nlohmann::json& initializeResult);

private:
    QCoro::Task<> handshake();
    JsonRpcConnection* makeConnection(const QString& path, const QString& workingDirectory);
    QCoro::Task<> handleMessage(QString method, nlohmann::json params, std::optional<nlohmann::json> id,
                                QByteArray line);
    void respond(const QString& method, const nlohmann::json& id, const nlohmann::json& params);

    QPointer<JsonRpcConnection> m_rpc;
    UpdateHandler m_updateHandler;
};
