// The Cursor runner's pure readers of the agent's JSON: content and tool
// output texts, model identifiers, effort matching and permission answers.

#include "runners/CursorAcpConnection.h"
#include "runners/CursorSessionSetup.h"
#include "runners/CursorUpdateIngestor.h"

#include <gtest/gtest.h>

#include <optional>

using nlohmann::json;

namespace {

// Converts to the type of the expected values and keeps "no text" apart from an empty text.
std::optional<std::string> text(std::optional<QString> value) {
    if (!value)
        return std::nullopt;
    return value->toStdString();
}

} // namespace

TEST(CursorAcpContent, contentTextReadsObjectsAndArraysOfBlocks) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    // Texts of an array are joined without a separator, and blocks without a text are skipped:
    // "Hel", an image and "lo" give "Hello". If no block has a text the result is absent, not
    // empty. A single element that is not an object rejects the whole array, even when another
    // block has a text.
    const Case cases[] = {
        {R"({"type":"text","text":"hi"})", "hi"},
        {R"({"type":"image"})", std::nullopt},
        {R"([{"text":"Hel"},{"type":"image"},{"text":"lo"}])", "Hello"},
        {R"([{"type":"image"}])", std::nullopt},
        {R"([{"text":"a"},"b"])", std::nullopt}, // not an array of objects
        {R"("plain")", std::nullopt},
        {"null", std::nullopt},
        {"[]", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(CursorUpdateIngestor::contentText(json::parse(c.value))), c.expected) << c.value;
}

TEST(CursorAcpContent, toolOutputTextJoinsPiecesByLineFeeds) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    // Each entry yields one piece or none, and a line feed goes between pieces. A diff is its
    // path, a line feed and its new text, or just the new text when the path is missing. A diff
    // with neither still yields an empty piece, hence the leading line feed in "\nx", while a
    // terminal entry yields none. Blocks inside one content entry are joined directly, so "tw" and
    // "o" make "two" before the feed is added between entries.
    const Case cases[] = {
        {R"([{"type":"diff","path":"src/a.c","newText":"int a;"}])", "src/a.c\nint a;"},
        {R"([{"type":"diff","newText":"only"}])", "only"},
        {R"([{"type":"diff"},{"type":"content","content":{"text":"x"}}])",
         "\nx"}, // an empty diff still counts
        {R"([{"type":"content","content":{"type":"text","text":"one"}},
             {"type":"content","content":[{"text":"tw"},{"text":"o"}]}])",
         "one\ntwo"},
        {R"([{"type":"terminal","terminalId":"t1"}])", std::nullopt},
        {R"([{"type":"terminal"},{"text":"plain"}])", "plain"},
        {R"([{"type":"content","content":{"type":"image"}}])", std::nullopt},
        {R"({"type":"text","text":"single"})", "single"},
        {"null", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(CursorUpdateIngestor::toolOutputText(json::parse(c.value))), c.expected) << c.value;
}

TEST(CursorAcpContent, baseModelIdTrimsBlanksAndCutsBeforeBracket) {
    // Blanks are trimmed first and the bracket is cut afterwards, which is why "opus [fast]" keeps
    // its inner blank. A tab counts as a blank.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("gpt-5 "), QStringLiteral("gpt-5")},
        {QStringLiteral("\tsonnet-4[thinking=true,context=1m]"), QStringLiteral("sonnet-4")},
        {QStringLiteral("opus [fast]"), QStringLiteral("opus ")}, // not trimmed again after the cut
        {QStringLiteral("   "), QString()},
        {QStringLiteral("auto\n"), QStringLiteral("auto\n")}, // newlines are not blanks here
    };
    for (const auto& [slug, expected] : cases)
        EXPECT_EQ(CursorSessionSetup::baseModelId(slug), expected) << slug.toStdString();
}

TEST(CursorAcpContent, effortOptionIsFirstEffortOrReasoning) {
    // Position in the list decides, not the name: "reasoning" wins here because it stands before
    // "effort", even though the latter is also present. The entry without an id must be passed
    // over.
    const json options = json::parse(R"([
        {"id":"model","options":[]},
        {"name":"no id"},
        {"id":"reasoning","options":[{"value":"low"}]},
        {"id":"effort","options":[]}
    ])");
    EXPECT_EQ(CursorSessionSetup::effortOption(options)["id"], "reasoning");
    // A null value stands for "no such option", both for a list without a match and for an empty
    // one.
    EXPECT_TRUE(CursorSessionSetup::effortOption(json::parse(R"([{"id":"model"}])")).is_null());
    EXPECT_TRUE(CursorSessionSetup::effortOption(json::array()).is_null());
}

