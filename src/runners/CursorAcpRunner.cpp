/*
 * Carries one prompt from request to finished turn. send() makes sure a running agent process
 * exists, records the user prompt, prepares session and model, then waits on "session/prompt"
 * while the connection's update handler feeds the ingestor. When that request ends, the remaining
 * text is flushed, the turn's processes are settled, and only then is the outcome reported.
 * cancel() may run in the middle of this, since send() suspends at its awaits. Connections,
 * ingestor and transcript belong to the runner, so send() checks after each await that the runner
 * still exists.
 */
#include "runners/CursorAcpRunner.h"

#include "model/AgentType.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerJson.h"
#include "runners/CursorAcpConnection.h"
#include "runners/CursorSessionSetup.h"
#include "runners/CursorUpdateIngestor.h"
#include "support/Log.h"

#include <exception>
#include <utility>

using nlohmann::json;

CursorAcpRunner::CursorAcpRunner(AgentRunnerTranscriptFactory transcripts)
    : m_transcripts(std::move(transcripts)) {
    Z_TRACE();
}

// The connections are children: each ends its agent's process group.
CursorAcpRunner::~CursorAcpRunner() = default;

// Creates transcript and ingestor together on first use. m_ingestor is null until then, so code
// that uses it relies on an earlier call; ensureConnection() makes one before it creates a
// connection.
AgentRunnerTranscript& CursorAcpRunner::itemActor() {
    if (!m_itemActor) {
        m_itemActor = m_transcripts();
        m_ingestor = std::make_unique<CursorUpdateIngestor>(*m_itemActor);
    }
    return *m_itemActor;
}

// A missing entry and an entry whose connection has been deleted both give null.
CursorAcpConnection* CursorAcpRunner::connection(const PersistentIdentifier& conversationId) const {
    auto it = m_connections.find(conversationId);
    return it == m_connections.end() ? nullptr : it->second.data();
}

