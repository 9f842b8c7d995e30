/*
 * Decodes the usage answer into optional windows and extra usage, so that an absent part stays
 * distinct from a zero one. The fetcher turns the windows into lanes and asks ExtraUsage for the
 * spend.
 */
#include "usage/ClaudeWebUsagePayload.h"

#include "support/Log.h"

namespace {

std::optional<ClaudeWebUsagePayload::Window> readWindow(const JsonReader& json, const char* key) {
    // A window that is present but lacks its fields is still returned, with those fields unset.
    const auto window = json.optionalObject(key);
    if (!window)
        return std::nullopt;
    return ClaudeWebUsagePayload::Window{window->optionalNumber("utilization"),
                                         window->optionalString("resetsAt")};
}

} // namespace

std::optional<AgentUsageSpend> ClaudeWebUsagePayload::ExtraUsage::spend() const {
    Z_TRACE();
    if (!usedCredits)
        return std::nullopt;
    // The choice goes by presence: a monthlyLimit of 0 is not replaced by monthlyCreditLimit and
    // ends in no spend.
    const std::optional<double> limit = monthlyLimit ? monthlyLimit : monthlyCreditLimit;
    if (!limit || *limit <= 0)
        return std::nullopt;
    const QString currencyCode = currency.value_or(QString()).isEmpty() ? QStringLiteral("USD") : *currency;
    // For example, 250 used of 2000 without a currency becomes 2.5 of 20 USD.
    return AgentUsageSpend{*usedCredits / 100, *limit / 100, currencyCode};
}

ClaudeWebUsagePayload ClaudeWebUsagePayload::read(const JsonReader& json) {
    ClaudeWebUsagePayload usage;
    usage.fiveHour = readWindow(json, "fiveHour");
    usage.sevenDay = readWindow(json, "sevenDay");
    usage.sevenDaySonnet = readWindow(json, "sevenDaySonnet");
    usage.sevenDayOpus = readWindow(json, "sevenDayOpus");
    if (const auto extra = json.optionalObject("extraUsage"))
        usage.extraUsage =
            ExtraUsage{extra->optionalNumber("usedCredits"), extra->optionalNumber("monthlyLimit"),
                       extra->optionalNumber("monthlyCreditLimit"), extra->optionalString("currency")};
    return usage;
}
