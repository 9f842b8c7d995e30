/*
 * Pins down how message text is cut into prose and fenced code, mostly through tables of input and
 * expected result. The first test compares whole segment lists, the second the offset at which the
 * first few segments end in the original text, and the last checks that MessageBlock objects carry
 * over the kind, language, text and index of those segments. The tests need no store and share no
 * state.
 */
#include "model/MessageBlock.h"
#include "model/MessageSegmenter.h"

#include <gtest/gtest.h>

namespace {

using S = MessageSegment;
// Stands for a fence with no info text, which gives no language at all rather than an empty one.
const auto none = std::nullopt;
QString q(const char* text) {
    return QString::fromUtf8(text);
}

// One row of the table; an empty `expected` means that the text gives no segments.
struct Case {
    const char* name;
    QString text;
    std::vector<MessageSegment> expected;
};

} // namespace

// A fence line toggles between prose and code, whatever follows its marker. In
// "```a\nx\n```b\ny\n```" the second fence closes block "a" and its "b" is dropped, "y" becomes
// prose 1, and the last fence opens a new block that ends empty as code 2. Indices count segments,
// so blank text between two blocks uses up no number.
TEST(MessageSegmenter, SplitsProseAndFencedCode) {
    const std::vector<Case> cases = {
        {"empty", q(""), {}},
        {"blank lines only", q(" \n\t\n"), {}},
        {"one line", q("Hello"), {S::prose(0, q("Hello"))}},
        {"outer blank lines go, spaces stay", q("\n\n  Hello  \n\n"), {S::prose(0, q("  Hello  "))}},
        {"inner blank lines stay", q("a\n\n\nb"), {S::prose(0, q("a\n\n\nb"))}},
        {"prose code prose",
         q("Intro\n\n```sh\necho hi\n```\n\nOutro"),
         {S::prose(0, q("Intro")), S::code(1, q("sh"), q("echo hi")), S::prose(2, q("Outro"))}},
        {"empty block", q("```\n```"), {S::code(0, none, q(""))}},
        {"only an opening fence", q("```yaml"), {S::code(0, q("yaml"), q(""))}},
        {"unclosed block drops trailing blank lines",
         q("Text\n```\ncode\n\n"),
         {S::prose(0, q("Text")), S::code(1, none, q("code"))}},
        {"leading blank lines and indentation of code stay",
         q("```\n\n  x\n```"),
         {S::code(0, none, q("\n  x"))}},
        {"blank code", q("```\n   \n```"), {S::code(0, none, q(""))}},
        {"indented fences, first word lower-cased",
         q("   ```JSON extra\ncode\n\t```"),
         {S::code(0, q("json"), q("code"))}},
        {"any fence closes; its info is lost",
         q("```a\nx\n```b\ny\n```"),
         {S::code(0, q("a"), q("x")), S::prose(1, q("y")), S::code(2, none, q(""))}},
        {"marker inside a line is prose", q("use ``` here"), {S::prose(0, q("use ``` here"))}},
        {"fourth grave accent belongs to the info", q("````md\nx\n````"), {S::code(0, q("`md"), q("x"))}},
        {"a tab does not split the info", q("```sh\tx\ny\n```"), {S::code(0, q("sh\tx"), q("y"))}},
        {"tildes are no fence", q("~~~\nx\n~~~"), {S::prose(0, q("~~~\nx\n~~~"))}},
        {"indices stay consecutive",
         q("\n```\nx\n```\n\n```\ny\n```"),
         {S::code(0, none, q("x")), S::code(1, none, q("y"))}},
        // CR LF line endings segment like LF ones.
        {"CR LF fences", q("```json\r\nx\r\n```\r\n"), {S::code(0, q("json"), q("x"))}},
        {"CR LF prose", q("a\r\n\r\nb"), {S::prose(0, q("a\n\nb"))}},
        {"a lone CR LF", q("\r\n"), {}},
    };
    // EXPECT lets the loop go on after a mismatch, and the printed name tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(MessageSegmenter::segments(c.text), c.expected) << c.name;
}

// Where the text the first segments leave out begins: after the line that
// ends the last of them.
TEST(MessageSegmenter, LengthOfTheFirstSegments) {
    // Offsets in this text: "Intro\n" ends at 6, the blank line at 7, "```sh\n" at 13, "echo hi\n"
    // at 21 and the closing fence line at 25. The blank lines after a segment are not part of its
    // length.
    const QString mixed = q("Intro\n\n```sh\necho hi\n```\n\nOutro");
    const struct {
        const char* name;
        QString text;
        qsizetype count;
        // Counted in the text as given, so each CR counts: "```\r\n", "x\r\n" and "```\r\n" make 5
        // + 3 + 5 = 13.
        qsizetype length;
    } cases[] = {
        {"none", mixed, 0, 0},
        {"prose ends after its last line", mixed, 1, 6},
        {"code ends after its closing fence line", mixed, 2, 25},
        {"all of them: the whole text", mixed, 3, mixed.size()},
        {"more than there are", mixed, 9, mixed.size()},
        {"blank lines after prose are left out", q("a\n\n\n```\nx\n```"), 1, 2},
        {"an unclosed block runs to the end", q("```\nx\n"), 1, 6},
        {"CR LF endings", q("```\r\nx\r\n```\r\nrest"), 1, 13},
        {"fences in a row", q("```\nx\n```\n").repeated(5), 3, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageSegmenter::lengthOfSegments(c.text, c.count), c.length) << c.name;
}

TEST(MessageBlock, BlocksFollowTheSegments) {
    auto blocks = MessageBlock::blocks(q("Intro\n```Py\nprint()\n```"));
    // ASSERT stops the test here on a wrong count, before the elements are indexed.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_FALSE(blocks[0]->isCode());
    EXPECT_EQ(blocks[0]->kindRawValue(), q("prose"));
    EXPECT_EQ(blocks[0]->language(), std::nullopt);
    EXPECT_TRUE(blocks[1]->isCode());
    // "Py" in the fence is stored in lower case.
    EXPECT_EQ(blocks[1]->language(), q("py"));
    EXPECT_EQ(blocks[1]->text(), q("print()"));
    EXPECT_EQ(blocks[1]->index(), 1);
    // Text of blanks alone gives no block, not one empty block.
    EXPECT_TRUE(MessageBlock::blocks(q(" \n ")).empty());
}
