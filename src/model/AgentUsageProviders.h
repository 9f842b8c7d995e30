#pragma once

// Which agent kinds have plan-usage tracking, and which pairs of kind and
// credential source can be served at all.

#include "model/AgentType.h"
#include "model/AgentUsageSource.h"

#include <set>

namespace AgentUsageProviders {

// Codex from its CLI sign-in or the web; Claude and Cursor from the web only.
bool supports(AgentType type, AgentUsageSource source);

// codex, claude, cursor.
const std::set<AgentType>& supportedAgentTypes();

} // namespace AgentUsageProviders
