/*
 * Takes prompts for conversations, runs each in a coroutine of its own and sees to it that the
 * run's traces are cleared up however it ends. A transcript factory has to be set first; send()
 * then records the conversation as active and in flight and starts run(), which waits for the
 * runner and handles success or failure. cancelRunner() is the other way out: it shares a stop
 * flag with run(), and once that flag is set the stopping side does the announcing while run()
 * merely closes leftover calls. Conversations in flight are also kept in the settings, so that the
 * next start can write a row for each run that was cut off.
 */
#include "runners/AgentRunnerStore.h"

#include "runners/TrackedTranscript.h"

#include "model/ConversationItemModelActor.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerError.h"
#include "runners/ClaudeCodeShellRunner.h"
#include "runners/PiShellRunner.h"
#include "support/AppSettings.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include <stdexcept>

namespace {

// Decides which map holds the runner: these kinds get one per conversation in m_shellRunners, the
// others one per kind in m_sharedRunners.
bool isShellKind(AgentType agent) {
    return agent == AgentType::claude || agent == AgentType::pi;
}

// Where the conversations with a run in flight are kept: a run that is
// still there at the next start was cut off by Zorvan's end.
const QString inFlightKey = QStringLiteral("AgentRuns/inFlight");

// The key tells a failure row from an end row, and the note is added only when there is one. The
// key "ended" with the text "The turn was stopped." and no note gives {"ended":"The turn was
// stopped."}.
QByteArray errorJson(const QString& key, const QString& text, const QString& note) {
    QJsonObject object{{key, text}};
    if (!note.isEmpty())
        object.insert(QStringLiteral("processes"), note);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The readable counterpart of errorJson(): the same note, on a line of its own below the text.
QString withNote(const QString& text, const QString& note) {
    return note.isEmpty() ? text : text + QLatin1Char('\n') + note;
}

} // namespace

QString PromptEndReasons::text(PromptEndReason reason) {
    switch (reason) {
    case PromptEndReason::finished:
        return QStringLiteral("finished");
    case PromptEndReason::failed:
        return QStringLiteral("failed");
    case PromptEndReason::cancelled:
        return QStringLiteral("cancelled");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when an enumerator is added without its text.
    return {};
}

// The other kinds have no factory until setRunnerFactory() gives them one. Until then runner()
// returns null for them and a run of theirs ends as failed.
AgentRunnerStore::AgentRunnerStore(QObject* parent) : QObject(parent) {
    m_factories[AgentType::claude] = [](const RunnerContext& context) {
        return std::make_shared<ClaudeCodeShellRunner>(context.transcripts);
    };
    m_factories[AgentType::pi] = [](const RunnerContext& context) {
        return std::make_shared<PiShellRunner>(context.transcripts);
    };
}

AgentRunnerStore::~AgentRunnerStore() {
    // Runs still going end with the store: each is stopped as a stop stops
    // it, its runner told to end the turn, so that the runner's send and the
    // run's task end too (finding the store gone, they announce nothing)
    // rather than wait for ever on a turn that nobody ends.
    const QHash<PersistentIdentifier, std::shared_ptr<bool>> running = std::exchange(m_runStops, {});
    // The flag is set before cancel() is called. The QPointer in run() is cleared only by the
    // QObject destructor, after this body, so a run that resumes inside cancel() still sees the
    // store; the flag then leads it into the stopped branch, which announces nothing.
    for (auto it = running.begin(); it != running.end(); ++it) {
        *it.value() = true;
        std::vector<std::shared_ptr<AgentRunner>> runners;
        if (std::shared_ptr<AgentRunner> shell = m_shellRunners.value(it.key()))
            runners.push_back(std::move(shell));
        // The store doesn't record which kind of runner serves a run, so each shared runner made
        // so far is told, by conversation identifier.
        for (AgentType shared : {AgentType::codex, AgentType::cursor, AgentType::zorvan})
            if (std::shared_ptr<AgentRunner> runner = sharedRunner(shared))
                runners.push_back(std::move(runner));
        for (const std::shared_ptr<AgentRunner>& runner : runners) {
            try {
                runner->cancel(it.key()); // not awaited: the runner ends the turn on its own
            } catch (const std::exception& error) {
                Z_LOG_ERROR(QStringLiteral("cancel failed: ") + QString::fromUtf8(error.what()));
            }
        }
    }
}

void AgentRunnerStore::setModelContainer(std::shared_ptr<Persistence> modelContainer) {
    Z_TRACE();
    // No run is in flight yet: a call the store holds as running was left so
    // by a run of an earlier start that ended with the app (a quit, a crash).
    const bool first = modelContainer && !m_modelContainer;
    // This must happen only once, because a later pass could mark the calls of live runs as
    // failed. The pass isn't awaited; the time taken here keeps it to calls from before this
    // moment, even if a run starts while it is still working.
    if (first)
        closeCallsOfEarlierRuns(modelContainer, QDateTime::currentDateTimeUtc());
    // The wrapper gets the two shared collections that tie the writers to this store:
    // closeOpenCalls() takes the calls left open from one, and run() asks the other whether the
    // prompt was stored.
    m_transcripts = TrackedTranscript::tracking(AgentRunnerTranscript::overStore(modelContainer), m_openCalls,
                                                m_storedPrompts);
    m_modelContainer = std::move(modelContainer);
    // Comes after m_transcripts is set, since the rows are written through it. The task runs at
    // once up to its first wait, so the saved list has been read and removed before this method
    // returns and a run started afterwards can't be mistaken for a cut-off one.
    if (first)
        recordCutOffRuns(m_transcripts);
}

// Leaves m_modelContainer alone. If no container was set, setInFlight() keeps nothing for runs
// that write through these writers.
void AgentRunnerStore::setTranscriptFactory(AgentRunnerTranscriptFactory transcripts) {
    Z_TRACE();
    m_transcripts = TrackedTranscript::tracking(std::move(transcripts), m_openCalls, m_storedPrompts);
}

// Takes effect when runner() next has to make a runner of this kind; one that is already kept
// stays in use.
void AgentRunnerStore::setRunnerFactory(AgentType agent, RunnerFactory factory) {
    Z_TRACE();
    m_factories[agent] = std::move(factory);
}

// Null means that no runner of this kind has been made yet; asking doesn't make one.
std::shared_ptr<AgentRunner> AgentRunnerStore::sharedRunner(AgentType agent) const {
    const auto it = m_sharedRunners.find(agent);
    return it == m_sharedRunners.end() ? nullptr : it->second;
}

std::optional<AgentRunnerStore::ReturnedPrompt>
AgentRunnerStore::takeReturnedPrompt(const PersistentIdentifier& conversationId) {
    const auto it = m_returnedPrompts.find(conversationId);
    if (it == m_returnedPrompts.end())
        return std::nullopt;
    // Copied before the erase, which ends the life of the stored entry. A second call finds
    // nothing and returns nullopt.
    ReturnedPrompt returned = *it;
    m_returnedPrompts.erase(it);
    return returned;
}

// Signals go out only when the state really changes. When a stop and the end of a run both mark
// the conversation inactive, listeners hear of it once.
void AgentRunnerStore::setActive(const PersistentIdentifier& conversationId, bool active) {
    if (active == m_activeConversations.contains(conversationId))
        return;
    if (active)
        m_activeConversations.insert(conversationId);
    else
        m_activeConversations.remove(conversationId);
    if (active)
        Q_EMIT conversationsStarted({conversationId});
    else
        Q_EMIT conversationsStopped({conversationId});
    Q_EMIT activeConversationsChanged();
}

// Returns the kept runner or makes and keeps a new one. Null means there is no factory or the
// factory made nothing; nothing is kept then, so the next call tries again.
std::shared_ptr<AgentRunner> AgentRunnerStore::runner(const PersistentIdentifier& conversationId,
                                                      AgentType agent) {
    Z_TRACE();
    if (isShellKind(agent)) {
        if (auto existing = m_shellRunners.value(conversationId))
            return existing;
    } else if (auto existing = sharedRunner(agent)) {
        return existing;
    }
    const auto factory = m_factories.find(agent);
    if (factory == m_factories.end() || !factory->second)
        return nullptr;
    // The context carries the transcript factory as it is now, so the factory has to be in place
    // before the first run of a conversation or shared kind.
    std::shared_ptr<AgentRunner> made = factory->second(RunnerContext{m_modelContainer, m_transcripts});
    if (!made)
        return nullptr;
    if (isShellKind(agent))
        m_shellRunners.insert(conversationId, made);
    else
        m_sharedRunners[agent] = made;
    Q_EMIT runnersChanged();
    return made;
}

// True means the request was taken, not that the run will succeed. A missing runner also gives
// true and comes back later as a failed run, with a failure row and the prompt returned.
bool AgentRunnerStore::send(AgentRunRequest request, AgentType agent) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("AgentRunnerStore.send agent=") + AgentTypes::rawValue(agent) +
                QStringLiteral(" conv=") + request.conversationId.toText());
    if (!m_transcripts) {
        Z_LOG_ERROR(QStringLiteral("modelContainer not configured"));
        return false;
    }
    if (m_activeConversations.contains(request.conversationId)) {
        Z_LOG_DEBUG(QStringLiteral("AgentRunnerStore.send skipped \u2014 already active"));
        return false;
    }
    std::shared_ptr<AgentRunner> chosen = runner(request.conversationId, agent);
    // Each run gets a flag of its own, reachable both from m_runStops and from the run. A stopped
    // run whose send returns late still sees its own flag, even when the conversation has a newer
    // run by then.
    auto stopped = std::make_shared<bool>(false);
    m_runStops.insert(request.conversationId, stopped);
    // Marks left by the previous run have to go first: with an old entry here, a run that fails
    // before storing its prompt would look as if it had stored it, and the prompt would not be
    // handed back.
    m_storedPrompts->remove(request.conversationId);
    m_returnedPrompts.remove(request.conversationId);
    // Set before run() is called, because that coroutine starts at once and may finish without
    // ever waiting. Set afterwards, the conversation would stay active after such a run, and its
    // end would not be announced.
    setActive(request.conversationId, true);
    setInFlight(request.conversationId, true);
    // Fire and forget: the task keeps itself, the runner and the request alive.
    run(std::move(chosen), std::move(request), m_transcripts, std::move(stopped));
    return true;
}

