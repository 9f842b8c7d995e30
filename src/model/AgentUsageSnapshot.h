#pragma once

// The result of one usage fetch of one account. A label left absent or empty
// means the provider said nothing; the stored account keeps its old label.

#include "model/AgentUsageLane.h"
#include "model/AgentUsageSpend.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct AgentUsageSnapshot {
    std::optional<QString> accountLabel;
    std::optional<QString> planLabel;
    std::optional<QString> workspaceLabel;
    QList<AgentUsageLane> lanes; // in display order
    std::optional<AgentUsageSpend> spend;
    QDateTime fetchedAt;

    bool operator==(const AgentUsageSnapshot&) const = default;
};

size_t qHash(const AgentUsageSnapshot& snapshot, size_t seed = 0);
