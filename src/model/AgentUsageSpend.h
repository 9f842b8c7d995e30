#pragma once

// Money spent on extra usage, in the currency's main unit (dollars, not cents).

#include <QString>

#include <optional>

struct AgentUsageSpend {
    double used = 0;
    std::optional<double> limit; // none: no cap known (a cap of 0 is a cap)
    QString currencyCode;        // ISO 4217, such as "USD"

    bool operator==(const AgentUsageSpend&) const = default;
};

size_t qHash(const AgentUsageSpend& spend, size_t seed = 0);
