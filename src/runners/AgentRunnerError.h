#pragma once

// The runners' errors. The description is the text stored in failure items
// and written to logs.

#include <QString>

#include <exception>
#include <string>

class AgentRunnerError : public std::exception {
public:
    enum class Kind {
        agentExitedSilently,
        rpc,
        busy,
        spawnFailed,
        processDied,
        notConnected,
        agentReportedError
    };

    // The agent stopped without the output that was awaited; carries what it
    // wrote to standard error.
    static AgentRunnerError agentExitedSilently(const QString& stderrText);
    // A JSON-RPC back end answered with an error, or an answer lacked a field.
    static AgentRunnerError rpc(const QString& message);
    static AgentRunnerError busy() { return AgentRunnerError(Kind::busy, {}); }
    static AgentRunnerError spawnFailed() { return AgentRunnerError(Kind::spawnFailed, {}); }
    // The launch failed for a reason the user can act on ("spawnFailed: " and the reason).
    static AgentRunnerError spawnFailed(const QString& reason) {
        return AgentRunnerError(Kind::spawnFailed, reason);
    }
    // The agent ended its turn with an error of its own; the description is
    // its text as it stands.
    static AgentRunnerError agentReportedError(const QString& text);
    static AgentRunnerError processDied() { return AgentRunnerError(Kind::processDied, {}); }
    static AgentRunnerError notConnected() { return AgentRunnerError(Kind::notConnected, {}); }

    Kind kind() const { return m_kind; }
    // The carried text (standard error or the RPC message), as given.
    const QString& payload() const { return m_payload; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    AgentRunnerError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
    std::string m_what;
};
