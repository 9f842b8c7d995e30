#pragma once

// The fixed catalogue of Claude Code's models.

#include "model/ProbedAgentModel.h"

#include <vector>

namespace ClaudeBuiltInModels {

std::vector<ProbedAgentModel> probedModels();

} // namespace ClaudeBuiltInModels
