#pragma once

// A scripted `codex app-server` for the Codex tests: a folder with the
// scenario of each start, an executable that plays it, and the lines the
// client wrote to it.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <vector>

class CodexStandIn {
public:
    // `executableName` may hold blanks and quotes: the runner must pass it whole.
    explicit CodexStandIn(const QString& executableName = QStringLiteral("codex"));

    // The scenario of the n-th start (0: every start without its own).
    void setScenario(const std::vector<nlohmann::json>& steps, int start = 0);
    // A recorded session ({"sent"}/{"received"} lines) as the scenario.
    void setScenarioFile(const QString& path, int start = 0);

    QString executable() const { return m_executable; }
    QString folder() const { return m_dir.path(); }
    int starts() const;

    QByteArray receivedBytes() const;
    std::vector<nlohmann::json> received() const;
    // Waits (running the event loop) until at least `count` lines were received.
    bool waitForReceived(size_t count, int timeoutMs = 5000) const;

    // Scenario steps.
    static nlohmann::json sent() { return {{"sent", true}}; }
    static nlohmann::json reply(nlohmann::json result) {
        return {{"received", {{"id", 0}, {"result", std::move(result)}}}};
    }
    static nlohmann::json notification(const std::string& method, nlohmann::json params) {
        return {{"received", {{"method", method}, {"params", std::move(params)}}}};
    }
    // The handshake as the real server answers it.
    static std::vector<nlohmann::json> handshake();

private:
    QString scenarioPath(int start) const;

    QTemporaryDir m_dir;
    QString m_executable;
};
