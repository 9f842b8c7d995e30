/*
 * Checks how token counts reported by three agents, each in its own JSON shape, become one common
 * snapshot. Most tests build a small JSON value, pass it to a static parser and compare the result
 * with a snapshot written out by hand; one feeds recorded lines through the Codex parser instead.
 * A parser returns an empty optional when the input has nothing usable, so absence and a snapshot
 * of zeros are different results. Constructor arguments run input, output, cache read, cache
 * write, used, total processed, window.
 */
#include "TestSupport.h"

#include "model/TokenUsageSnapshot.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

using json = nlohmann::json;
using Snapshot = TokenUsageSnapshot;

namespace {
// One row of a table-driven test. An `expected` of `{}` means no snapshot at all, and `name` is
// printed on failure, since every row shares one assertion.
struct Case {
    const char* name;
    json input;
    std::optional<Snapshot> expected;
};
} // namespace

TEST(TokenUsageSnapshot, InitialiserKeepsUsedWithinTheWindow) {
    EXPECT_EQ(Snapshot(1, 2, 3, 4, 150, 200, 128).usedTokens, 128);
    // A window of zero or less counts as unknown: it is stored as empty and caps nothing, so 150
    // used stays 150 on the next line.
    EXPECT_EQ(Snapshot(1, 2, 3, 4, 150, 200, 0).maxTokens, std::nullopt);
    EXPECT_EQ(Snapshot(1, 2, 3, 4, 150, 200, -5).usedTokens, 150);
}

TEST(TokenUsageSnapshot, PiUsage) {
    // Without a total, used is the sum: 100 + 20 + 600 + 50 = 770. A given total of 700 sets used,
    // while total processed keeps the larger 770. `json::object()` is spelled out because bare
    // braces would make a JSON null.
    const std::vector<Case> cases = {
        {"all zero",
         {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}, {"totalTokens", 0}},
         {}},
        {"empty", json::object(), {}},
        {"only total", {{"totalTokens", 500}}, Snapshot(0, 0, 0, 0, 500, 500, {})},
        {"sum",
         {{"input", 100}, {"output", 20}, {"cacheRead", 600}, {"cacheWrite", 50}},
         Snapshot(100, 20, 600, 50, 770, 770, {})},
        {"given total",
         {{"input", 100}, {"output", 20}, {"cacheRead", 600}, {"cacheWrite", 50}, {"totalTokens", 700}},
         Snapshot(100, 20, 600, 50, 700, 770, {})},
        {"strings count as 0", {{"input", "100"}, {"output", 5}}, Snapshot(0, 5, 0, 0, 5, 5, {})},
        {"whole floats count", {{"input", 12.0}, {"output", 1.5}}, Snapshot(12, 0, 0, 0, 12, 12, {})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Snapshot::fromPiUsage(c.input), c.expected) << c.name;
}

TEST(TokenUsageSnapshot, ClaudeUsageAndContextWindow) {
    const json counts = {{"input_tokens", 10},
                         {"output_tokens", 5},
                         {"cache_creation_input_tokens", 20},
                         {"cache_read_input_tokens", 300}};
    // Input takes in both cache counts, 10 + 20 + 300 = 330, and output brings used to 335. A
    // window of 100 then caps used but leaves total processed at 335.
    EXPECT_EQ(Snapshot::fromClaudeUsage(counts, 500), Snapshot(330, 5, 300, 20, 335, 335, 500));
    EXPECT_EQ(Snapshot::fromClaudeUsage(counts, 100), Snapshot(330, 5, 300, 20, 100, 335, 100));
    for (std::optional<qint64> window :
         {std::optional<qint64>(0), std::optional<qint64>(-1), std::optional<qint64>()})
        EXPECT_EQ(Snapshot::fromClaudeUsage(counts, window), Snapshot(330, 5, 300, 20, 335, 335, {}));
    json withTotal = counts;
    withTotal["total_tokens"] = 400;
    EXPECT_EQ(Snapshot::fromClaudeUsage(withTotal, 1000), Snapshot(330, 5, 300, 20, 400, 400, 1000));
    EXPECT_EQ(Snapshot::fromClaudeUsage(withTotal, 350), Snapshot(330, 5, 300, 20, 350, 400, 350));
    // Unlike the Pi parser, a total alone gives no snapshot here.
    EXPECT_EQ(Snapshot::fromClaudeUsage({{"total_tokens", 50}}, 100), std::nullopt);

    const json modelUsage = {{"a", {{"contextWindow", 200}}},
                             {"b", {{"contextWindow", 900}}},
                             {"c", {{"contextWindow", 0}}},
                             {"d", {{"contextWindow", "9000"}}},
                             {"e", 5}};
    // The largest usable window wins, 900 over 200. The zero, the string "9000" and the entry that
    // is not an object are passed over without failing the lookup.
    EXPECT_EQ(Snapshot::claudeContextWindow(&modelUsage), 900);
    const json notObjects[] = {json::array({1}), json(5)};
    for (const json& value : notObjects)
        EXPECT_EQ(Snapshot::claudeContextWindow(&value), std::nullopt);
    EXPECT_EQ(Snapshot::claudeContextWindow(nullptr), std::nullopt);
}

