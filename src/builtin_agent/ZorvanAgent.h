#pragma once

// The built-in agent's fixed model catalogue and its system prompt.

#include "builtin_agent/ZorvanModel.h"
#include "model/ProbedAgentModel.h"

#include <QString>

#include <optional>
#include <vector>

namespace ZorvanAgent {

// The catalogue, in the order the pickers show it.
const std::vector<ZorvanModel>& models();

// The entry whose slug equals `slug` exactly, or none.
std::optional<ZorvanModel> model(const QString& slug);

// The catalogue as model records for the agent's model list.
std::vector<ProbedAgentModel> probedModels();

// The system prompt for a project folder (an absolute path).
QString systemPrompt(const QString& workingDirectory);

} // namespace ZorvanAgent
