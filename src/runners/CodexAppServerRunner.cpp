/*
 * Runs the Codex turns of many conversations over one shared app-server connection. A send stores
 * the prompt, gets the server running, resumes or starts the conversation's thread, starts a turn
 * and then suspends until that turn ends. Notifications find their conversation through the thread
 * and turn maps that send fills; one that ends a turn releases the waiting send with its outcome,
 * and a lost server fails all waiting sends. Code that touches members after a suspension first
 * checks through a QPointer that the runner still exists.
 */
#include "runners/CodexAppServerRunner.h"

#include "runners/AgentRunnerError.h"
#include "runners/CodexAppServerConnection.h"
#include "runners/CodexItemIngestor.h"
#include "support/JsonAdapters.h"
#include "support/Log.h"

#include <QSet>

using nlohmann::json;

namespace {

// Server notifications that are neither logged nor ingested: streaming
// deltas and status changes that the completed items repeat.
const QSet<QString>& quietMethods() {
    static const QSet<QString> methods = {
        QStringLiteral("item/agentMessage/delta"),
        QStringLiteral("item/commandExecution/outputDelta"),
        QStringLiteral("item/fileChange/outputDelta"),
        QStringLiteral("item/reasoning/summaryTextDelta"),
        QStringLiteral("item/reasoning/textDelta"),
        QStringLiteral("item/reasoning/summaryPartAdded"),
        QStringLiteral("item/plan/delta"),
        QStringLiteral("codex/event/reasoning_content_delta"),
        QStringLiteral("turn/started"),
        QStringLiteral("thread/started"),
        QStringLiteral("thread/status/changed"),
    };
    return methods;
}

// Aborted and failed turns end a turn just as completed ones do, so a waiting send is released for
// each; endTurn works out the outcome.
bool endsTurn(const QString& method) {
    return method == QLatin1String("turn/completed") || method == QLatin1String("turn/aborted") ||
           method == QLatin1String("turn/failed");
}

// The "id" string of the object's `container` member, else its `key` string.
std::optional<QString> nestedId(const json& object, const char* container, const char* key) {
    // A container without a string "id" falls through to the flat key: {"turn":{},"turnId":"t1"}
    // still gives "t1".
    if (auto it = object.find(container); it != object.end() && it->is_object())
        if (auto id = Json::string(*it, "id"))
            return id;
    return Json::string(object, key);
}

} // namespace

CodexAppServerRunner::CodexAppServerRunner(AgentRunnerTranscriptFactory transcripts, QObject* parent)
    : m_transcripts(std::move(transcripts)) {
    Z_TRACE();
    setParent(parent);
    m_connection = new CodexAppServerConnection(this);
    m_connection->setNotificationHandler([this](QString method, json params, QByteArray line) {
        return handleNotification(std::move(method), std::move(params), std::move(line));
    });
    m_connection->setDisconnectHandler(
        [this](std::exception_ptr error) { handleDisconnect(std::move(error)); });
}

CodexAppServerRunner::~CodexAppServerRunner() = default;

AgentRunnerTranscript& CodexAppServerRunner::transcript() {
    // The ingestor is created together with the transcript it writes to, so code that uses
    // m_ingestor must have called transcript() before, as send and handleNotification do.
    if (!m_transcript) {
        m_transcript = m_transcripts();
        m_ingestor = std::make_unique<CodexItemIngestor>(*m_transcript);
    }
    return *m_transcript;
}

