#pragma once

// A temporary store, read through its main context as the
// settings window reads it, with helpers to make agents and models and to
// make the store refuse writes.

#include "model/Agent.h"
#include "model/AgentModel.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"

#include "TemporaryStore.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

class AgentStoreFixture : public TemporaryStore {
protected:
    ModelContext& context() { return persistence->mainContext(); }

    // A saved agent.
    Agent* addAgent(AgentType type, const QString& path, bool enabled = true, qint64 order = 0,
                    int created = 0) {
        Agent* agent = context().insert(std::make_unique<Agent>(type, path, enabled, order, at(created)));
        context().save();
        return agent;
    }
    // A saved model of `agent`.
    AgentModel* addModel(Agent* agent, const QString& slug, qint64 order = 0, bool custom = false) {
        auto* model = context().insert(std::make_unique<AgentModel>(
            slug, order, true, slug.toUpper(), QStringList{}, std::nullopt, false, false, QStringList{},
            std::nullopt, QStringList{}, QStringLiteral("list"), QDateTime::currentDateTimeUtc(), custom));
        model->setAgent(agent);
        context().save();
        return model;
    }
    // Runs SQL on the store file through a connection of its own (triggers
    // that make the store refuse a write, as a full disk would).
    void storeSql(const char* sql) {
        SQLite::Database raw(storePath().toStdString(), SQLite::OPEN_READWRITE);
        raw.exec(sql);
    }
};
