#pragma once

// The full reset: forgets every project (with its conversations), every
// integration (with its cached content, pinned views and keychain
// credentials), every cached pull-request detail and every agent (with its
// models). Plan-usage accounts, sidebar widgets, the built-in agent's keys
// and usage sessions stay.
//
//   PersistenceResetActor reset(persistence);
//   co_await reset.resetEverything();   // all rows in one transaction, then the keychain items

#include "model/StoreActor.h"

class PersistenceResetActor : public StoreActor {
public:
    explicit PersistenceResetActor(std::shared_ptr<Persistence> persistence);

    QCoro::Task<> resetEverything();
};
