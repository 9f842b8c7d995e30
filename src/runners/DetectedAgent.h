#pragma once

// One agent executable found on this computer.

#include "model/AgentType.h"

#include <QHashFunctions>
#include <QString>

struct DetectedAgent {
    AgentType type = AgentType::codex;
    QString path;          // absolute, as the login shell reported it
    bool isAdding = false; // set by the settings section while it adds the agent

    // A scan holds at most one record per kind.
    QString id() const { return AgentTypes::rawValue(type); }

    friend bool operator==(const DetectedAgent&, const DetectedAgent&) = default;
};

inline size_t qHash(const DetectedAgent& agent, size_t seed = 0) {
    return qHashMulti(seed, AgentTypes::rawValue(agent.type), agent.path, agent.isAdding);
}