QCoro::Task<> AgentRunnerStore::run(std::shared_ptr<AgentRunner> runner, AgentRunRequest request,
                                    AgentRunnerTranscriptFactory transcripts, std::shared_ptr<bool> stopped) {
    Z_TRACE();
    // The store can be destroyed during any wait below, so self is checked after a wait before
    // members are used again.
    QPointer<AgentRunnerStore> self(this);
    // Both are copied now because the request is moved into the runner's send, and they are needed
    // after it.
    const PersistentIdentifier conversationId = request.conversationId;
    const QString prompt = request.prompt;
    std::exception_ptr failure;
    try {
        // Thrown inside the try so that a missing runner takes the same path as a runner that
        // fails.
        if (!runner)
            throw std::runtime_error("no runner is installed for this agent");
        co_await runner->send(std::move(request));
    } catch (...) {
        // C++ doesn't allow co_await in a catch block, so the exception is kept here and dealt
        // with after it.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // What the turn's end ended of its processes (a failed turn ends them all).
    const QString note = runner ? runner->takeEndNote(conversationId) : QString();
    // Removes the entry only if it is still this run's flag. If this run was stopped and a new
    // prompt sent before its send returned, the map holds the newer run's flag, which must stay
    // for a later stop to find.
    if (m_runStops.value(conversationId) == stopped)
        m_runStops.remove(conversationId);
    // The active mark, the in-flight entry and the notification are left to cancelRunner() here,
    // since a newer run may already own them.
    if (*stopped) {
        // The stop has been announced: what the stopped agent left running
        // ends as stopped, and its end is no failure of its own.
        co_await closeOpenCalls(conversationId, transcripts, cancelledCallText());
        if (failure)
            Z_LOG_NOTICE(QStringLiteral("stopped run ended with: ") + AgentRunnerError::logText(failure));
        co_return;
    }
    // Nothing of the turn runs on: a call the agent never reported the end
    // of does not stay running.
    co_await closeOpenCalls(conversationId, transcripts,
                            failure ? failedRunCallText() : unfinishedCallText());
    if (!self)
        co_return;
    setInFlight(conversationId, false);
    if (!failure) {
        // Read after the wait above: a stop that came during it has already made the conversation
        // inactive and announced "cancelled", and "finished" must not follow.
        const bool wasActive = isActive(conversationId);
        setActive(conversationId, false);
        if (wasActive)
            notifyPromptFinished(conversationId, PromptEndReason::finished);
        co_return;
    }
    const QString description = ErrorText::describe(failure);
    Z_LOG_ERROR(QStringLiteral("AgentRunnerStore.send failed: ") + AgentRunnerError::logText(failure));
    // Only a prompt that never reached the transcript goes back. One that did is already visible
    // there, and returning it would give it to the user twice.
    if (!m_storedPrompts->contains(conversationId))
        returnPrompt(conversationId, prompt, description);
    // Written while the conversation still counts as active, so that whoever reacts to
    // conversationsStopped can already find the failure row, unless writing it failed.
    co_await recordFailure(description, conversationId, std::move(transcripts), note);
    if (!self)
        co_return;
    // Asked again for the same reason as on success: a stop may have come while the row was being
    // written.
    const bool wasActive = isActive(conversationId);
    setActive(conversationId, false);
    if (wasActive)
        notifyPromptFinished(conversationId, PromptEndReason::failed);
}

// The prompt is kept before the signal goes out, so a connected slot can call takeReturnedPrompt()
// straight away. A newer prompt replaces one that nobody took.
void AgentRunnerStore::returnPrompt(const PersistentIdentifier& conversationId, const QString& prompt,
                                    const QString& why) {
    m_returnedPrompts.insert(conversationId, ReturnedPrompt{prompt, why});
    Q_EMIT promptReturned(conversationId);
}

// A write that throws a standard exception is only logged, so run() still gets to mark the
// conversation inactive. The arguments are taken by value because the coroutine uses them after it
// has suspended.
QCoro::Task<> AgentRunnerStore::recordFailure(QString description, PersistentIdentifier conversationId,
                                              AgentRunnerTranscriptFactory transcripts, QString note) {
    Z_TRACE();
    try {
        std::unique_ptr<AgentRunnerTranscript> itemActor = transcripts();
        // With the description "timed out" and the note "1 process ended", the JSON holds "timed
        // out" under "error" and the note under "processes", and the text reads "The agent run
        // failed: timed out" with the note on the next line.
        co_await itemActor->appendFailureEvent(
            conversationId, errorJson(QStringLiteral("error"), description, note),
            withNote(QStringLiteral("The agent run failed: ") + description, note));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("couldn't record failure: ") + QString::fromUtf8(error.what()));
    }
}

