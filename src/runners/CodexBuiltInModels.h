#pragma once

// The fixed catalogue of Codex models, used when the Codex CLI's own cache
// yields none.

#include "model/ProbedAgentModel.h"

#include <vector>

namespace CodexBuiltInModels {

std::vector<ProbedAgentModel> probedModels();

} // namespace CodexBuiltInModels
