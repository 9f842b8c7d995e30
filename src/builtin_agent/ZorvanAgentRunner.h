#pragma once

// The built-in agent's runner: one prompt is a loop of streamed model turns
// and the tool calls they ask for, stored as the conversation's transcript.
// One runner serves every built-in conversation; it keeps each
// conversation's exchange in memory, rebuilt from the stored items the first
// time it meets the conversation.

#include "builtin_agent/ChatCompletionsClient.h"
#include "builtin_agent/ZorvanMessage.h"
#include "runners/AgentRunner.h"
#include "support/PersistentIdentifier.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <memory>

class AgentRunnerStore;
class Persistence;

class ZorvanAgentRunner : public AgentRunner {
public:
    static constexpr int maxTurns = 24;

    explicit ZorvanAgentRunner(std::shared_ptr<Persistence> modelContainer);
    ~ZorvanAgentRunner() override;

    QCoro::Task<> send(AgentRunRequest request) override;
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override;
    // The stop itself: marks the conversation stopped and ends its request.
    void cancelNow(const PersistentIdentifier& conversationId);

    // Makes this runner the back end of the built-in agent kind.
    static void install(AgentRunnerStore& store);

private:
    std::shared_ptr<Persistence> m_modelContainer;
    QHash<PersistentIdentifier, QList<ZorvanMessage>> m_transcripts;
    QSet<PersistentIdentifier> m_sending;
    QSet<PersistentIdentifier> m_cancelled;
    QHash<PersistentIdentifier, std::shared_ptr<ChatCompletionsClient>> m_activeClients;
};