TEST(CursorAcpContent, matchOptionValueComparesCaseInsensitivelyAndReturnsAgentValue) {
    // The effort is compared with both the value and the display name, but the value is what comes
    // back, in the agent's own spelling. "HIGH" matches by value and "highest" by name, and both
    // give "High".
    const json reasoning = json::parse(R"({"id":"reasoning","options":[
        {"value":"low","name":"Low"},{"value":"High","name":"Highest"}]})");
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(reasoning, QStringLiteral("HIGH")),
              QStringLiteral("High"));
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(reasoning, QStringLiteral("highest")),
              QStringLiteral("High"));
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(reasoning, QStringLiteral("medium")), std::nullopt);

    // The effort "xhigh" has a second spelling, "extra-high", which agents may use instead.
    const json extraHigh = json::parse(R"({"options":[{"value":"extra-high","name":"Extra high"}]})");
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(extraHigh, QStringLiteral("XHigh")),
              QStringLiteral("extra-high"));
    // The spellings are tried one after the other over the whole list. "xhigh" finds the name in
    // the second entry, so "xh" wins although "extra-high" stands earlier.
    const json both = json::parse(R"({"options":[{"value":"extra-high"},{"name":"xhigh","value":"xh"}]})");
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(both, QStringLiteral("xhigh")), QStringLiteral("xh"));
    // The first entry named like the effort has no value: the next candidate is tried.
    const json nameOnly = json::parse(R"({"options":[{"name":"xhigh"},{"value":"extra-high"}]})");
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(nameOnly, QStringLiteral("xhigh")),
              QStringLiteral("extra-high"));

    // An option without a list of choices matches nothing and must not throw.
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(json::parse(R"({"id":"effort"})"), QStringLiteral("low")),
              std::nullopt);

    // Choices may come in groups, beside flat ones.
    const json grouped = json::parse(R"({"id":"effort","options":[
        {"group":"fast","name":"Fast","options":[{"value":"low","name":"Low"}]},
        {"group":"deep","name":"Deep","options":[{"value":"high","name":"High"},{"value":"extra-high"}]},
        {"value":"auto","name":"Auto"}]})");
    // The match lies in the second group, so the search has to go on past the first one.
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(grouped, QStringLiteral("high")), QStringLiteral("high"));
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(grouped, QStringLiteral("xhigh")),
              QStringLiteral("extra-high"));
    EXPECT_EQ(CursorSessionSetup::matchOptionValue(grouped, QStringLiteral("auto")), QStringLiteral("auto"));
    // Groups are flattened and their headings do not count as choices: one from "fast", two from
    // "deep" and the flat "auto" make 4.
    EXPECT_EQ(CursorSessionSetup::selectChoices(grouped).size(), 4u);
}

TEST(CursorAcpContent, permissionPrefersFirstAllowOption) {
    struct Case {
        const char* params;
        const char* expected;
    };
    // The first allowing option wins over an earlier reject and a later allow, so "once" is picked
    // from no, once, always. When there are only rejects, the first of them is selected. With no
    // options, or with an allowing option that lacks its optionId, there is nothing to select and
    // the answer is "cancelled".
    const Case cases[] = {
        {R"({"options":[{"kind":"reject_once","optionId":"no"},{"kind":"allow_once","optionId":"once"},
                        {"kind":"allow_always","optionId":"always"}]})",
         R"({"outcome":{"outcome":"selected","optionId":"once"}})"},
        {R"({"options":[{"kind":"reject_once","optionId":"no"},{"kind":"reject_always","optionId":"never"}]})",
         R"({"outcome":{"outcome":"selected","optionId":"no"}})"},
        {R"({"options":[]})", R"({"outcome":{"outcome":"cancelled"}})"},
        {R"({})", R"({"outcome":{"outcome":"cancelled"}})"},
        {R"({"options":[{"kind":"allow_once"}]})", R"({"outcome":{"outcome":"cancelled"}})"},
    };
    // Both sides are compared as parsed JSON, so key order and spacing do not matter.
    for (const Case& c : cases)
        EXPECT_EQ(CursorAcpConnection::permissionOutcome(json::parse(c.params)), json::parse(c.expected))
            << c.params;
}