// Static and working on its own arguments alone, so it can finish after the store is gone. The row
// is stored as a failure event too, but under "ended" instead of "error".
QCoro::Task<> AgentRunnerStore::recordEnd(PersistentIdentifier conversationId,
                                          AgentRunnerTranscriptFactory transcripts, QString text,
                                          QString note) {
    Z_TRACE();
    if (!transcripts)
        co_return;
    try {
        std::unique_ptr<AgentRunnerTranscript> itemActor = transcripts();
        co_await itemActor->appendFailureEvent(conversationId, errorJson(QStringLiteral("ended"), text, note),
                                               withNote(text, note));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("couldn't record the turn's end: ") + QString::fromUtf8(error.what()));
    }
}

// Rewrites the whole saved list: old entries of the conversation are dropped first, so adding it
// twice still leaves one.
void AgentRunnerStore::setInFlight(const PersistentIdentifier& conversationId, bool inFlight) {
    // Only runs over the object store are kept: their identifiers outlive the app.
    if (!m_modelContainer)
        return;
    AppSettings settings;
    QJsonArray kept = QJsonDocument::fromJson(settings.value(inFlightKey).toByteArray()).array();
    // Runs backwards so that a removal doesn't shift the entries still to be visited: from A, B,
    // A, dropping A removes index 2, keeps B at 1 and removes index 0. An entry that can't be read
    // as an identifier matches nothing and stays.
    for (qsizetype i = kept.size() - 1; i >= 0; --i)
        if (PersistentIdentifier::fromJson(kept.at(i).toObject()) == conversationId)
            kept.removeAt(i);
    if (inFlight)
        kept.append(conversationId.toJson());
    if (kept.isEmpty())
        settings.remove(inFlightKey);
    else
        settings.setValue(inFlightKey, QJsonDocument(kept).toJson(QJsonDocument::Compact));
}

