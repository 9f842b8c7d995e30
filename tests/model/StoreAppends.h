#pragma once

// Appends prompts the way runners do, for the tests of a store shared with
// other processes and for their writer process.

#include "model/ConversationItemModelActor.h"
#include "model/Persistence.h"

#include <QCoro/QCoroTask>

#include <atomic>
#include <memory>

// Appends prompts to `conversation`, ten per actor, until `minimum` are
// appended and `stop` (if any) is set; gives the number appended. Runners
// make an actor per prompt: each new one opens a connection, which is where
// a stray descriptor of the store file would drop the locks.
inline QCoro::Task<int> appendUntil(std::shared_ptr<Persistence> persistence,
                                    PersistentIdentifier conversation, int minimum,
                                    const std::atomic<bool>* stop) {
    int appended = 0;
    while (appended < minimum || (stop && !stop->load())) {
        ConversationItemModelActor actor(persistence);
        for (int i = 0; i < 10; ++i) {
            const QString prompt = QStringLiteral("prompt %1").arg(appended);
            co_await actor.appendUserPrompt(conversation, prompt, AgentType::claude);
            ++appended;
        }
    }
    co_return appended;
}
