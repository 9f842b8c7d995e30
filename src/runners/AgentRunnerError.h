#pragma once

// The runners' errors. The description (also what()) is a sentence for the
// user: it is the text stored in failure items. debugText() names the case,
// for logs.

#include <QString>

#include <array>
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
    static constexpr std::array<Kind, 7> allKinds = {
        Kind::agentExitedSilently, Kind::rpc,         Kind::busy,
        Kind::spawnFailed,         Kind::processDied, Kind::notConnected,
        Kind::agentReportedError};

    // The agent stopped without the output that was awaited; carries what it
    // wrote to standard error and, where it failed, how it ended ("The agent
    // exited with status 3": the sentence's subject and verb).
    static AgentRunnerError agentExitedSilently(const QString& stderrText, const QString& ending = {});
    // A JSON-RPC back end answered with an error, or an answer lacked a field.
    static AgentRunnerError rpc(const QString& message);
    static AgentRunnerError busy() { return AgentRunnerError(Kind::busy, {}); }
    static AgentRunnerError spawnFailed() { return AgentRunnerError(Kind::spawnFailed, {}); }
    // The launch failed for a reason the user can act on; `reason` is a
    // sentence of its own and is the whole description.
    static AgentRunnerError spawnFailed(const QString& reason) {
        return AgentRunnerError(Kind::spawnFailed, reason);
    }
    // The agent's executable cannot start: "Claude Code could not be started: "
    // and what is wrong with it ("~/x does not exist.").
    static AgentRunnerError cannotStart(const QString& agentName, const QString& problem) {
        return spawnFailed(agentName + QStringLiteral(" could not be started: ") + problem);
    }
    // The agent ended its turn with an error of its own, or failing: the
    // description is how it ended, then its text as it stands.
    static AgentRunnerError agentReportedError(const QString& text, const QString& ending = {});
    // The process ended before the turn could start or complete; `ending`
    // says how where that is known ("The agent's shell ended by signal 9 (killed)").
    static AgentRunnerError processDied(const QString& ending = {}) {
        return AgentRunnerError(Kind::processDied, {}, ending);
    }
    static AgentRunnerError notConnected() { return AgentRunnerError(Kind::notConnected, {}); }
    // An error of `kind` carrying `payload` where the kind carries one.
    static AgentRunnerError of(Kind kind, const QString& payload) { return AgentRunnerError(kind, payload); }

    Kind kind() const { return m_kind; }
    // The carried text (standard error or the RPC message), as given.
    const QString& payload() const { return m_payload; }
    // How the agent's process ended, where that says why the run failed.
    const QString& ending() const { return m_ending; }
    QString description() const;
    // The case and its payload ("agentExitedSilently: …", "rpc(…)").
    QString debugText() const;
    // For a log: debugText() of a runner error, what() of any other.
    static QString logText(const std::exception_ptr& error);
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    AgentRunnerError(Kind kind, QString payload, QString ending = {});
    QString caseText() const;

    Kind m_kind;
    QString m_payload;
    QString m_ending;
    std::string m_what;
};