TEST(TokenUsageSnapshot, CodexTokenUsage) {
    const json snake = {
        {"last_token_usage",
         {{"input_tokens", 120}, {"cached_input_tokens", 100}, {"output_tokens", 30}, {"total_tokens", 150}}},
        {"total_token_usage", {{"total_tokens", 900}}},
        {"model_context_window", 400}};
    const json camel = {
        {"last",
         {{"inputTokens", 120}, {"cachedInputTokens", 100}, {"outputTokens", 30}, {"totalTokens", 150}}},
        {"total", {{"totalTokens", 900}}},
        {"modelContextWindow", 400}};
    // Codex counts cached tokens inside input, so 120 - 100 leaves 20. Used comes from the last
    // turn (150), total processed from the overall total (900).
    const Snapshot expected(20, 30, 100, 0, 150, 900, 400);
    // With cached above input, 10 - 50 stops at 0, yet used is still 10 + 1 = 11. An empty last
    // turn needs an overall total to give a snapshot.
    const std::vector<Case> cases = {
        {"info", {{"info", snake}}, expected},
        {"payload.info", {{"payload", {{"info", snake}}}}, expected},
        {"camel case in params", camel, expected},
        {"tokenUsage", {{"tokenUsage", camel}}, expected},
        {"a string usage does not hide info", {{"usage", "x"}, {"info", snake}}, expected},
        {"cached above input",
         {{"last", {{"inputTokens", 10}, {"cachedInputTokens", 50}, {"outputTokens", 1}}}},
         Snapshot(0, 1, 50, 0, 11, 11, {})},
        {"no last", {{"total", {{"totalTokens", 900}}}}, {}},
        {"empty last, no overall", {{"last", json::object()}}, {}},
        {"empty last, overall",
         {{"last", json::object()}, {"total", {{"totalTokens", 900}}}},
         Snapshot(0, 0, 0, 0, 0, 900, {})},
        {"window caps used",
         {{"last", {{"totalTokens", 150}}}, {"model_context_window", 100}},
         Snapshot(0, 0, 0, 0, 100, 150, 100)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Snapshot::fromCodexTokenUsage(c.input), c.expected) << c.name;
}

TEST(TokenUsageSnapshot, RecordedCodexNotificationGivesUsage) {
    QFile file(TestSupport::testData(QStringLiteral("agents/codex-app-server-turn.jsonl")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::optional<Snapshot> found;
    while (!file.atEnd()) {
        // Passing false turns parse exceptions off: a malformed line becomes a discarded value,
        // for which `contains` is false, so it is skipped. That check must also come first because
        // `[]` on a const object requires the key to exist.
        const json line = json::parse(file.readLine().toStdString(), nullptr, false);
        if (line.contains("received") && line["received"].value("method", "") == "thread/tokenUsage/updated")
            found = Snapshot::fromCodexTokenUsage(line["received"]["params"]);
    }
    // Each matching notification overwrites `found`, so the last one in the recording is judged.
    ASSERT_TRUE(found);
    EXPECT_GT(found->totalProcessedTokens, 0);
    EXPECT_TRUE(found->maxTokens);
}

TEST(TokenUsageSnapshot, SumsSaturate) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // max + max would overflow a signed 64-bit integer, so the sums must stop at the maximum
    // rather than wrap.
    auto pi = Snapshot::fromPiUsage({{"input", max}, {"output", max}});
    ASSERT_TRUE(pi);
    EXPECT_EQ(pi->usedTokens, max);
    EXPECT_EQ(pi->totalProcessedTokens, max);
    auto claude = Snapshot::fromClaudeUsage({{"input_tokens", max}, {"cache_read_input_tokens", 1}}, {});
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->inputTokens, max);
}
