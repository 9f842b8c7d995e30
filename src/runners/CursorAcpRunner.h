#pragma once

// Runs Cursor conversations over the Agent Client Protocol: one
// `cursor-agent acp` process per conversation, spoken to as newline-delimited
// JSON-RPC over its standard input and output. The runner opens or resumes
// the agent's session, selects model and effort through the session's
// configuration options, sends each prompt as one "session/prompt" request and
// turns the agent's session updates into transcript items while it waits.
//
// Everything runs on the thread that owns the runner (the main thread);
// operations interleave only where they await.

#include "runners/AgentRunner.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerTranscript.h"

#include "support/PersistentIdentifier.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>

class QProcess;

class CursorAcpRunner : public AgentRunner {
public:
    // `transcripts` makes a transcript writer (a transcript store actor): one
    // is kept for the runner's lifetime, so a tool group stays open across
    // prompts until an agent message closes it.
    explicit CursorAcpRunner(AgentRunnerTranscriptFactory transcripts);
    ~CursorAcpRunner() override;

    QCoro::Task<> send(AgentRunRequest request) override;
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override;

    // Pure helpers over the agent's JSON (a null value stands for an absent one).

    // The "text" of a content block, or the joined "text"s of an array of blocks.
    static std::optional<QString> contentText(const nlohmann::json& value);
    // A tool call's "content" as text: diffs, nested content and plain texts,
    // one piece per element, joined by line feeds.
    static std::optional<QString> toolOutputText(const nlohmann::json& value);
    // The model identifier of a slug: trimmed of blanks and tabs, cut before "[".
    static QString baseModelId(const QString& slug);
    // The first option whose "id" is "effort" or "reasoning" (null when none).
    static nlohmann::json effortOption(const nlohmann::json& configOptions);
    // The option value to send for a requested effort ("xhigh" also tries "extra-high").
    static std::optional<QString> matchOptionValue(const nlohmann::json& option, const QString& requested);
    // The answer to "session/request_permission": the first option whose kind
    // begins with "allow", else the first option; cancelled without one.
    static nlohmann::json permissionOutcome(const nlohmann::json& params);

private:
    struct Connection;
    struct ReplyWaiter;

    // Connection layer.
    QCoro::Task<> ensureConnection(PersistentIdentifier conversationId, QString binaryPath,
                                   QString workingDirectory, std::optional<QString> resumedSessionId);
    QCoro::Task<> spawn(PersistentIdentifier conversationId, QString binaryPath, QString workingDirectory);
    void startReader(const PersistentIdentifier& conversationId);
    void startStderrReader(const PersistentIdentifier& conversationId);
    void handleDisconnect(const PersistentIdentifier& conversationId);
    void close(const PersistentIdentifier& conversationId, const AgentRunnerError& error);
    void feed(const PersistentIdentifier& conversationId, quint64 serial);
    QCoro::Task<> drainLines(PersistentIdentifier conversationId, quint64 serial);
    QCoro::Task<> handleLine(QByteArray line, PersistentIdentifier conversationId);
    void respond(const QString& method, const nlohmann::json& id, const nlohmann::json& params,
                 const PersistentIdentifier& conversationId);
    QCoro::Task<nlohmann::json> request(QString method, nlohmann::json params,
                                        PersistentIdentifier conversationId);
    void notify(const QString& method, const nlohmann::json& params,
                const PersistentIdentifier& conversationId);
    void writeJSON(const nlohmann::json& message, const PersistentIdentifier& conversationId);
    QCoro::Task<> initializeHandshake(PersistentIdentifier conversationId);

    // Sessions and model selection.
    QCoro::Task<QString> ensureSession(PersistentIdentifier conversationId, QString cwd);
    QCoro::Task<QString> loadOrCreateSession(std::optional<QString> existing, QString cwd,
                                             PersistentIdentifier conversationId);
    void storeConfigOptions(const nlohmann::json& result, const PersistentIdentifier& conversationId);
    QCoro::Task<> applyModelSelection(QString sessionId, PersistentIdentifier conversationId, QString model,
                                      std::optional<QString> effort);

    // The prompt turn's updates.
    QCoro::Task<> intakeUpdate(nlohmann::json params, QByteArray lineData,
                               PersistentIdentifier conversationId);
    QCoro::Task<> ingest(QString kind, nlohmann::json update, QByteArray lineData,
                         PersistentIdentifier conversationId);
    QCoro::Task<> ingestToolCall(nlohmann::json update, QByteArray lineData,
                                 PersistentIdentifier conversationId);
    QCoro::Task<> flushMessageBuffer(PersistentIdentifier conversationId, std::optional<QString> model);
    QCoro::Task<> storeAgentText(PersistentIdentifier conversationId, QString text,
                                 std::optional<QString> model);

    Connection* connection(const PersistentIdentifier& conversationId) const;
    Connection* connection(const PersistentIdentifier& conversationId, quint64 serial) const;
    AgentRunnerTranscript& itemActor();

    AgentRunnerTranscriptFactory m_transcripts;
    std::unique_ptr<AgentRunnerTranscript> m_itemActor;
    std::map<PersistentIdentifier, std::shared_ptr<Connection>> m_connections;
    quint64 m_nextSerial = 1;
};
