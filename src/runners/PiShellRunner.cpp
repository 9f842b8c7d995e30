/*
 * Connects the shell session's hooks to a PiIngestion, which does the reading of events and keeps
 * the turn's state. Session lines are recognised here separately, since ingestion ignores their
 * type. prepareTurn has to precede a turn's lines and finishTurn to follow them.
 */
#include "runners/PiShellRunner.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

PiShellRunner::PiShellRunner(AgentRunnerTranscriptFactory transcripts)
    : ShellSessionRunner(AgentType::pi, std::move(transcripts)) {}

std::optional<QString> PiShellRunner::sessionIdOf(const QByteArray& line) {
    Z_TRACE();
    const std::optional<nlohmann::json> object = AgentRunnerJson::parseObject(line);
    // Lines of other types, and lines that are not JSON objects, give none; so does a session line
    // without a string "id".
    if (!object || AgentRunnerJson::string(*object, "type") != QStringLiteral("session"))
        return std::nullopt;
    return AgentRunnerJson::string(*object, "id");
}

std::optional<QString> PiShellRunner::parseSessionId(const QByteArray& line) const {
    Z_TRACE();
    return sessionIdOf(line);
}

void PiShellRunner::prepareTurn() {
    Z_TRACE();
    // Drops a usage or an error that the previous turn left untaken.
    m_ingestion.resetTurn();
}

QCoro::Task<> PiShellRunner::ingestLine(QByteArray line, PersistentIdentifier conversationId,
                                        AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    co_await m_ingestion.ingestPiLine(std::move(line), conversationId, itemActor);
}

QCoro::Task<> PiShellRunner::finishTurn(PersistentIdentifier conversationId,
                                        AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    co_await m_ingestion.finalizeTurnUsage(conversationId, itemActor);
}

bool PiShellRunner::isSessionNotFound(const QString& text) const {
    // pi's words for a --session it has no file of.
    return text.contains(QLatin1String("No session found matching"), Qt::CaseInsensitive);
}