// Finishes when the turn has ended, not when the server has accepted it, and throws the turn's
// failure. The maps hold one running turn per conversation, so sends of the same conversation must
// not overlap.
QCoro::Task<> CodexAppServerRunner::send(AgentRunRequest request) {
    Z_TRACE();
    Z_LOG_DEBUG(QStringLiteral("CodexAppServerRunner.send conv=") + request.conversationId.toText() +
                QStringLiteral(" model=") + request.model);
    QPointer self(this);
    const PersistentIdentifier conversationId = request.conversationId;

    // The prompt is stored first, so a server that cannot start leaves the
    // prompt and its failure in the transcript.
    co_await transcript().appendUserPrompt(conversationId, request.prompt, AgentType::codex);
    if (!self)
        co_return;
    co_await m_connection->ensureRunning(request.binaryPath);
    if (!self)
        co_return;
    // A session already known is kept: its thread then takes precedence over the resumedSessionId
    // that a later request carries.
    if (!m_sessions.contains(conversationId))
        m_sessions.insert(conversationId, Session{request.resumedSessionId, request.workingDirectory});

    const QString cwd = request.workingDirectory;
    Thread thread;
    // Copied out of the hash, since other sends may insert into m_sessions while this one is
    // suspended.
    const QByteArray mark = m_sessions.value(conversationId).mark;
    if (const auto existing = m_sessions.value(conversationId).providerThreadId)
        thread = co_await resumeOrStartThread(*existing, cwd, request.model, mark);
    else {
        thread.id = co_await startThread(cwd, request.model, mark);
        thread.fresh = true;
    }
    if (!self)
        co_return;
    m_sessions[conversationId].providerThreadId = thread.id;
    // Entered before the turn starts, so notifications that arrive ahead of the reply to
    // "turn/start" can already be routed by their thread.
    m_threadToConversation.insert(thread.id, conversationId);
    if (thread.fresh) {
        // Also after a failed resume: the next prompt then resumes the fresh
        // thread instead of failing on the old one again.
        co_await transcript().updateResumedSessionId(conversationId, thread.id);
        if (!self)
            co_return;
    }

    // What the thread's commands start from now on is this turn's.
    m_turnProcesses.begin(conversationId, mark, m_connection->subreaper());
    // Marks the gap in which the turn may already run while its id is unknown here; endTurn then
    // keeps an end it sees in m_endedEarly, as there is no waiter yet.
    m_startingTurn.insert(conversationId);
    QString turn;
    std::exception_ptr startFailure;
    try {
        turn = co_await startTurn(thread.id, request.prompt, request.model, request.effort);
    } catch (...) {
        startFailure = std::current_exception();
    }
    if (!self)
        co_return;
    m_startingTurn.remove(conversationId);
    // Taken out on failure too, so that no early outcome is left over for the next send.
    const QHash<QString, std::exception_ptr> endedEarly = m_endedEarly.take(conversationId);
    if (startFailure || turn.isEmpty())
        m_turnProcesses.settle(conversationId, false);
    if (startFailure)
        std::rethrow_exception(startFailure);
    if (turn.isEmpty())
        throw AgentRunnerError::rpc(QStringLiteral("turn/start: missing turn id"));

    std::exception_ptr outcome;
    // Asks for the key and not for the value, because a turn that completed well is recorded with
    // a null exception_ptr.
    if (endedEarly.contains(turn)) {
        // The turn ended before this send resumed from the reply to "turn/start".
        outcome = endedEarly.value(turn);
    } else {
        // Nothing suspends between leaving m_startingTurn and registering the waiter, so an end of
        // the turn is either in m_endedEarly already or finds the waiter.
        m_turnToConversation.insert(turn, conversationId);
        m_conversationToTurn.insert(conversationId, turn);
        Awaiters::OneShot<bool> waiter;
        m_turnContinuations.insert(turn, waiter);
        try {
            co_await waiter;
        } catch (...) {
            // Held back until the processes are settled and the agent messages flushed, so both
            // steps also happen for a failed turn.
            outcome = std::current_exception();
        }
        if (!self)
            co_return;
    }
    // Codex alone leaves what its commands started on purpose in sessions of
    // their own; a turn that failed, was stopped or lost its server ends all.
    m_turnProcesses.settle(conversationId, !outcome);
    co_await m_ingestor->flushAgentMessages(conversationId);
    if (outcome)
        std::rethrow_exception(outcome);
}

QString CodexAppServerRunner::takeEndNote(const PersistentIdentifier& conversationId) {
    return m_turnProcesses.takeEndNote(conversationId);
}

json CodexAppServerRunner::markConfig(const QByteArray& mark) {
    // Split at the first equals sign only, so the value may contain more: "A=b=c" sets the
    // variable A to "b=c". The mark must contain one, since indexOf otherwise gives -1, which is
    // no valid length for first().
    const qsizetype equals = mark.indexOf('=');
    return {{"shell_environment_policy",
             {{"set", {{mark.first(equals).toStdString(), mark.sliced(equals + 1).toStdString()}}}}}};
}

