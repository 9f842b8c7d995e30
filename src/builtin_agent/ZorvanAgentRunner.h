#pragma once

// The built-in agent's runner: one prompt is a loop of streamed model turns
// and the tool calls they ask for, stored as the conversation's transcript.
// One runner serves every built-in conversation; it keeps each
// conversation's exchange in memory, rebuilt from the stored items the first
// time it meets the conversation.

#include "builtin_agent/ChatCompletionsClient.h"
#include "builtin_agent/ToolRunControl.h"
#include "builtin_agent/ZorvanMessage.h"
#include "builtin_agent/ZorvanProviderKey.h"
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

    // The app quits: every running command's group is ended and each call
    // still open is stored as failed, before this returns (there is no event
    // loop left to wait in). Runs on the application's aboutToQuit.
    void applicationWillQuit();

    // Makes this runner the back end of the built-in agent kind, and takes
    // the providers' key variables out of the app's environment.
    static void install(AgentRunnerStore& store);

    // Whether a tool of the conversation's send is running now.
    bool runsTool(const PersistentIdentifier& conversationId) const {
        return m_runningTool.contains(conversationId);
    }

    static QString quitText() { return QStringLiteral("The app quit while the command ran."); }

    // The longest a send waits for the keys: the keychain's time-out and 2 s
    // (5 s by default); past it the send stores the time-out's failure.
    static std::chrono::milliseconds keyLookupBound();

    // How long the provider may send nothing but comments before a turn is
    // cut off (ChatCompletionsClient::requestTimeout, 60 s); tests shorten it.
    void setSilenceTimeoutForTesting(std::chrono::milliseconds timeout) { m_silenceTimeout = timeout; }

private:
    // ZorvanProviderKey::lookup on a worker thread, answered on this one.
    static QCoro::Task<ZorvanProviderKey::Lookup> keysOffThread(ZorvanProvider provider);

    std::shared_ptr<Persistence> m_modelContainer;
    QHash<PersistentIdentifier, QList<ZorvanMessage>> m_transcripts;
    QSet<PersistentIdentifier> m_sending;
    QSet<PersistentIdentifier> m_cancelled;
    QHash<PersistentIdentifier, std::shared_ptr<ChatCompletionsClient>> m_activeClients;
    QHash<PersistentIdentifier, std::shared_ptr<ToolRunControl>> m_controls;
    // The calls of the turn being handled that are stored as running and not
    // yet completed, in order; the first runs while `m_runningTool` holds C.
    QHash<PersistentIdentifier, QStringList> m_openCalls;
    QSet<PersistentIdentifier> m_runningTool;
    bool m_quitting = false;
    std::chrono::milliseconds m_silenceTimeout = ChatCompletionsClient::requestTimeout;
};
