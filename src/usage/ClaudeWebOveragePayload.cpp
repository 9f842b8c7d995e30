/*
 * Decodes the overage limit answer and converts its amounts to whole currency units.
 */
#include "usage/ClaudeWebOveragePayload.h"

#include "support/Log.h"

std::optional<AgentUsageSpend> ClaudeWebOveragePayload::spend() const {
    Z_TRACE();
    // An unset isEnabled is unequal to true, so it counts as switched off.
    if (isEnabled != true || !usedCredits || !monthlyCreditLimit || currency.value_or(QString()).isEmpty())
        return std::nullopt;
    // For example, 1250 used of 5000 becomes 12.5 of 50.
    return AgentUsageSpend{*usedCredits / 100, *monthlyCreditLimit / 100, *currency};
}

ClaudeWebOveragePayload ClaudeWebOveragePayload::read(const JsonReader& json) {
    return {json.optionalNumber("monthlyCreditLimit"), json.optionalString("currency"),
            json.optionalNumber("usedCredits"), json.optionalBoolean("isEnabled")};
}
