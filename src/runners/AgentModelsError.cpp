/*
 * Builds the errors through named factories, each fixing the kind and payload, and turns them into
 * text in description().
 */
#include "runners/AgentModelsError.h"

// m_what is initialised from description(), which reads the other two members, so it must stay
// declared after them.
AgentModelsError::AgentModelsError(Kind kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(description().toStdString()) {}

AgentModelsError AgentModelsError::probeFailed(const QString& message) {
    return {Kind::probeFailed, message};
}

AgentModelsError AgentModelsError::parseFailed(const QString& message) {
    return {Kind::parseFailed, message};
}

AgentModelsError AgentModelsError::missingBinaryPath() {
    return {Kind::missingBinaryPath, QString()};
}

QString AgentModelsError::description() const {
    switch (m_kind) {
    case Kind::probeFailed:
        return QLatin1String("Probe failed: ") + m_message;
    case Kind::parseFailed:
        return QLatin1String("Could not parse output: ") + m_message;
    // Carries no payload, so it leaves the switch for the fixed sentence below.
    case Kind::missingBinaryPath:
        break;
    }
    return QStringLiteral("Set the agent binary path first.");
}
