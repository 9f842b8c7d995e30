/*
 * Answers which agents and credential sources can be served; the set must list exactly the agents
 * that supports() accepts with some source, so change both together.
 */
#include "model/AgentUsageProviders.h"

#include "support/Log.h"

namespace AgentUsageProviders {

bool supports(AgentType type, AgentUsageSource source) {
    Z_TRACE();
    switch (source) {
    case AgentUsageSource::cli:
        return type == AgentType::codex;
    case AgentUsageSource::web:
        return type == AgentType::codex || type == AgentType::claude || type == AgentType::cursor;
    // Refused for every agent, codex included.
    case AgentUsageSource::manual:
        return false;
    }
    return false;
}

const std::set<AgentType>& supportedAgentTypes() {
    static const std::set<AgentType> types = {AgentType::codex, AgentType::claude, AgentType::cursor};
    return types;
}

} // namespace AgentUsageProviders
