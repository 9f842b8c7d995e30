#pragma once

// The store actor of an account's cached repositories: merges a fetched
// list by repository number, writing only what changed; repositories the
// list lacks stay.

#include "model/GithubRepositoryPayload.h"
#include "model/StoreActor.h"

#include <QList>

class GithubRepositoryModelActor : public StoreActor {
public:
    explicit GithubRepositoryModelActor(std::shared_ptr<Persistence> persistence);

    // An account identifier that no longer resolves is logged ("unknown
    // integration <id>") and nothing is written.
    QCoro::Task<> sync(QList<GithubRepositoryPayload> repositories, PersistentIdentifier forIntegration);
};
