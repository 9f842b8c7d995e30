#pragma once

// Codex conversations over the one shared app server: each conversation is
// bound to a server thread (its identifier stored on the conversation, so a
// later prompt continues it), each prompt is a turn of that thread, and the
// server's notifications about the turn become transcript items while send
// waits for the turn's end. Stopping asks the server to interrupt the turn.

#include "runners/AgentRunner.h"
#include "runners/AgentRunnerTranscript.h"
#include "runners/TurnProcesses.h"
#include "support/Awaiters.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>

class CodexAppServerConnection;
class CodexItemIngestor;

class CodexAppServerRunner : public AgentRunner {
    Q_OBJECT
public:
    struct Session {
        std::optional<QString> providerThreadId;
        QString workingDirectory;
        // Set in the environment of every command of the session's thread:
        // what a turn started is told by it and by when it started.
        QByteArray mark = ProcessTree::newMark().entry;
    };

    // `transcripts` makes the one transcript store actor that the runner
    // writes through for its whole lifetime.
    explicit CodexAppServerRunner(AgentRunnerTranscriptFactory transcripts, QObject* parent = nullptr);
    ~CodexAppServerRunner() override;

    QCoro::Task<> send(AgentRunRequest request) override;
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override;
    QString takeEndNote(const PersistentIdentifier& conversationId) override;

    static std::optional<QString> extractThreadId(const nlohmann::json& object);
    static std::optional<QString> extractTurnId(const nlohmann::json& object);

private:
    struct Thread {
        QString id;
        bool fresh = false; // started, not resumed
    };

    QCoro::Task<QString> startThread(QString cwd, QString model, QByteArray mark);
    QCoro::Task<Thread> resumeOrStartThread(QString existing, QString cwd, QString model, QByteArray mark);
    // The thread's settings that put the mark in its commands' environment.
    static nlohmann::json markConfig(const QByteArray& mark);

    QCoro::Task<QString> startTurn(QString threadId, QString prompt, QString model,
                                   std::optional<QString> effort);
    std::optional<PersistentIdentifier> routeConversation(const nlohmann::json& params) const;
    QCoro::Task<> handleNotification(QString method, nlohmann::json params, QByteArray line);
    void endTurn(const QString& method, const nlohmann::json& params,
                 const PersistentIdentifier& conversationId);
    void handleDisconnect(std::exception_ptr error);
    // A request whose outcome is only logged.
    QCoro::Task<> requestLogged(QString method, nlohmann::json params);
    AgentRunnerTranscript& transcript();

    AgentRunnerTranscriptFactory m_transcripts;
    QPointer<CodexAppServerConnection> m_connection;
    std::unique_ptr<AgentRunnerTranscript> m_transcript;
    std::unique_ptr<CodexItemIngestor> m_ingestor;

    QHash<PersistentIdentifier, Session> m_sessions;
    QHash<QString, PersistentIdentifier> m_threadToConversation;
    QHash<QString, PersistentIdentifier> m_turnToConversation;
    QHash<PersistentIdentifier, QString> m_conversationToTurn;
    QHash<QString, Awaiters::OneShot<bool>> m_turnContinuations;
    // Conversations whose send waits for the reply to "turn/start", and the
    // turns that ended in that gap (null: completed), for the send to find.
    QSet<PersistentIdentifier> m_startingTurn;
    QHash<PersistentIdentifier, QHash<QString, std::exception_ptr>> m_endedEarly;
    ConversationTurns m_turnProcesses; // what each running turn started
};
