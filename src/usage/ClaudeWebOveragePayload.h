#pragma once

// The overage (extra usage) limit of one Claude organization, asked for when
// the usage answer carried no spend. Money is in hundredths.

#include "model/AgentUsageSpend.h"
#include "support/JsonReader.h"

#include <QString>

#include <optional>

struct ClaudeWebOveragePayload {
    std::optional<double> monthlyCreditLimit;
    std::optional<QString> currency;
    std::optional<double> usedCredits;
    std::optional<bool> isEnabled;

    // Only when switched on, with amount, limit and a currency all given.
    std::optional<AgentUsageSpend> spend() const;

    static ClaudeWebOveragePayload read(const JsonReader& json);
};
