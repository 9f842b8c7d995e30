#pragma once

// The Cursor web API's usage summary and what it shows: total, auto and API
// percentages that all reset at the end of the billing cycle, the plan, and
// the on-demand spend (money in US cents). Pure computation; nothing here
// requests or throws.

#include "model/AgentUsageLane.h"
#include "model/AgentUsageSnapshot.h"
#include "model/AgentUsageSpend.h"
#include "support/JsonReader.h"

#include <QList>
#include <QString>

#include <optional>

struct CursorUsagePayload {
    struct Budget {
        std::optional<bool> enabled; // read, but no rule looks at it
        std::optional<qint64> used;
        std::optional<qint64> limit;
    };
    struct Plan {
        std::optional<qint64> used;
        std::optional<qint64> limit;
        std::optional<double> autoPercentUsed;
        std::optional<double> apiPercentUsed;
        std::optional<double> totalPercentUsed;
    };
    struct Individual {
        std::optional<Plan> plan;
        std::optional<Budget> onDemand;
        std::optional<Budget> overall;
    };
    struct Team {
        std::optional<Budget> onDemand;
        std::optional<Budget> pooled;
    };

    std::optional<QString> billingCycleEnd;
    std::optional<QString> membershipType;
    std::optional<Individual> individualUsage;
    std::optional<Team> teamUsage;

    AgentUsageSnapshot snapshot(const std::optional<QString>& accountLabel) const;

    std::optional<QString> planLabel() const;
    // Total, Auto, API, each clamped into 0–100.
    QList<AgentUsageLane> lanes() const;
    // A budget with a limit first (individual, then team), else one with an
    // amount used.
    std::optional<AgentUsageSpend> spend() const;
    // From the plan's own percentages, else its amounts, else the overall
    // budget, else the team's pooled one.
    std::optional<double> totalPercent() const;

    // used × 100 ÷ limit; none without both or with a limit below 1.
    static std::optional<double> ratio(std::optional<qint64> used, std::optional<qint64> limit);

    // Integers must be whole: 12.5 fails the whole answer.
    static CursorUsagePayload read(const JsonReader& json);

private:
    static void append(QList<AgentUsageLane>& lanes, const char* id, const char* title,
                       std::optional<double> value, const std::optional<QDateTime>& resetsAt);
};
