/*
 * Builds a fixed, ordered list of model entries in memory, afresh at each call and with nothing
 * cached, so a caller may change its copy freely.
 */
#include "runners/ClaudeBuiltInModels.h"

#include "support/Log.h"

namespace ClaudeBuiltInModels {

std::vector<ProbedAgentModel> probedModels() {
    Z_TRACE_FREE();
    const QStringList toMax{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                            QStringLiteral("xhigh"), QStringLiteral("max")};
    // The 4.6 generation has no "xhigh".
    const QStringList noXhigh{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                              QStringLiteral("max")};
    const QString high = QStringLiteral("high");
    // Fills ProbedAgentModel by position, so a field added or moved there must be matched here;
    // note that the enabled flag goes in before the name, unlike in the parameters. The effort
    // list comes by value: each call copies a shared list and moves that copy into the entry.
    auto row = [](const char* slug, const char* name, bool enabled, QStringList efforts,
                  std::optional<QString> defaultEffort) {
        return ProbedAgentModel{QString::fromLatin1(slug),
                                enabled,
                                QString::fromLatin1(name),
                                std::move(efforts),
                                std::move(defaultEffort),
                                true,
                                false,
                                {},
                                std::nullopt,
                                {}};
    };
    // A model without effort levels takes an empty list and no default, as the last row does, so
    // that no default names a level its list lacks.
    return {
        row("claude-fable-5", "Fable 5", true, toMax, high),
        row("claude-opus-5", "Opus 5", true, toMax, high),
        row("claude-opus-4-8", "Opus 4.8", false, toMax, high),
        row("claude-sonnet-5", "Sonnet 5", true, toMax, high),
        row("claude-opus-4-7", "Opus 4.7", false, toMax, high),
        row("claude-opus-4-6", "Opus 4.6", false, noXhigh, high),
        row("claude-sonnet-4-6", "Sonnet 4.6", false, noXhigh, high),
        row("claude-haiku-4-5", "Haiku 4.5", true, {}, std::nullopt),
    };
}

} // namespace ClaudeBuiltInModels
