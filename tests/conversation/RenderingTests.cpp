#include "TestSupport.h"
#include "conversation/MarkdownRenderer.h"
#include "conversation/MessageRenderCache.h"
#include "conversation/RenderedCodeBlock.h"

#include <gtest/gtest.h>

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
