#pragma once

// Where the agent store actor learns what models an agent offers. The
// runners and the built-in agent implement it; the application installs the
// real sources at start-up, tests install stand-ins.

#include "model/ProbedAgentModel.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <vector>

class AgentModelSources {
public:
    virtual ~AgentModelSources() = default;

    // Fixed or cached catalogues: never fail.
    virtual std::vector<ProbedAgentModel> zorvanModels() = 0;
    virtual std::vector<ProbedAgentModel> codexModels() = 0;
    virtual std::vector<ProbedAgentModel> claudeModels() = 0;
    // Probes of an executable: throw when the listing cannot be had.
    virtual QCoro::Task<std::vector<ProbedAgentModel>> piModels(QString binaryPath) = 0;
    virtual QCoro::Task<std::vector<ProbedAgentModel>> cursorModels(QString binaryPath) = 0;

    // The process-wide sources (none until installed).
    static std::shared_ptr<AgentModelSources> installed();
    static void install(std::shared_ptr<AgentModelSources> sources);
};
