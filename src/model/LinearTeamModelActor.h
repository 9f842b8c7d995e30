#pragma once

// The store actor of a Linear workspace's cached teams: merges a fetched
// list by team identifier, writing only what changed; teams the list lacks
// stay.

#include "model/LinearTeamPayload.h"
#include "model/StoreActor.h"

#include <QList>

class LinearTeamModelActor : public StoreActor {
public:
    explicit LinearTeamModelActor(std::shared_ptr<Persistence> persistence);

    // An account identifier that no longer resolves is logged ("unknown
    // integration <id>") and nothing is written.
    QCoro::Task<> sync(QList<LinearTeamPayload> teams, PersistentIdentifier forIntegration);
};
