/*
 * Pins the built-in Claude and Codex model tables row by row, and the texts of AgentModelsError.
 * Each table test hands the probed models and its expected rows to expectTable, which compares
 * them by position, so a reordered, added or renamed model fails as well as a changed effort.
 */
#include "runners/AgentModelsError.h"
#include "runners/ClaudeBuiltInModels.h"
#include "runners/CodexBuiltInModels.h"

#include <gtest/gtest.h>

namespace {

struct Expected {
    const char* slug;
    const char* name;
    bool enabled;
    const char* efforts;       // blank-separated
    const char* defaultEffort; // nullptr: none
};

// `thinking` and `fast` hold for the whole table, so a model that differs from its neighbours in
// either needs a field in Expected.
void expectTable(const std::vector<ProbedAgentModel>& models, const std::vector<Expected>& table,
                 bool thinking, bool fast) {
    // Leaves only this helper on a mismatch, before models[i] could run past the end.
    ASSERT_EQ(models.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        const ProbedAgentModel& m = models[i];
        const Expected& e = table[i];
        SCOPED_TRACE(e.slug);
        EXPECT_EQ(m.slug, QLatin1String(e.slug));
        EXPECT_EQ(m.displayName, QLatin1String(e.name));
        EXPECT_EQ(m.enabledByDefault, e.enabled);
        // "low medium high max" becomes four efforts. SkipEmptyParts matters for "": without it
        // the split would give one empty effort where the model has none.
        EXPECT_EQ(m.efforts, QString::fromLatin1(e.efforts).split(QLatin1Char(' '), Qt::SkipEmptyParts));
        EXPECT_EQ(m.defaultEffort,
                  e.defaultEffort ? std::optional<QString>(QLatin1String(e.defaultEffort)) : std::nullopt);
        EXPECT_EQ(m.supportsThinking, thinking);
        EXPECT_EQ(m.supportsFastMode, fast);
        EXPECT_TRUE(m.contextWindowOptions.isEmpty());
        EXPECT_FALSE(m.defaultContextWindow);
        EXPECT_TRUE(m.promptInjectedEfforts.isEmpty());
    }
}

} // namespace

// The 4.6 models lack xhigh. Haiku 4.5 has no efforts and therefore no default, which nullptr
// turns into an empty optional.
TEST(ClaudeBuiltInModels, FixedTable) {
    expectTable(ClaudeBuiltInModels::probedModels(),
                {
                    {"claude-fable-5", "Fable 5", true, "low medium high xhigh max", "high"},
                    {"claude-opus-5", "Opus 5", true, "low medium high xhigh max", "high"},
                    {"claude-opus-4-8", "Opus 4.8", false, "low medium high xhigh max", "high"},
                    {"claude-sonnet-5", "Sonnet 5", true, "low medium high xhigh max", "high"},
                    {"claude-opus-4-7", "Opus 4.7", false, "low medium high xhigh max", "high"},
                    {"claude-opus-4-6", "Opus 4.6", false, "low medium high max", "high"},
                    {"claude-sonnet-4-6", "Sonnet 4.6", false, "low medium high max", "high"},
                    {"claude-haiku-4-5", "Haiku 4.5", true, "", nullptr},
                },
                true, false);
}

// Levels vary by model: ultra is offered by Sol and Terra only, and max by these and Luna. The
// default is medium except for GPT-5.5, which starts at xhigh.
TEST(CodexBuiltInModels, FixedTable) {
    expectTable(CodexBuiltInModels::probedModels(),
                {
                    {"gpt-5.6-sol", "GPT-5.6-Sol", true, "low medium high xhigh max ultra", "medium"},
                    {"gpt-5.6-terra", "GPT-5.6-Terra", true, "low medium high xhigh max ultra", "medium"},
                    {"gpt-5.6-luna", "GPT-5.6-Luna", true, "low medium high xhigh max", "medium"},
                    {"gpt-5.5", "GPT-5.5", true, "low medium high xhigh", "xhigh"},
                    {"gpt-5.4", "GPT-5.4", true, "low medium high xhigh", "medium"},
                    {"gpt-5.4-mini", "GPT-5.4-Mini", true, "low medium high xhigh", "medium"},
                },
                false, true);
}

// The detail passed in follows the fixed prefix unchanged, so "pi exit 1: boom" keeps its own
// colon.
TEST(AgentModelsError, Descriptions) {
    EXPECT_STREQ(AgentModelsError::missingBinaryPath().what(), "Set the agent binary path first.");
    EXPECT_EQ(AgentModelsError::probeFailed(QStringLiteral("pi exit 1: boom")).description(),
              QStringLiteral("Probe failed: pi exit 1: boom"));
    EXPECT_EQ(AgentModelsError::parseFailed(QStringLiteral("x")).description(),
              QStringLiteral("Could not parse output: x"));
}
