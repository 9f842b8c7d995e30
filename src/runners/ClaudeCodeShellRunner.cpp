/*
 * Adapts the shell runner's per-line hooks to Claude Code: a line is searched for a session
 * identifier, or handed to the ingestion member, which holds the turn's state.
 */
#include "runners/ClaudeCodeShellRunner.h"

#include "runners/AgentRunnerJson.h"
#include "support/Log.h"

ClaudeCodeShellRunner::ClaudeCodeShellRunner(AgentRunnerTranscriptFactory transcripts)
    : ShellSessionRunner(AgentType::claude, std::move(transcripts)) {}

std::optional<QString> ClaudeCodeShellRunner::sessionIdOf(const QByteArray& line) {
    Z_TRACE();
    const std::optional<nlohmann::json> object = AgentRunnerJson::parseObject(line);
    if (!object)
        return std::nullopt;
    if (std::optional<QString> session = AgentRunnerJson::string(*object, "session_id"))
        return session;
    return AgentRunnerJson::string(*object, "thread_id");
}

std::optional<QString> ClaudeCodeShellRunner::parseSessionId(const QByteArray& line) const {
    Z_TRACE();
    return sessionIdOf(line);
}

QCoro::Task<> ClaudeCodeShellRunner::ingestLine(QByteArray line, PersistentIdentifier conversationId,
                                                AgentRunnerTranscript& itemActor) {
    Z_TRACE();
    // The ingestion takes the line by value, so its bytes last across suspensions; the transcript
    // is only referenced and must outlive this await.
    co_await m_ingestion.ingestClaudeLine(std::move(line), conversationId, itemActor);
}

bool ClaudeCodeShellRunner::isSessionNotFound(const QString& text) const {
    // Matched as a substring in any letter case, so text around the phrase does not matter.
    return text.contains(QLatin1String("No conversation found"), Qt::CaseInsensitive);
}
