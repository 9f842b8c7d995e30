#pragma once

// The agent store actor: adds agents with the model catalogue of their kind,
// adds and removes custom models, and merges refreshed catalogues without
// touching the user's choices (enabled, rows the catalogue no longer lists).
//
//   AgentModelActor agents(persistence);                 // asks AgentModelSources::installed()
//   co_await agents.addAgent(AgentType::pi, "/usr/bin/pi");
//   co_await agents.addCustomModel(agentId, "org/model-1", "My model");   // AgentModelError
//   co_await agents.refreshModels(agentId);

#include "model/AgentModelSources.h"
#include "model/AgentType.h"
#include "model/StoreActor.h"

#include <stdexcept>

class AgentModelError : public std::runtime_error {
public:
    enum class Kind { duplicateSlug, unknownAgent, emptySlug, invalidSlug };

    static AgentModelError duplicateSlug(const QString& slug);
    static AgentModelError unknownAgent();
    static AgentModelError emptySlug();
    static AgentModelError invalidSlug();

    Kind kind() const { return m_kind; }
    QString errorDescription() const { return QString::fromUtf8(what()); }

private:
    AgentModelError(Kind kind, const QString& description);
    Kind m_kind;
};

class AgentModelActor : public StoreActor {
public:
    explicit AgentModelActor(std::shared_ptr<Persistence> persistence,
                             std::shared_ptr<AgentModelSources> sources = AgentModelSources::installed());

    QCoro::Task<> addAgent(AgentType type, QString path);
    QCoro::Task<> addCustomModel(PersistentIdentifier agentID, QString slug, QString displayName);
    QCoro::Task<> removeCustomModel(PersistentIdentifier agentID, QString slug);
    QCoro::Task<> refreshModels(PersistentIdentifier agentID);
    // The catalogue of a kind; a failed probe yields the empty list.
    QCoro::Task<std::vector<ProbedAgentModel>> fetchModels(AgentType type, QString path);

private:
    std::shared_ptr<AgentModelSources> m_sources;
};
