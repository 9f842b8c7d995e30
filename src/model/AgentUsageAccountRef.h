#pragma once

// A usage account as the usage account store actor hands it out: what a
// fetcher needs to serve it, with the persistent identifier to hand results
// back under. Only accounts whose kind and source can be served have one.

#include "model/AgentType.h"
#include "model/AgentUsageSource.h"
#include "support/PersistentIdentifier.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

struct AgentUsageAccountRef {
    QString id; // the account's identifier: kind, "/", key
    PersistentIdentifier modelID;
    AgentType type = AgentType::codex;
    AgentUsageSource source = AgentUsageSource::cli;
    QString accountKey;
    std::optional<QString> name;
    std::optional<QString> accountLabel;
    std::optional<QString> planLabel;

    bool operator==(const AgentUsageAccountRef&) const = default;
};

inline size_t qHash(const AgentUsageAccountRef& ref, size_t seed = 0) {
    const auto text = [](const std::optional<QString>& value) {
        return value ? qHashMulti(1, *value) : size_t(0);
    };
    return qHashMulti(seed, ref.id, ref.modelID, int(ref.type), int(ref.source), ref.accountKey,
                      text(ref.name), text(ref.accountLabel), text(ref.planLabel));
}
