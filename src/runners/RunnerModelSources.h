#pragma once

// The model sources the agent store actor asks: the runners' catalogues and
// probes, and the built-in agent's catalogue handed in by whoever installs
// them (the built-in agent builds on the runners, not the other way round).

#include "model/AgentModelSources.h"

#include <functional>

class RunnerModelSources : public AgentModelSources {
public:
    using Catalogue = std::function<std::vector<ProbedAgentModel>()>;

    explicit RunnerModelSources(Catalogue zorvanCatalogue);

    std::vector<ProbedAgentModel> zorvanModels() override;
    std::vector<ProbedAgentModel> codexModels() override;
    std::vector<ProbedAgentModel> claudeModels() override;
    QCoro::Task<std::vector<ProbedAgentModel>> piModels(QString binaryPath) override;
    QCoro::Task<std::vector<ProbedAgentModel>> cursorModels(QString binaryPath) override;

private:
    Catalogue m_zorvanCatalogue;
};
