#pragma once

// The usage windows and extra-usage spend of one Claude organization. Money
// arrives in hundredths of the currency unit.

#include "model/AgentUsageSpend.h"
#include "support/JsonReader.h"

#include <QString>

#include <optional>

struct ClaudeWebUsagePayload {
    struct Window {
        std::optional<double> utilization;
        std::optional<QString> resetsAt;
    };
    struct ExtraUsage {
        std::optional<double> usedCredits;
        std::optional<double> monthlyLimit;
        std::optional<double> monthlyCreditLimit;
        std::optional<QString> currency;

        // None without an amount used or without a positive limit; an empty
        // currency is US dollars.
        std::optional<AgentUsageSpend> spend() const;
    };

    std::optional<Window> fiveHour;
    std::optional<Window> sevenDay;
    std::optional<Window> sevenDaySonnet;
    std::optional<Window> sevenDayOpus;
    std::optional<ExtraUsage> extraUsage;

    static ClaudeWebUsagePayload read(const JsonReader& json);
};
