#pragma once

// The transcript store actor: writes a conversation's transcript as an
// agent's output arrives, and reads it back for the built-in agent.
//
//   ConversationItemModelActor transcript(persistence);
//   co_await transcript.appendUserPrompt(conversationId, prompt, AgentType::claude);
//   co_await transcript.appendToolInvocation(conversationId, raw, text, "Bash", "call-1", input, {},
//                                            ToolInvocationStatus::running);
//   co_await transcript.completeToolInvocation(conversationId, "call-1", output, false);
//   auto entries = co_await transcript.loadTranscriptEntries(conversationId);
//
// Consecutive tool invocations of a conversation go into one group until any
// other item of that conversation is appended on this instance. An unknown
// conversation is logged ("… called with unknown id …") and changes nothing.

#include "model/AgentType.h"
#include "model/StoreActor.h"
#include "model/TokenUsageSnapshot.h"
#include "model/ToolInvocation.h"

#include <QByteArray>
#include <QHash>

struct TranscriptEntry {
    enum class Kind { user, agent, toolInvocation };
    Kind kind = Kind::user;
    QString text; // user and agent
    // toolInvocation
    QString callId;
    QString name;
    std::optional<QByteArray> input;
    std::optional<QString> output;
    bool failed = false;

    static TranscriptEntry user(const QString& text) { return {Kind::user, text}; }
    static TranscriptEntry agent(const QString& text) { return {Kind::agent, text}; }
    friend bool operator==(const TranscriptEntry&, const TranscriptEntry&) = default;
};

// The raw JSON of a user prompt in the input record of each agent kind.
QByteArray formatUserPrompt(const QString& prompt, AgentType agent);

class ConversationItemModelActor : public StoreActor {
public:
    explicit ConversationItemModelActor(std::shared_ptr<Persistence> persistence);
    ~ConversationItemModelActor() override;

    QCoro::Task<> appendUserPrompt(PersistentIdentifier conversationId, QString prompt, AgentType agent);
    QCoro::Task<> appendAgentMessage(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                     std::optional<QString> agentModel,
                                     std::optional<QString> providerMessageId);
    QCoro::Task<> appendToolInvocation(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                                       QString toolName, QString toolCallId, std::optional<QByteArray> input,
                                       std::optional<QString> output, ToolInvocationStatus status);
    QCoro::Task<std::vector<TranscriptEntry>> loadTranscriptEntries(PersistentIdentifier conversationId);
    QCoro::Task<> appendCompactionEvent(PersistentIdentifier conversationId, QByteArray rawJSON,
                                        QString text);
    QCoro::Task<> appendFailureEvent(PersistentIdentifier conversationId, QByteArray rawJSON, QString text);
    // The conversation's usage cache, and the conversation's newest agent
    // message with that provider identifier.
    QCoro::Task<> applyAssistantTurnUsage(PersistentIdentifier conversationId,
                                          std::optional<QString> providerMessageId,
                                          TokenUsageSnapshot snapshot);
    QCoro::Task<> applyContextWindow(PersistentIdentifier conversationId, qint64 maxTokens);
    // Finds the call within the conversation: a running one first, then the newest.
    QCoro::Task<> completeToolInvocation(PersistentIdentifier conversationId, QString toolCallId,
                                         std::optional<QString> output, bool failed);
    // Marks failed, with `output`, every call of any conversation still
    // running that was made before `before` (what no run is writing any
    // more); returns how many.
    QCoro::Task<int> failRunningToolInvocations(QDateTime before, QString output);

private:
    enum class EventKind { compaction, failure };
    QCoro::Task<> appendEvent(PersistentIdentifier conversationId, QByteArray rawJSON, QString text,
                              EventKind kind);

    // Touched only on the executor.
    QHash<PersistentIdentifier, PersistentIdentifier> m_openToolGroupByConversation;
};