// Interrupts the running turn and ends its commands, but does not release the waiting send: that
// takes the turn's end notification or a disconnect.
QCoro::Task<> CodexAppServerRunner::cancel(PersistentIdentifier conversationId) {
    Z_TRACE();
    const auto turn = m_conversationToTurn.constFind(conversationId);
    const auto session = m_sessions.constFind(conversationId);
    if (turn == m_conversationToTurn.cend() || session == m_sessions.cend() || !session->providerThreadId)
        co_return;
    // The identifiers are copied before the await, because the iterators point into hashes that
    // endTurn or another send may change meanwhile.
    json params = {{"threadId", session->providerThreadId->toStdString()}, {"turnId", turn->toStdString()}};
    const std::string thread = session->providerThreadId->toStdString();
    QPointer self(this);
    try {
        co_await m_connection->request(QStringLiteral("turn/interrupt"), std::move(params));
    } catch (const std::exception& error) {
        // Logged and not rethrown, so the clean-up below runs even if the interrupt was refused.
        Z_LOG_ERROR(QStringLiteral("turn/interrupt failed: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // An interrupted turn leaves the commands it started running: end them,
    // and everything they started in sessions of their own. The stop does
    // not wait for the server's answer (a server may never give one).
    json clean = {{"threadId", thread}};
    // Called without co_await: a QCoro task starts at once and runs on after its handle is
    // dropped.
    requestLogged(QStringLiteral("thread/backgroundTerminals/clean"), std::move(clean));
    m_turnProcesses.settle(conversationId, false);
}

// Takes its arguments by value so that they live in the coroutine's frame when the caller does not
// wait, and catches the failure because such a caller would not see it.
QCoro::Task<> CodexAppServerRunner::requestLogged(QString method, json params) {
    Z_TRACE_D(method);
    try {
        co_await m_connection->request(method, std::move(params));
    } catch (const std::exception& error) {
        Z_LOG_ERROR(method + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QString> CodexAppServerRunner::startThread(QString cwd, QString model, QByteArray mark) {
    Z_TRACE();
    // Approval and sandbox settings are the same as in resumeOrStartThread and must change
    // together, or new and resumed threads would ask for different ones. Approvals stay off
    // because the connection treats a server's request as a notification and sends no answer.
    json params = {{"cwd", cwd.toStdString()},
                   {"model", model.toStdString()},
                   {"approvalPolicy", "never"},
                   {"sandbox", "danger-full-access"},
                   {"config", markConfig(mark)}};
    const json result = co_await m_connection->request(QStringLiteral("thread/start"), std::move(params));
    const auto thread = extractThreadId(result);
    // Without an id no turn could be started on the thread, so this is an error; a resume can fall
    // back on the id it was given.
    if (!thread)
        throw AgentRunnerError::rpc(QStringLiteral("thread/start: missing thread id"));
    co_return *thread;
}

// Prefers the existing thread, but a failed resume leads to a new one, so the prompt still runs.
// The fresh flag tells send to store the new id.
QCoro::Task<CodexAppServerRunner::Thread>
CodexAppServerRunner::resumeOrStartThread(QString existing, QString cwd, QString model, QByteArray mark) {
    Z_TRACE();
    QPointer self(this);
    json params = {{"threadId", existing.toStdString()}, {"cwd", cwd.toStdString()},
                   {"model", model.toStdString()},       {"approvalPolicy", "never"},
                   {"sandbox", "danger-full-access"},    {"config", markConfig(mark)}};
    QString failure;
    try {
        const json result =
            co_await m_connection->request(QStringLiteral("thread/resume"), std::move(params));
        // A reply that names no thread means the existing id stays in use.
        co_return Thread{extractThreadId(result).value_or(existing), false};
    } catch (const std::exception&) {
        // Only the text is kept here, since C++ allows no co_await inside a catch block; the new
        // thread is started after it.
        failure = AgentRunnerError::logText(std::current_exception());
    }
    // The caller expects a thread, so a vanished runner has to be reported by throwing, not by an
    // empty return as in send.
    if (!self)
        throw AgentRunnerError::notConnected();
    Z_LOG_ERROR(QStringLiteral("resume failed (") + failure + QStringLiteral("), starting fresh"));
    Thread fresh;
    fresh.id = co_await startThread(cwd, model, mark);
    fresh.fresh = true;
    co_return fresh;
}

QCoro::Task<QString> CodexAppServerRunner::startTurn(QString threadId, QString prompt, QString model,
                                                     std::optional<QString> effort) {
    Z_TRACE();
    json params = {{"threadId", threadId.toStdString()},
                   {"input", json::array({{{"type", "text"}, {"text", prompt.toStdString()}}})},
                   {"model", model.toStdString()}};
    if (effort)
        params["effort"] = effort->toStdString();
    const json result = co_await m_connection->request(QStringLiteral("turn/start"), std::move(params));
    const auto turn = result.find("turn");
    // An empty string stands for a missing id. It is not thrown here, so that send can settle the
    // turn's processes first.
    if (turn == result.end() || !turn->is_object())
        co_return QString();
    co_return Json::string(*turn, "id").value_or(QString());
}

// Reads {"thread":{"id":"t1"}} and {"threadId":"t1"} alike, which lets it serve both replies and
// notifications.
std::optional<QString> CodexAppServerRunner::extractThreadId(const json& object) {
    Z_TRACE_FREE();
    return nestedId(object, "thread", "threadId");
}

std::optional<QString> CodexAppServerRunner::extractTurnId(const json& object) {
    Z_TRACE_FREE();
    return nestedId(object, "turn", "turnId");
}

// The thread comes first because its entry outlasts the turn, while a turn's entry goes when the
// turn ends. An unknown thread id is no dead end: the turn id is still tried.
std::optional<PersistentIdentifier> CodexAppServerRunner::routeConversation(const json& params) const {
    Z_TRACE();
    if (const auto thread = extractThreadId(params))
        if (auto it = m_threadToConversation.constFind(*thread); it != m_threadToConversation.cend())
            return *it;
    if (const auto turn = extractTurnId(params))
        if (auto it = m_turnToConversation.constFind(*turn); it != m_turnToConversation.cend())
            return *it;
    return std::nullopt;
}

QCoro::Task<> CodexAppServerRunner::handleNotification(QString method, json params, QByteArray line) {
    Z_TRACE();
    const auto conversationId = routeConversation(params);
    // Notifications that belong to no conversation of this runner are dropped, before logging or
    // ingestion.
    if (!conversationId || !m_sessions.contains(*conversationId))
        co_return;
    QPointer self(this);
    if (!quietMethods().contains(method)) {
        Z_LOG_DEBUG_CAT(QStringLiteral("CodexAppServer"), QString::fromUtf8(line));
        // Called for its side effect: it makes sure that m_ingestor exists.
        transcript();
        co_await m_ingestor->ingest(method, params, line, *conversationId);
        if (!self)
            co_return;
    }
    // Comes after ingestion has finished, so the last notification is taken in before the waiting
    // send resumes and flushes.
    if (endsTurn(method))
        endTurn(method, params, *conversationId);
}

void CodexAppServerRunner::endTurn(const QString& method, const json& params,
                                   const PersistentIdentifier& conversationId) {
    Z_TRACE_D(method);
    // A notification that names no turn ends the conversation's running one.
    std::optional<QString> turn = extractTurnId(params);
    if (!turn && m_conversationToTurn.contains(conversationId))
        turn = m_conversationToTurn.value(conversationId);
    if (!turn)
        return;
    m_turnToConversation.remove(*turn);
    // A late end of an older turn must not unregister the turn that is running now.
    if (m_conversationToTurn.value(conversationId) == *turn)
        m_conversationToTurn.remove(conversationId);

    // The server reports a failed turn as completed with the status "failed"
    // and the error inside the turn: that is a failure too.
    const json* failedTurn = nullptr;
    if (auto object = params.find("turn"); object != params.end() && object->is_object() &&
                                           Json::string(*object, "status") == QStringLiteral("failed"))
        failedTurn = &*object;
    std::exception_ptr outcome;
    if (method != QLatin1String("turn/completed") || failedTurn) {
        // A turn with the status "failed" carries its error inside the turn object, the other
        // unsuccessful ends at the top level of the params.
        const json& holder = failedTurn ? *failedTurn : params;
        std::optional<QString> message;
        if (auto error = holder.find("error"); error != holder.end() && error->is_object())
            message = Json::string(*error, "message");
        // Without a message the error names the event: a "turn/completed" with the status "failed"
        // gives "turn/failed", a bare "turn/aborted" gives "turn/aborted".
        outcome = std::make_exception_ptr(
            AgentRunnerError::rpc(message.value_or(failedTurn ? QStringLiteral("turn/failed") : method)));
    }
    if (m_turnContinuations.contains(*turn)) {
        // Removed as it is taken, so a repeated end of the same turn finds no waiter to release
        // again.
        Awaiters::OneShot<bool> waiter = m_turnContinuations.take(*turn);
        if (outcome)
            waiter.fail(outcome);
        else
            waiter.resolve(true);
    } else if (m_startingTurn.contains(conversationId)) {
        // Kept under the turn's id because a late end of an older turn may fall into the same gap;
        // send looks up only its own.
        m_endedEarly[conversationId].insert(*turn, outcome);
    }
}

void CodexAppServerRunner::handleDisconnect(std::exception_ptr error) {
    Z_TRACE();
    // The map is emptied before the first waiter fails, so the loop runs over a local hash that
    // woken code cannot change.
    auto continuations = std::exchange(m_turnContinuations, {});
    for (auto& waiter : continuations)
        waiter.fail(error);
    // Sessions and the thread map stay, so the next prompt can restart the server and resume the
    // same thread.
    m_turnToConversation.clear();
    m_conversationToTurn.clear();
    m_endedEarly.clear();
}
