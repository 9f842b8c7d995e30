#pragma once

// The models of a Cursor agent, asked of the agent itself: a short-lived
// "acp" process is sent "initialize" and "cursor/list_available_models", and
// the listing becomes model records.

#include "model/ProbedAgentModel.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <vector>

namespace CursorModelsSource {

inline constexpr std::chrono::milliseconds defaultTimeout{30000};

// The listing's "result" object. Fails with AgentModelsError::probeFailed.
// The process is ended (as a group) before this returns.
QCoro::Task<nlohmann::json> requestAvailableModels(QString binaryPath,
                                                   std::chrono::milliseconds timeout = defaultTimeout);

// The records of a listing; malformed parts only drop models or fields.
std::vector<ProbedAgentModel> models(const nlohmann::json& result);

QCoro::Task<std::vector<ProbedAgentModel>> probedModels(QString binaryPath,
                                                        std::chrono::milliseconds timeout = defaultTimeout);

// "extra-high" is the agent's name for "xhigh"; everything else is kept.
std::optional<QString> normalizeEffort(const std::optional<QString>& value);

} // namespace CursorModelsSource
