#pragma once

// The one application-wide way prompts reach the agents and runs are
// stopped. Lives on the main thread; views follow its running set. It owns
// the runners (a Claude Code or pi runner per conversation, one shared runner
// each for Codex, Cursor and the built-in agent), runs each prompt in a task
// of its own, stores a failed run as a failure item and announces the end of
// every run on the notification hub. A run that fails before its prompt is
// stored hands the prompt back, so nothing the user typed is lost.

#include "model/AgentType.h"
#include "runners/AgentRunRequest.h"
#include "runners/AgentRunnerTranscript.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

class AgentRunner;
class Persistence;

// Why a run ended; the text is what the prompt-finished notification carries.
enum class PromptEndReason { finished, failed, cancelled };

namespace PromptEndReasons {
QString text(PromptEndReason reason);
}

class AgentRunnerStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<PersistentIdentifier> activeConversations READ activeConversations NOTIFY
                   activeConversationsChanged)

public:
    // What a runner is made over.
    struct RunnerContext {
        std::shared_ptr<Persistence> modelContainer; // none when writers are given directly
        AgentRunnerTranscriptFactory transcripts;    // one transcript store actor each
    };
    using RunnerFactory = std::function<std::shared_ptr<AgentRunner>(const RunnerContext&)>;
    // A prompt that never reached the transcript, and why.
    struct ReturnedPrompt {
        QString prompt;
        QString why;
    };

    explicit AgentRunnerStore(QObject* parent = nullptr);
    // Stops the runs still going (their runners end the turns; nothing is
    // announced), so that no run's task outlives the store by waiting.
    ~AgentRunnerStore() override;

    // The store is usable once the object store has opened: until then a
    // send is refused.
    void setModelContainer(std::shared_ptr<Persistence> modelContainer);
    // Runs write through these writers instead of the object store's actors.
    void setTranscriptFactory(AgentRunnerTranscriptFactory transcripts);
    bool isConfigured() const { return bool(m_transcripts); }
    // How the runner of a kind is made (Claude Code and pi have theirs; the
    // application installs the shared runners').
    void setRunnerFactory(AgentType agent, RunnerFactory factory);

    // Starts the run in a task of its own and returns at once. A conversation
    // that is already running drops the prompt. Tells the caller whether the
    // request was taken, so a refused prompt can be given back to the user.
    bool send(AgentRunRequest request, AgentType agent);
    // Stops the conversation's run and announces "cancelled", also for a
    // conversation that was not running.
    QCoro::Task<> cancelRunner(PersistentIdentifier conversationId);

    // The output of a call that its run left running: stopped, failed,
    // finished without its end, or cut off by the app's own end.
    static QString cancelledCallText();
    static QString failedRunCallText();
    static QString unfinishedCallText();
    static QString interruptedCallText();
    // The row of a turn that was stopped, or cut off by the app's own end.
    static QString stoppedTurnText();
    static QString cutOffTurnText();

    const QSet<PersistentIdentifier>& activeConversations() const { return m_activeConversations; }
    bool isActive(const PersistentIdentifier& conversationId) const {
        return m_activeConversations.contains(conversationId);
    }
    // The conversation's Claude Code or pi runner, if it has one.
    std::shared_ptr<AgentRunner> shellRunner(const PersistentIdentifier& conversationId) const {
        return m_shellRunners.value(conversationId);
    }
    std::shared_ptr<AgentRunner> sharedRunner(AgentType agent) const;
    // The prompt a failed run of the conversation handed back, once: whoever
    // shows the conversation's editor takes it, at once or when it opens.
    std::optional<ReturnedPrompt> takeReturnedPrompt(const PersistentIdentifier& conversationId);

Q_SIGNALS:
    // Which conversations began or ended a run; the running set already
    // holds the change when these arrive.
    void conversationsStarted(const QSet<PersistentIdentifier>& conversationIds);
    void conversationsStopped(const QSet<PersistentIdentifier>& conversationIds);
    void activeConversationsChanged();
    void runnersChanged();
    // A run failed before its prompt was stored; takeReturnedPrompt() has it.
    void promptReturned(const PersistentIdentifier& conversationId);

private:
    std::shared_ptr<AgentRunner> runner(const PersistentIdentifier& conversationId, AgentType agent);
    QCoro::Task<> run(std::shared_ptr<AgentRunner> runner, AgentRunRequest request,
                      AgentRunnerTranscriptFactory transcripts, std::shared_ptr<bool> stopped);
    // Closes the tool calls the run left running, as failed with `output`.
    QCoro::Task<> closeOpenCalls(PersistentIdentifier conversationId,
                                 AgentRunnerTranscriptFactory transcripts, QString output);
    // Marks failed every call stored as running before `before`.
    static QCoro::Task<> closeCallsOfEarlierRuns(std::shared_ptr<Persistence> modelContainer,
                                                 QDateTime before);
    // `note` says what the turn's end ended of its processes.
    QCoro::Task<> recordFailure(QString description, PersistentIdentifier conversationId,
                                AgentRunnerTranscriptFactory transcripts, QString note);
    // A row of its own saying how the turn ended ("The turn was stopped.").
    static QCoro::Task<> recordEnd(PersistentIdentifier conversationId,
                                   AgentRunnerTranscriptFactory transcripts, QString text, QString note);
    // Keeps the conversations with a run in flight where a start after
    // Zorvan's end finds them, and writes their rows then.
    void setInFlight(const PersistentIdentifier& conversationId, bool inFlight);
    static QCoro::Task<> recordCutOffRuns(AgentRunnerTranscriptFactory transcripts);
    void returnPrompt(const PersistentIdentifier& conversationId, const QString& prompt, const QString& why);
    void notifyPromptFinished(const PersistentIdentifier& conversationId, PromptEndReason reason);
    void setActive(const PersistentIdentifier& conversationId, bool active);

    std::shared_ptr<Persistence> m_modelContainer;
    AgentRunnerTranscriptFactory m_transcripts;
    std::map<AgentType, RunnerFactory> m_factories;
    QHash<PersistentIdentifier, std::shared_ptr<AgentRunner>> m_shellRunners;
    std::map<AgentType, std::shared_ptr<AgentRunner>> m_sharedRunners; // codex, cursor, zorvan
    QSet<PersistentIdentifier> m_activeConversations;
    QHash<PersistentIdentifier, std::shared_ptr<bool>> m_runStops; // set when the run is stopped
    std::shared_ptr<QHash<PersistentIdentifier, QSet<QString>>> m_openCalls =
        std::make_shared<QHash<PersistentIdentifier, QSet<QString>>>();
    std::shared_ptr<QSet<PersistentIdentifier>> m_storedPrompts =
        std::make_shared<QSet<PersistentIdentifier>>();
    QHash<PersistentIdentifier, ReturnedPrompt> m_returnedPrompts;
};
