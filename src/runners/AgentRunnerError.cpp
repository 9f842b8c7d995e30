#include "runners/AgentRunnerError.h"

#include "support/Log.h"

AgentRunnerError::AgentRunnerError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload)) {
    m_what = description().toStdString();
}

AgentRunnerError AgentRunnerError::agentExitedSilently(const QString& stderrText) {
    return AgentRunnerError(Kind::agentExitedSilently, stderrText);
}

AgentRunnerError AgentRunnerError::agentReportedError(const QString& text) {
    return AgentRunnerError(Kind::agentReportedError, text.trimmed());
}

AgentRunnerError AgentRunnerError::rpc(const QString& message) {
    return AgentRunnerError(Kind::rpc, message);
}

QString AgentRunnerError::description() const {
    switch (m_kind) {
    case Kind::agentExitedSilently: {
        const QString trimmed = m_payload.trimmed();
        if (trimmed.isEmpty())
            return QStringLiteral("agentExitedSilently (no stderr)");
        return QStringLiteral("agentExitedSilently: ") + trimmed;
    }
    case Kind::rpc:
        return QStringLiteral("rpc(") + m_payload + QLatin1Char(')');
    case Kind::busy:
        return QStringLiteral("busy");
    case Kind::spawnFailed:
        return m_payload.isEmpty() ? QStringLiteral("spawnFailed")
                                   : QStringLiteral("spawnFailed: ") + m_payload;
    case Kind::agentReportedError:
        return m_payload.isEmpty() ? QStringLiteral("the agent reported an error") : m_payload;
    case Kind::processDied:
        return QStringLiteral("processDied");
    case Kind::notConnected:
        return QStringLiteral("notConnected");
    }
    return {};
}
