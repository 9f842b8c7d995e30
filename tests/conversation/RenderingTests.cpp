#include "TestSupport.h"
#include "conversation/MarkdownRenderer.h"
#include "conversation/MessageRenderCache.h"
#include "conversation/RenderedCodeBlock.h"
#include "conversation/TranscriptText.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
TextRun plain(const char* t) {
    return TextRun{QString::fromUtf8(t)};
}
TextRun code(const char* t) {
    return TextRun{QString::fromUtf8(t), false, false, false, true};
}
TextRun strong(const char* t) {
    return TextRun{QString::fromUtf8(t), true};
}
TextRun em(const char* t) {
    return TextRun{QString::fromUtf8(t), false, true};
}
TextRun strike(const char* t) {
    return TextRun{QString::fromUtf8(t), false, false, true};
}
TextRun linked(const char* t, const char* href) {
    TextRun r{QString::fromUtf8(t)};
    r.link = QString::fromUtf8(href);
    return r;
}
} // namespace

TEST(MarkdownRenderer, InlineForms) {
    struct Case {
        const char* input;
        AttributedText expected;
    };
    const Case cases[] = {
        {"", {}},
        {"plain text", {plain("plain text")}},
        {"run `ls -la` now", {plain("run "), code("ls -la"), plain(" now")}},
        {"``a ` b``", {code("a ` b")}},
        {"`` `x` ``", {code("`x`")}},
        {"**bold** and *it* and _it_", {strong("bold"), plain(" and "), em("it"), plain(" and "), em("it")}},
        {"~~gone~~", {strike("gone")}},
        {"***both***", {TextRun{QStringLiteral("both"), true, true}}},
        {"see [the guide](docs/Guide.md)", {plain("see "), linked("the guide", "docs/Guide.md")}},
        {"[a](<path with spaces.md> \"title\")", {linked("a", "path with spaces.md")}},
        // Block syntax stays as typed; line breaks and runs of spaces too.
        {"# Title\n- item\n> quote", {plain("# Title\n- item\n> quote")}},
        {"two  spaces  \nbreak", {plain("two  spaces  \nbreak")}},
        // Unmatched delimiters are literal; intraword underscores are not emphasis.
        {"a * b and snake_case_name and `open", {plain("a * b and snake_case_name and `open")}},
        {"2 * 3 * 4", {plain("2 * 3 * 4")}},
        {"\\*not em\\*", {plain("*not em*")}},
        {"<b>html</b> & <img src=x>", {plain("<b>html</b> & <img src=x>")}},
        {"**bold `code` in**",
         {strong("bold "), TextRun{QStringLiteral("code"), true, false, false, true}, strong(" in")}},
        // Openers that never close stay as typed; those that do still match.
        {"[[a](b)", {plain("["), linked("a", "b")}},
        {"*a **b** c*", {em("a "), TextRun{QStringLiteral("b"), true, true}, em(" c")}},
        {"*a *a *a **b**", {plain("*a *a *a "), strong("b")}},
        {"``a` b`", {plain("``a"), code(" b")}},
        // No link inside a link: the inner one wins, the outer brackets stay.
        {"[a [b](c) d](e)", {plain("[a "), linked("b", "c"), plain(" d](e)")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MarkdownRenderer::attributedString(QString::fromUtf8(c.input)), c.expected) << c.input;
}

TEST(RenderedCodeBlock, LineCountsAndCollapse) {
    auto lines = [](int n, const char* ending = "\n") {
        QStringList l;
        for (int i = 1; i <= n; ++i)
            l << QString::number(i);
        return l.join(QString::fromUtf8(ending));
    };
    EXPECT_EQ(RenderedCodeBlock(std::nullopt, QString()).lineCount, 1);
    EXPECT_FALSE(RenderedCodeBlock(std::nullopt, QString()).collapsedSource);
    EXPECT_EQ(RenderedCodeBlock(std::nullopt, QStringLiteral("a\nb\n")).lineCount, 3);
    const RenderedCodeBlock forty(QStringLiteral("swift"), lines(40));
    EXPECT_EQ(forty.lineCount, 40);
    EXPECT_FALSE(forty.collapsedSource);
    const RenderedCodeBlock fortyOne(QStringLiteral("swift"), lines(41));
    EXPECT_EQ(fortyOne.lineCount, 41);
    EXPECT_EQ(fortyOne.collapsedSource, lines(40));
    // CR LF line endings count like LF ones.
    const RenderedCodeBlock crlf(std::nullopt, lines(41, "\r\n"));
    EXPECT_EQ(crlf.lineCount, 41);
    EXPECT_EQ(crlf.collapsedSource, lines(40));
}

namespace {
const QString family =
    QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
const QChar acute{0x0301};
} // namespace

TEST(TranscriptTextDisplay, HeavyCharactersCountMoreAndNothingIsCutInHalf) {
    using TranscriptText::heavyCharacterWeight;
    EXPECT_EQ(TranscriptText::displayWeight(QStringLiteral("abc")), 3);
    // A letter's first marks are ordinary text; a stack past eight is not.
    EXPECT_EQ(TranscriptText::displayWeight(QStringLiteral("a") + acute), 2);
    EXPECT_EQ(TranscriptText::displayWeight(QStringLiteral("a") + QString(9, acute)),
              1 + 8 + heavyCharacterWeight);
    // The first emoji, then two joiners and two joined emoji.
    EXPECT_EQ(TranscriptText::displayWeight(family),
              32 + 2 * heavyCharacterWeight + 2 * 2 * heavyCharacterWeight);
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        const char* name;
        QString text;
        qsizetype budget;
        qsizetype shown;
    } cases[] = {
        {"all fits", QStringLiteral("abc"), 3, 3},
        {"cut by count", QStringLiteral("abcdef"), 4, 4},
        {"an emoji costs more", QStringLiteral("a") + smile + QStringLiteral("b"), 16, 1},
        // A letter goes with its mark or not at all, unless that one
        // character alone passes the budget: then it is cut within.
        {"a letter and its mark", QStringLiteral("a") + acute + QStringLiteral("b"), 2, 2},
        {"a letter and its mark, later", QStringLiteral("xa") + acute, 2, 1},
        {"a stack alone past the budget", QStringLiteral("a") + QString(9, acute), 20, 9},
        // The budget ends between the two halves of the first pair: nothing of it shows.
        {"never half a pair", QStringLiteral("a") + family, 17, 1},
        {"empty", QString(), 10, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptText::shownLength(c.text, c.budget), c.shown) << c.name;
}

TEST(TranscriptTextDisplay, LongLinesBreakAtCharacterBoundaries) {
    using TranscriptText::lineSeparator;
    using TranscriptText::longLine;
    const QString shortLines = QStringLiteral("a\n") + QString(longLine, QLatin1Char('b'));
    EXPECT_EQ(TranscriptText::withLineBreaks(shortLines), shortLines);
    EXPECT_EQ(TranscriptText::shownLineCount(shortLines), 2);

    const QString plain(2 * longLine + 5, QLatin1Char('x'));
    const QString broken = TranscriptText::withLineBreaks(plain);
    EXPECT_EQ(broken.count(lineSeparator), 2);
    EXPECT_EQ(broken.indexOf(lineSeparator), longLine);
    EXPECT_EQ(QString(broken).remove(lineSeparator), plain);
    EXPECT_EQ(TranscriptText::shownLineCount(broken), 3);

    // Emoji sequences and marks stay whole: no break before a low surrogate,
    // a joiner or a mark, nor after a joiner.
    for (const QString& unit : {family, QStringLiteral("a") + acute + acute}) {
        const QString line = unit.repeated(3 * longLine / unit.size());
        const QString shown = TranscriptText::withLineBreaks(line);
        EXPECT_GT(shown.count(lineSeparator), 1);
        EXPECT_EQ(QString(shown).remove(lineSeparator), line);
        for (qsizetype at = shown.indexOf(lineSeparator); at >= 0;
             at = shown.indexOf(lineSeparator, at + 1)) {
            const QChar before = shown[at - 1], after = shown[at + 1];
            EXPECT_FALSE(after.isLowSurrogate() || after.isMark() || after.unicode() == 0x200D ||
                         before.unicode() == 0x200D)
                << at;
        }
    }
    // A stack of marks on one letter longer than two lines breaks anyway.
    const QString stack = QStringLiteral("a") + QString(5 * longLine, acute);
    EXPECT_EQ(TranscriptText::withLineBreaks(stack).count(lineSeparator), 2);
}

TEST(RenderedCodeBlock, LargeSourcesShowTheBudgetAndKeepTheWhole) {
    const qsizetype budget = RenderedCodeBlock::displayBudget;
    // One line of 4 MiB: the first budget of it, broken into lines.
    const QString line(4 * 1024 * 1024, QLatin1Char('x'));
    const RenderedCodeBlock oneLine(std::nullopt, line);
    EXPECT_EQ(oneLine.source, line);
    EXPECT_EQ(oneLine.lineCount, 1);
    EXPECT_EQ(QString(oneLine.shownSource.text).remove(TranscriptText::lineSeparator), line.left(budget));
    EXPECT_EQ(oneLine.shownSource.hidden, line.size() - budget);
    EXPECT_EQ(TranscriptText::shownLineCount(oneLine.shownSource.text),
              budget / TranscriptText::longLine + 1);

    // A line of emoji sequences shows what the budget weighs, not a count of units.
    const QString emoji = family.repeated(100000);
    const RenderedCodeBlock heavy(QStringLiteral("txt"), emoji);
    const QString shown = QString(heavy.shownSource.text).remove(TranscriptText::lineSeparator);
    EXPECT_LE(TranscriptText::displayWeight(shown), budget);
    EXPECT_GT(TranscriptText::displayWeight(shown), budget - TranscriptText::heavyCharacterWeight * 2);
    EXPECT_TRUE(emoji.startsWith(shown));
    // Counted in characters: each emoji of a sequence and each joiner once.
    EXPECT_EQ(heavy.shownSource.hidden,
              DisplayBudget::characterCount(emoji) - DisplayBudget::characterCount(shown));

    // Collapsed, a block whose first line is huge is bounded too; the record keeps its first 40 lines.
    const QString tall = line + QStringLiteral("\n") + QStringLiteral("y\n").repeated(50);
    const RenderedCodeBlock collapsible(std::nullopt, tall);
    ASSERT_TRUE(collapsible.shownCollapsed);
    EXPECT_EQ(collapsible.shownCollapsed->hidden, collapsible.collapsedSource->size() - budget);
    EXPECT_EQ(collapsible.lineCount, 52);

    // A small block is shown as it is.
    const RenderedCodeBlock small(std::nullopt, QStringLiteral("int a;\nint b;"));
    EXPECT_EQ(small.shownSource.text, small.source);
    EXPECT_EQ(small.shownSource.hidden, 0);
}

TEST(MessageRenderCacheLimits, ProseOfEmojiIsCutByWeight) {
    const QString emoji = family.repeated(10000);
    const AttributedText runs = MessageRenderCache::proseRendering(emoji);
    ASSERT_EQ(runs.size(), 2);
    EXPECT_LE(TranscriptText::displayWeight(runs[0].text), MessageRenderCache::messageDisplayBudget);
    EXPECT_TRUE(emoji.startsWith(runs[0].text));
    EXPECT_EQ(runs[1].text, QStringLiteral("\n\n") + MessageRenderCache::notShownLine(
                                                         DisplayBudget::characterCount(emoji) -
                                                         DisplayBudget::characterCount(runs[0].text)));
}

// A reply cut at its line budget inside an inline run (a list of 600 lines
// in bold, in italics, struck through, in a code span, or a link's text)
// shows none of the run's marks: the run is styled up to the cut, as the
// whole reply styles it.
TEST(MessageRenderCacheLimits, ACutInsideAnInlineRunShowsNoMarks) {
    QStringList lines;
    for (int i = 1; i <= 600; ++i)
        lines << QStringLiteral("- item %1").arg(i);
    const QString list = lines.join(QLatin1Char('\n'));
    // What the line budget shows of each: the list's lines after the reply's two first.
    const qsizetype budget = MessageRenderCache::messageLineBudget;
    const QString shown = lines.first(budget - 2).join(QLatin1Char('\n'));
    const struct {
        const char* name;
        QString open, close;
        std::function<bool(const TextRun&)> styled;
    } runs[] = {
        {"bold", QStringLiteral("**"), QStringLiteral("**"), [](const TextRun& r) { return r.strong; }},
        {"italic", QStringLiteral("_"), QStringLiteral("_"), [](const TextRun& r) { return r.emphasis; }},
        {"struck", QStringLiteral("~~"), QStringLiteral("~~"),
         [](const TextRun& r) { return r.strikethrough; }},
        {"code", QStringLiteral("`"), QStringLiteral("`"), [](const TextRun& r) { return r.code; }},
        {"link", QStringLiteral("["), QStringLiteral("](https://example.com/list)"),
         [](const TextRun& r) { return r.link == QStringLiteral("https://example.com/list"); }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        const QString reply = QStringLiteral("The list:\n\n") + run.open + list + run.close +
                              QStringLiteral("\n\nThat is all.");
        const MessageRenderCache::Prose prose = MessageRenderCache::boundedProse(reply);
        EXPECT_EQ(prose.lines, MessageRenderCache::messageLineBudget);
        EXPECT_EQ(MarkdownRenderer::plainText(prose.text).toStdString(),
                  (QStringLiteral("The list:\n\n") + shown).toStdString());
        ASSERT_EQ(prose.text.size(), 2);
        EXPECT_TRUE(run.styled(prose.text[1]));
        // Whole, the same.
        EXPECT_TRUE(run.styled(MarkdownRenderer::attributedString(reply)[1]));
    }
    // A run that closes before the cut, and an opener that never closes, as the whole text shows them.
    const QString unclosed = QStringLiteral("**closed** and **open ") + list;
    EXPECT_EQ(MarkdownRenderer::plainText(MessageRenderCache::boundedProse(unclosed).text),
              QStringLiteral("closed and **open ") + lines.first(budget).join(QLatin1Char('\n')));
}

TEST(DisplayBudget, CountsCharactersAsCodePoints) {
    const struct {
        const char* name;
        QString text;
        qsizetype characters;
    } cases[] = {
        {"empty", QString(), 0},
        {"plain", QStringLiteral("abc"), 3},
        {"an emoji outside the first plane", QString::fromUtf8("\xF0\x9F\x98\x80"), 1},
        {"a family: three emoji and two joiners", family, 5},
        {"a letter and a combining mark", QStringLiteral("e\u0301"), 2},
        {"a lone high surrogate", QString(QChar(0xD83D)), 1},
        {"a low surrogate before a high one", QString(QChar(0xDE00)) + QChar(0xD83D), 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DisplayBudget::characterCount(c.text), c.characters) << c.name;
}

// 262,144 emoji, as a code block and as prose (within the larger budget of
// a message): the note counts the emoji left out, not their UTF-16 units.
TEST(DisplayBudget, TheNotShownLineCountsCharactersLeftOut) {
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(262144);
    const QString line =
        QStringLiteral("\u2026 261,632 more characters not shown (the whole message is kept).");
    // The budget takes 512 of them: each weighs as a heavy character.
    ASSERT_EQ(DisplayBudget::shownLength(emoji), 1024);
    const RenderedCodeBlock code(std::nullopt, emoji);
    EXPECT_EQ(DisplayBudget::notShownLine(code.shownSource.hidden), line);
    const AttributedText prose = MessageRenderCache::proseRendering(emoji);
    ASSERT_EQ(prose.size(), 2);
    EXPECT_EQ(prose[1].text,
              QStringLiteral("\n\n\u2026 260,096 more characters not shown (the whole message is kept)."));
}

TEST(MessageRenderCache, HitsKindsAndEviction) {
    MessageRenderCache cache;
    const PersistentIdentifier block{QStringLiteral("MessageBlock"), 7};
    const auto first = cache.attributedProse(block, QStringLiteral("`x`"));
    const auto again = cache.attributedProse(block, QStringLiteral("changed text is not rendered again"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(cache.renderCountForTesting(), 1);
    // Asking for the other kind renders afresh and replaces the entry.
    const auto codeBlock = cache.renderedCode(block, QStringLiteral("sh"), QStringLiteral("a\nb"));
    EXPECT_EQ(codeBlock.lineCount, 2);
    EXPECT_EQ(cache.renderCountForTesting(), 2);
    cache.renderedCode(block, QStringLiteral("sh"), QStringLiteral("a\nb"));
    EXPECT_EQ(cache.renderCountForTesting(), 2);
    // A different entity with the same row id is a different block.
    cache.renderedCode(PersistentIdentifier{QStringLiteral("Other"), 7}, std::nullopt, QStringLiteral("z"));
    EXPECT_EQ(cache.renderCountForTesting(), 3);
    // After 500 other blocks the early one is rendered again.
    for (qint64 i = 1000; i < 1000 + MessageRenderCache::countLimit; ++i)
        cache.attributedProse(PersistentIdentifier{QStringLiteral("MessageBlock"), i}, QStringLiteral("p"));
    const int before = cache.renderCountForTesting();
    cache.renderedCode(block, QStringLiteral("sh"), QStringLiteral("a\nb"));
    EXPECT_EQ(cache.renderCountForTesting(), before + 1);
}

#include "conversation/ContextWindowMeter.h"

TEST(ContextWindowMeter, FormatsAndGauge) {
    using namespace ContextWindowMeter;
    const std::pair<double, const char*> percentages[] = {
        {0.0, "0%"}, {0.005, "<1%"}, {0.125, "13%"}, {0.5, "50%"}, {1.0, "100%"}};
    for (auto [f, text] : percentages)
        EXPECT_EQ(formatPercentage(f), QString::fromUtf8(text)) << f;
    const std::pair<qint64, const char*> tokens[] = {
        {0, "0"},         {-5, "-5"},        {999, "999"},      {1000, "1k"},       {1999, "1k"},
        {999999, "999k"}, {1000000, "1.0M"}, {1500000, "1.5M"}, {12345678, "12.3M"}};
    for (auto [n, text] : tokens)
        EXPECT_EQ(formatTokens(n), QString::fromUtf8(text)) << n;
    const std::pair<double, const char*> gauges[] = {{0.0, "0"},   {0.1699, "0"}, {0.17, "33"}, {0.34, "50"},
                                                     {0.59, "67"}, {0.84, "100"}, {1.0, "100"}};
    for (auto [f, level] : gauges)
        EXPECT_EQ(gaugeSymbol(f),
                  QStringLiteral("gauge.with.dots.needle.%1percent").arg(QString::fromUtf8(level)))
            << f;
}

TEST(ContextWindowMeter, DisplayCases) {
    using ContextWindowMeter::display;
    EXPECT_FALSE(display(std::nullopt, 200000));
    const auto low = display(1000, 200000);
    EXPECT_EQ(low->title, QStringLiteral("<1%"));
    EXPECT_EQ(low->symbol, QStringLiteral("gauge.with.dots.needle.0percent"));
    EXPECT_EQ(low->toolTip, QStringLiteral("Context window: 1k of 200k tokens used"));
    EXPECT_FALSE(display(180000, 200000)->critical);
    EXPECT_EQ(display(180000, 200000)->title, QStringLiteral("90%"));
    EXPECT_TRUE(display(180001, 200000)->critical);
    const auto over = display(250000, 200000);
    EXPECT_EQ(over->title, QStringLiteral("100%"));
    EXPECT_TRUE(over->critical);
    for (std::optional<qint64> window : {std::optional<qint64>(0), std::optional<qint64>()}) {
        const auto bare = display(45000, window);
        EXPECT_EQ(bare->title, QStringLiteral("45k"));
        EXPECT_EQ(bare->symbol, QStringLiteral("gauge.with.dots.needle.33percent"));
        EXPECT_EQ(bare->toolTip, QStringLiteral("Context window: 45k tokens used"));
    }
}
