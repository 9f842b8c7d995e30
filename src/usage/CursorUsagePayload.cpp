/*
 * Turns the decoded usage summary into a plan label, percentage lanes and a spend amount. read()
 * copies the optional fields, and snapshot() gathers planLabel(), lanes() and spend(), each of
 * which picks from whatever the answer happened to contain. The total lane has the longest search,
 * from the plan's percentages down to the team's pooled budget.
 */
#include "usage/CursorUsagePayload.h"

#include "support/Log.h"
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageWeb.h"

namespace {

// A missing object gives none, while an empty one gives a budget with all fields absent. The rules
// below treat both alike, since they test the amounts.
std::optional<CursorUsagePayload::Budget> readBudget(const JsonReader& json, const char* key) {
    const auto budget = json.optionalObject(key);
    if (!budget)
        return std::nullopt;
    return CursorUsagePayload::Budget{budget->optionalBoolean("enabled"), budget->optionalInteger("used"),
                                      budget->optionalInteger("limit")};
}

} // namespace

AgentUsageSnapshot CursorUsagePayload::snapshot(const std::optional<QString>& accountLabel) const {
    Z_TRACE();
    // The lane resets come from the billing cycle; only the fetch time is taken from the clock.
    return {accountLabel, planLabel(), std::nullopt, lanes(), spend(), QDateTime::currentDateTimeUtc()};
}

std::optional<QString> CursorUsagePayload::planLabel() const {
    if (!membershipType)
        return std::nullopt;
    static const QList<QPair<QString, QString>> known = {
        {QStringLiteral("free"), QStringLiteral("Free")},
        {QStringLiteral("free_trial"), QStringLiteral("Pro Trial")},
        {QStringLiteral("hobby"), QStringLiteral("Hobby")},
        {QStringLiteral("pro"), QStringLiteral("Pro")},
        {QStringLiteral("pro_plus"), QStringLiteral("Pro+")},
        {QStringLiteral("ultra"), QStringLiteral("Ultra")},
        {QStringLiteral("team"), QStringLiteral("Team")},
        {QStringLiteral("enterprise"), QStringLiteral("Enterprise")},
    };
    // The match is exact, case included: "pro_plus" gives "Pro+", whereas "PRO" falls through to
    // the generic label.
    for (const auto& [type, label] : known) {
        if (*membershipType == type)
            return label;
    }
    QString text = *membershipType;
    // An unlisted type such as "new_plan" is turned into "new plan" before it is capitalized. An
    // empty type gives no label rather than a blank one.
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    if (text.isEmpty())
        return std::nullopt;
    return AgentUsageWeb::capitalized(text);
}

QList<AgentUsageLane> CursorUsagePayload::lanes() const {
    const std::optional<QDateTime> resetsAt = AgentUsageHTTP::date(billingCycleEnd);
    // Folds a missing individual part and a missing plan into one case, so the lanes below test
    // only `plan`.
    const std::optional<Plan> plan = individualUsage ? individualUsage->plan : std::nullopt;
    QList<AgentUsageLane> result;
    append(result, "total", "Total", totalPercent(), resetsAt);
    append(result, "auto", "Auto", plan ? plan->autoPercentUsed : std::nullopt, resetsAt);
    append(result, "api", "API", plan ? plan->apiPercentUsed : std::nullopt, resetsAt);
    return result;
}

void CursorUsagePayload::append(QList<AgentUsageLane>& lanes, const char* id, const char* title,
                                std::optional<double> value, const std::optional<QDateTime>& resetsAt) {
    Z_TRACE();
    if (!value)
        return;
    // Amounts can exceed their limit: 150 used of 100 is a ratio of 150 and shows as 100. The
    // clamp is applied only here, so totalPercent() itself may return more than 100.
    const double clamped = *value <= 0 ? 0 : (*value > 100 ? 100 : *value);
    lanes.append(
        {QLatin1String(id), QLatin1String(title), clamped, resetsAt, AgentUsageLane::Kind::quota, false});
}

