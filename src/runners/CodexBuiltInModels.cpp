/*
 * Builds a constant list of six model records in code, reading nothing, so it has a result to give
 * even when no cache can be read. Each row picks one of three effort lists.
 */
#include "runners/CodexBuiltInModels.h"

#include "support/Log.h"

namespace CodexBuiltInModels {

std::vector<ProbedAgentModel> probedModels() {
    Z_TRACE_FREE();
    const QStringList toXhigh{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                              QStringLiteral("xhigh")};
    // Each list extends the one before it, so toUltra holds six efforts from low to ultra, and a
    // level added to toXhigh reaches every row.
    const QStringList toMax = toXhigh + QStringList{QStringLiteral("max")};
    const QStringList toUltra = toMax + QStringList{QStringLiteral("ultra")};
    // The initializers are positional and must follow the field order of ProbedAgentModel. The
    // efforts arrive by value, so moving them leaves the shared lists intact.
    auto row = [](const char* slug, const char* name, QStringList efforts, const char* defaultEffort) {
        return ProbedAgentModel{QString::fromLatin1(slug),
                                true,
                                QString::fromLatin1(name),
                                std::move(efforts),
                                QString::fromLatin1(defaultEffort),
                                false,
                                true,
                                {},
                                std::nullopt,
                                {}};
    };
    return {
        row("gpt-5.6-sol", "GPT-5.6-Sol", toUltra, "medium"),
        row("gpt-5.6-terra", "GPT-5.6-Terra", toUltra, "medium"),
        row("gpt-5.6-luna", "GPT-5.6-Luna", toMax, "medium"),
        row("gpt-5.5", "GPT-5.5", toXhigh, "xhigh"),
        row("gpt-5.4", "GPT-5.4", toXhigh, "medium"),
        row("gpt-5.4-mini", "GPT-5.4-Mini", toXhigh, "medium"),
    };
}

} // namespace CodexBuiltInModels