QCoro::Task<> AgentRunnerStore::recordCutOffRuns(AgentRunnerTranscriptFactory transcripts) {
    Z_TRACE();
    QList<PersistentIdentifier> cutOff;
    {
        AppSettings settings;
        const QJsonArray kept = QJsonDocument::fromJson(settings.value(inFlightKey).toByteArray()).array();
        // Removed before any row is written, so a run gets at most one such row even if the
        // application ends again halfway through.
        settings.remove(inFlightKey);
        for (const QJsonValue& value : kept)
            if (std::optional<PersistentIdentifier> id = PersistentIdentifier::fromJson(value.toObject()))
                cutOff << *id;
    }
    // An identifier of another store resolves to nothing there: no row.
    for (const PersistentIdentifier& conversationId : cutOff)
        co_await recordEnd(conversationId, transcripts, cutOffTurnText(), {});
}

QCoro::Task<> AgentRunnerStore::closeOpenCalls(PersistentIdentifier conversationId,
                                               AgentRunnerTranscriptFactory transcripts, QString output) {
    Z_TRACE();
    // Taking the set also empties it. A stopped run is closed both by run() and by cancelRunner();
    // whichever comes second finds nothing and writes nothing. This is the only use of a member
    // here, and it comes before the first wait.
    const QSet<QString> open = m_openCalls->take(conversationId);
    if (open.isEmpty() || !transcripts)
        co_return;
    try {
        std::unique_ptr<AgentRunnerTranscript> itemActor = transcripts();
        for (const QString& toolCallId : open)
            co_await itemActor->completeToolInvocation(conversationId, toolCallId, output, true);
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("couldn't close unfinished tool calls: ") +
                    QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> AgentRunnerStore::closeCallsOfEarlierRuns(std::shared_ptr<Persistence> modelContainer,
                                                        QDateTime before) {
    Z_TRACE();
    try {
        // The actor lives in the coroutine's frame and was given the container by value, so the
        // work doesn't depend on the store, which doesn't wait for it.
        ConversationItemModelActor items(std::move(modelContainer));
        const int closed = co_await items.failRunningToolInvocations(before, interruptedCallText());
        if (closed > 0)
            Z_LOG_NOTICE(QString::number(closed) +
                         QStringLiteral(" tool calls left running by an earlier run marked failed"));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(QStringLiteral("couldn't close the tool calls of earlier runs: ") +
                    QString::fromUtf8(error.what()));
    }
}

// Used by both run() and cancelRunner() for a stopped run, so a call reads the same whichever of
// them closes it.
QString AgentRunnerStore::cancelledCallText() {
    return QStringLiteral("cancelled");
}

QString AgentRunnerStore::failedRunCallText() {
    return QStringLiteral("The agent run failed before the call finished.");
}

QString AgentRunnerStore::unfinishedCallText() {
    return QStringLiteral("The agent ended its turn before the call finished.");
}

QString AgentRunnerStore::interruptedCallText() {
    return QStringLiteral("Zorvan ended before the call finished.");
}

QString AgentRunnerStore::stoppedTurnText() {
    return QStringLiteral("The turn was stopped.");
}

QString AgentRunnerStore::cutOffTurnText() {
    return QStringLiteral("Zorvan ended before the turn finished.");
}

void AgentRunnerStore::notifyPromptFinished(const PersistentIdentifier& conversationId,
                                            PromptEndReason reason) {
    Z_TRACE();
    Q_EMIT NotificationHub::instance().shellPromptFinished(conversationId, PromptEndReasons::text(reason));
}

// Order matters: flag the run, cancel the runners, mark it inactive and announce it, then write
// the rows. Until the cancels have returned the conversation stays active, so send() refuses a new
// prompt for it.
QCoro::Task<> AgentRunnerStore::cancelRunner(PersistentIdentifier conversationId) {
    Z_TRACE();
    QPointer<AgentRunnerStore> self(this);
    // Remembered now because the mark is cleared below, and only a conversation that was running
    // gets a row for the stopped turn.
    const bool wasRunning = isActive(conversationId);
    // From here the run ends because of the stop, whenever its send returns.
    if (std::shared_ptr<bool> stopped = m_runStops.take(conversationId))
        *stopped = true;
    std::vector<std::shared_ptr<AgentRunner>> toCancel;
    // Taken out of the map, so the next prompt gets a new runner. The shared ones stay, as they
    // may be serving other conversations; the list's own pointers keep all of them alive through
    // the waits.
    if (std::shared_ptr<AgentRunner> shell = m_shellRunners.take(conversationId)) {
        Q_EMIT runnersChanged();
        toCancel.push_back(std::move(shell));
    }
    for (AgentType shared : {AgentType::codex, AgentType::cursor, AgentType::zorvan})
        if (auto runner = sharedRunner(shared))
            toCancel.push_back(std::move(runner));
    QStringList notes;
    for (const std::shared_ptr<AgentRunner>& runner : toCancel) {
        try {
            co_await runner->cancel(conversationId);
        } catch (const std::exception& error) {
            // A cancel never fails by contract; a stop goes on regardless.
            Z_LOG_ERROR(QStringLiteral("cancel failed: ") + QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
        if (const QString note = runner->takeEndNote(conversationId); !note.isEmpty())
            notes << note;
    }
    setActive(conversationId, false);
    setInFlight(conversationId, false);
    notifyPromptFinished(conversationId, PromptEndReason::cancelled);
    // Copied to a local: after the next wait only locals and static methods are used, so self
    // needs no further check.
    const AgentRunnerTranscriptFactory transcripts = m_transcripts;
    co_await closeOpenCalls(conversationId, transcripts, cancelledCallText());
    // The stopped turn says so in a row of its own, after its calls.
    if (wasRunning)
        co_await recordEnd(conversationId, transcripts, stoppedTurnText(), notes.join(QLatin1Char('\n')));
}