// Amounts arrive in cents and are divided by 100. The individual budget is added first, so it wins
// within each pass.
std::optional<AgentUsageSpend> CursorUsagePayload::spend() const {
    QList<Budget> candidates;
    if (individualUsage && individualUsage->onDemand)
        candidates.append(*individualUsage->onDemand);
    if (teamUsage && teamUsage->onDemand)
        candidates.append(*teamUsage->onDemand);
    // Both budgets are searched for a limit before any is accepted without one. With an individual
    // 500 used and no limit, and a team 1200 used of 5000, the result is the team's 12 of 50 USD.
    // A limit of 0 counts as none.
    for (const Budget& budget : candidates) {
        if (budget.limit && *budget.limit >= 1)
            return AgentUsageSpend{double(budget.used.value_or(0)) / 100, double(*budget.limit) / 100,
                                   QStringLiteral("USD")};
    }
    // Reached only when neither budget has a limit: 250 used gives 2.5 USD with no limit, and
    // nothing used gives no spend at all.
    for (const Budget& budget : candidates) {
        if (budget.used && *budget.used > 0)
            return AgentUsageSpend{double(*budget.used) / 100, std::nullopt, QStringLiteral("USD")};
    }
    return std::nullopt;
}

std::optional<double> CursorUsagePayload::totalPercent() const {
    if (individualUsage && individualUsage->plan) {
        const Plan& plan = *individualUsage->plan;
        // Tested for presence, so a sent total of 0 is final and nothing else is consulted.
        if (plan.totalPercentUsed)
            return plan.totalPercentUsed;
        // Without a total, the two shares are averaged with equal weight: auto 20 and API 50 give
        // 35. If only one was sent, it stands for the total.
        if (plan.autoPercentUsed)
            return plan.apiPercentUsed ? (*plan.autoPercentUsed + *plan.apiPercentUsed) * 0.5
                                       : *plan.autoPercentUsed;
        if (plan.apiPercentUsed)
            return plan.apiPercentUsed;
        // A plan without usable amounts, for example with a limit of 0, does not end the search;
        // the overall budget is tried next.
        if (const auto value = ratio(plan.used, plan.limit))
            return value;
    }
    if (individualUsage && individualUsage->overall) {
        if (const auto value = ratio(individualUsage->overall->used, individualUsage->overall->limit))
            return value;
    }
    // The last source, so its ratio is returned even when it is none.
    if (teamUsage && teamUsage->pooled)
        return ratio(teamUsage->pooled->used, teamUsage->pooled->limit);
    return std::nullopt;
}

std::optional<double> CursorUsagePayload::ratio(std::optional<qint64> used, std::optional<qint64> limit) {
    Z_TRACE();
    // Keeps the division below from ever seeing a zero or negative limit.
    if (!used || !limit || *limit < 1)
        return std::nullopt;
    // Converted before multiplying, so large amounts cannot overflow the integer type and
    // fractions are kept: 45 of 200 gives 22.5.
    return double(*used) * 100 / double(*limit);
}

// An absent object leaves its field unset, which the rules above skip; this lets one type serve
// individual and team accounts.
CursorUsagePayload CursorUsagePayload::read(const JsonReader& json) {
    CursorUsagePayload payload;
    payload.billingCycleEnd = json.optionalString("billingCycleEnd");
    payload.membershipType = json.optionalString("membershipType");
    if (const auto individual = json.optionalObject("individualUsage")) {
        Individual value;
        if (const auto plan = individual->optionalObject("plan"))
            value.plan = Plan{plan->optionalInteger("used"), plan->optionalInteger("limit"),
                              plan->optionalNumber("autoPercentUsed"), plan->optionalNumber("apiPercentUsed"),
                              plan->optionalNumber("totalPercentUsed")};
        value.onDemand = readBudget(*individual, "onDemand");
        value.overall = readBudget(*individual, "overall");
        payload.individualUsage = value;
    }
    if (const auto team = json.optionalObject("teamUsage"))
        payload.teamUsage = Team{readBudget(*team, "onDemand"), readBudget(*team, "pooled")};
    return payload;
}