QCoro::Task<> CursorAcpRunner::ensureConnection(PersistentIdentifier conversationId, QString binaryPath,
                                                QString workingDirectory,
                                                std::optional<QString> resumedSessionId) {
    Z_TRACE();
    QPointer self(this);
    CursorAcpConnection* existing = connection(conversationId);
    if (existing && existing->isRunning())
        co_return;
    // The old connection's session wins over the one in the request: with "s2" on the connection
    // and "s1" in the request, "s2" is resumed.
    const std::optional<QString> resume =
        existing && existing->sessionId ? existing->sessionId : resumedSessionId;
    if (existing) {
        existing->close(std::make_exception_ptr(AgentRunnerError::processDied()));
        existing->deleteLater();
    }
    itemActor();
    m_ingestor->reset(conversationId);
    // A QPointer, because another call for the same conversation can replace and delete this
    // connection while its start is awaited.
    QPointer<CursorAcpConnection> fresh = new CursorAcpConnection(this);
    fresh->sessionId = resume;
    fresh->setUpdateHandler([this, conversationId](QString kind, json update, QByteArray line) {
        return m_ingestor->ingest(conversationId, std::move(kind), std::move(update), std::move(line));
    });
    m_connections[conversationId] = fresh;
    std::exception_ptr failure;
    try {
        co_await fresh->start(binaryPath, workingDirectory);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw AgentRunnerError::notConnected();
    if (failure) {
        if (fresh) {
            fresh->close(failure);
            fresh->deleteLater();
        }
        // Erases the entry only if it still refers to this connection, so that a replacement made
        // during the await is kept.
        if (connection(conversationId) == fresh.data())
            m_connections.erase(conversationId);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> CursorAcpRunner::send(AgentRunRequest runRequest) {
    Z_TRACE();
    Z_LOG_DEBUG(QLatin1String("CursorAcpRunner.send conv=") + runRequest.conversationId.toText() +
                QLatin1String(" model=") + runRequest.model);
    QPointer self(this);
    const PersistentIdentifier conversationId = runRequest.conversationId;
    const QString workingDirectory = runRequest.workingDirectory;

    co_await ensureConnection(conversationId, runRequest.binaryPath, workingDirectory,
                              runRequest.resumedSessionId);
    if (!self)
        throw AgentRunnerError::notConnected(); // the runner is gone
    m_ingestor->clearText(conversationId);
    co_await itemActor().appendUserPrompt(conversationId, runRequest.prompt, AgentType::cursor);
    if (!self)
        throw AgentRunnerError::notConnected();
    // The connection is looked up again after each await instead of being kept, as it may have
    // been replaced or deleted meanwhile.
    const QString sessionId = co_await CursorSessionSetup::ensureSession(
        connection(conversationId), conversationId, workingDirectory, m_transcripts);
    if (!self)
        throw AgentRunnerError::notConnected();
    co_await CursorSessionSetup::applyModelSelection(connection(conversationId), sessionId, runRequest.model,
                                                     runRequest.effort);
    if (!self)
        throw AgentRunnerError::notConnected();

    QPointer<CursorAcpConnection> turn = connection(conversationId);
    if (!turn)
        throw AgentRunnerError::notConnected();
    // What the agent starts from now on is this turn's.
    m_turnProcesses.begin(conversationId, turn->mark);
    json result;
    // Held back instead of thrown at once, because the flush and the settling below have to happen
    // for a failed turn too.
    std::exception_ptr failure;
    const json prompt = {
        {"sessionId", sessionId.toStdString()},
        {"prompt", json::array({{{"type", "text"}, {"text", runRequest.prompt.toStdString()}}})}};
    try {
        result = co_await turn->request(QLatin1String("session/prompt"), prompt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        throw AgentRunnerError::notConnected();
    // The text the agent wrote before the turn ended is kept, ahead of a
    // failure item, also when the process is gone with its connection.
    co_await m_ingestor->flush(conversationId, runRequest.model);
    if (!self)
        throw AgentRunnerError::notConnected();
    // An empty reason stands for a failed request; it matches none of the names below, so settle()
    // gets false. A reply without a stopReason counts as end_turn and gives true.
    const QString stopReason =
        failure ? QString()
                : AgentRunnerJson::string(result, "stopReason").value_or(QLatin1String("end_turn"));
    // An answer the agent gave (a refusal too) is a normal end: what it left
    // running stays. A failed, cancelled or otherwise cut turn ends all.
    m_turnProcesses.settle(conversationId, stopReason == QLatin1String("end_turn") ||
                                               stopReason == QLatin1String("max_tokens") ||
                                               stopReason == QLatin1String("max_turn_requests") ||
                                               stopReason == QLatin1String("refusal"));
    if (failure)
        std::rethrow_exception(failure);

    // A refusal is left out here although it settled as a normal end: it returns too, but with a
    // notice in the log.
    if (stopReason == QLatin1String("end_turn") || stopReason == QLatin1String("max_tokens") ||
        stopReason == QLatin1String("max_turn_requests"))
        co_return;
    if (stopReason == QLatin1String("cancelled") || stopReason == QLatin1String("refusal")) {
        Z_LOG_NOTICE(QLatin1String("cursor turn ended: ") + stopReason);
        co_return;
    }
    // Any other reason is an error to the caller: "foo" settles with false and then throws an rpc
    // error made from "session/prompt: foo".
    throw AgentRunnerError::rpc(QLatin1String("session/prompt: ") + stopReason);
}

QString CursorAcpRunner::takeEndNote(const PersistentIdentifier& conversationId) {
    return m_turnProcesses.takeEndNote(conversationId);
}

// Does nothing without a connection or a session id. Settling here does not end a waiting send(),
// which settles the same conversation again once its prompt request ends.
QCoro::Task<> CursorAcpRunner::cancel(PersistentIdentifier conversationId) {
    Z_TRACE();
    CursorAcpConnection* c = connection(conversationId);
    if (!c || !c->sessionId)
        co_return;
    const json params = {{"sessionId", c->sessionId->toStdString()}};
    try {
        // notify() throws when the connection is gone; the error is only logged, so that the
        // settling below still happens.
        c->notify(QLatin1String("session/cancel"), params);
    } catch (const std::exception& e) {
        Z_LOG_ERROR(QLatin1String("session/cancel failed: ") + QString::fromUtf8(e.what()));
    }
    // Whatever the agent does with the cancel, nothing the turn started runs on.
    m_turnProcesses.settle(conversationId, false);
}
