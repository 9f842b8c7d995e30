#include "support/DisplayBudget.h"
#include "support/FontCoverage.h"

#include "ScriptSamples.h"

#include <QTextBoundaryFinder>

#include <algorithm>

#include <QLocale>

#include <gtest/gtest.h>

namespace {

const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                         "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
// An e with five combining marks, and two flags (four regional indicators).
const QString markedE = QStringLiteral("e\u0301\u0302\u0303\u0304\u0305");
const QString flags = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA");

bool isCharacterBoundary(const QString& text, qsizetype at) {
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(at);
    return characters.isAtBoundary();
}

} // namespace

// Wherever the budget runs out inside a user-perceived character (an emoji
// sequence joined by ZWJ, a letter and its marks, a flag), at the start or at
// the end, the cut falls before it: the shown part holds it whole or not at
// all, and it is the longest such part.
TEST(DisplayBudget, CutsNeverSplitAUserPerceivedCharacter) {
    for (const QString& character : {family, markedE, flags, QStringLiteral("\r\n")}) {
        const QString sequence = character.repeated(3);
        for (qsizetype budget = 1; budget <= DisplayBudget::displayWeight(sequence) + 1; ++budget) {
            for (const QString& text : {QStringLiteral("ab") + sequence + QStringLiteral("cd"), sequence}) {
                // A character that alone passes the budget at the text's
                // very start or end is cut within (below).
                if (text == sequence && budget < DisplayBudget::displayWeight(character))
                    continue;
                const qsizetype head = DisplayBudget::shownLength(text, budget);
                EXPECT_TRUE(isCharacterBoundary(text, head)) << budget << " " << head;
                EXPECT_LE(DisplayBudget::displayWeight(QStringView(text).first(head)), budget);
                EXPECT_GT(DisplayBudget::displayWeight(QStringView(text).first(head)),
                          budget - DisplayBudget::displayWeight(character) - 1)
                    << budget;
                const qsizetype tail = DisplayBudget::tailStart(text, budget);
                EXPECT_TRUE(isCharacterBoundary(text, tail)) << budget << " " << tail;
                EXPECT_LE(DisplayBudget::displayWeight(QStringView(text).sliced(tail)), budget);
            }
        }
    }
    // A first or last character that alone passes the budget (a letter under
    // a stack of marks) is cut at a code point rather than shown as nothing.
    const QString stack = QStringLiteral("a") + QString(100000, QChar(0x0301));
    const qsizetype head = DisplayBudget::shownLength(stack, 1024);
    EXPECT_GT(head, 1);
    EXPECT_LE(DisplayBudget::displayWeight(QStringView(stack).first(head)), 1024);
    const qsizetype tail = DisplayBudget::tailStart(stack, 1024);
    EXPECT_LT(tail, stack.size());
    EXPECT_LE(DisplayBudget::displayWeight(QStringView(stack).sliced(tail)), 1024);
    // A flag's pairs are counted from the run's start, however far back it begins.
    const QString run = flags.repeated(2000) + QStringLiteral("x");
    for (qsizetype budget = 60; budget < 80; ++budget)
        EXPECT_TRUE(isCharacterBoundary(run, DisplayBudget::tailStart(run, budget))) << budget;
}

// A long log shows its start and its end within the budget, each cut at a
// line's end when one is near, and the note counts what lies between; a
// short text is whole.
TEST(DisplayBudget, HeadAndTailOfALog) {
    QString log;
    for (int i = 0; log.size() < 19 * 1024; ++i)
        log += QStringLiteral("[%1/400] Building CXX object src/part%1.cpp.o\n").arg(i);
    log += QStringLiteral("ninja: build stopped: subcommand failed.\n");
    const DisplayBudget::Cut cut = DisplayBudget::headAndTail(log);
    ASSERT_FALSE(cut.isWhole(log));
    EXPECT_LE(DisplayBudget::displayWeight(QStringView(log).first(cut.head)) +
                  DisplayBudget::displayWeight(QStringView(log).sliced(cut.tail)),
              DisplayBudget::limit);
    EXPECT_EQ(log[cut.head], QLatin1Char('\n'));
    EXPECT_EQ(log[cut.tail - 1], QLatin1Char('\n'));
    EXPECT_TRUE(QStringView(log).sliced(cut.tail).endsWith(
        QStringLiteral("ninja: build stopped: subcommand failed.\n")));
    // A log may be what was kept of more: its line claims only what Copy gives.
    EXPECT_EQ(DisplayBudget::notShownLine(log, cut),
              QStringLiteral("\u2026 %1 more characters not shown (Copy takes all of it).")
                  .arg(QLocale(QLocale::English).toString(qint64(cut.tail - cut.head))));

    const QString emoji = family.repeated(10000);
    const DisplayBudget::Cut emojiCut = DisplayBudget::headAndTail(emoji);
    EXPECT_EQ(emojiCut.head % family.size(), 0);
    EXPECT_EQ(emojiCut.tail % family.size(), 0);
    EXPECT_GT(emojiCut.head, 0);
    EXPECT_LT(emojiCut.tail, emoji.size());
    const qsizetype hidden = DisplayBudget::characterCount(
        QStringView(emoji).sliced(emojiCut.head, emojiCut.tail - emojiCut.head));
    EXPECT_TRUE(DisplayBudget::notShownLine(emoji, emojiCut)
                    .startsWith(QStringLiteral("\u2026 %1 more characters")
                                    .arg(QLocale(QLocale::English).toString(qint64(hidden)))));

    const QString small = QStringLiteral("all of it\n");
    const DisplayBudget::Cut whole = DisplayBudget::headAndTail(small);
    EXPECT_TRUE(whole.isWhole(small));
    EXPECT_EQ(whole.head, small.size());
}

// What the budget weighs is what laying the text out costs: ordinary text of
// every script (its marks, vowel signs and joiners included) counts one a
// code unit, so a long reply in any of them is shown whole; a character of
// the emoji font counts 32, and every further part of an emoji sequence and
// every mark past the first few on one letter count 32 a code unit, so the
// megabyte cases are cut to what lays out within a few frames.
TEST(DisplayBudget, OrdinaryTextOfEveryScriptIsWholeAndHostileTextIsCut) {
    for (const ScriptSamples::Sample& sample : ScriptSamples::sentences()) {
        const QString text = ScriptSamples::repeatedTo(sample.sentence, ScriptSamples::replyBytes(sample));
        // A script this machine has no font for is not ordinary here.
        const auto points = sample.sentence.toUcs4();
        if (!std::all_of(points.cbegin(), points.cend(), [](char32_t c) {
                return c < 0x300 || !QChar::isPrint(c) || QChar::isMark(c) || FontCoverage::isDrawn(c);
            })) {
            ADD_FAILURE() << sample.name << " has no font here; install fonts-noto-core";
            continue;
        }
        EXPECT_EQ(DisplayBudget::shownLength(text), text.size()) << sample.name;
        EXPECT_EQ(DisplayBudget::tailStart(text), 0) << sample.name;
        EXPECT_TRUE(DisplayBudget::headAndTail(text).isWhole(text)) << sample.name;
    }
    // Weighed by what they hold: a letter keeps its first eight marks at one each.
    const QString e20 = QStringLiteral("e") + QString(20, QChar(0x0301));
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString skin = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
    const QString zwnj = QString::fromUtf8("می\u200Cخواهم");
    const struct {
        const char* name;
        QString text;
        qsizetype weight;
    } weights[] = {
        {"Hebrew with points", QString::fromUtf8("בְּרֵאשִׁית"), QString::fromUtf8("בְּרֵאשִׁית").size()},
        {"a joiner between letters", zwnj, zwnj.size()},
        {"an emoji", smile, 32},
        {"an emoji of the first plane", QString::fromUtf8("\u2705"), 32},
        {"an emoji and its skin tone", skin, 32 + 64},
        {"a family of four", family, 32 + 3 * 32 + 3 * 64},
        {"a flag", flags.first(4), 128},
        {"a letter with twenty marks", e20, 1 + 8 + 12 * 32},
        {"a rare ideograph", QString::fromUtf8("\xF0\xA0\x80\x80"),
         FontCoverage::isDrawn(0x20000) ? 16 : 2 * ((DisplayBudget::undrawnCharacterWeight() + 1) / 2)},
    };
    for (const auto& w : weights)
        EXPECT_EQ(DisplayBudget::displayWeight(w.text), w.weight) << w.name;

    const qsizetype mega = qsizetype(1024) * 1024;
    const struct {
        const char* name;
        QString text;
    } hostile[] = {
        {"1 MB of emoji families", family.repeated(mega / family.size())},
        {"1 MB of emoji", smile.repeated(mega / 2)},
        {"1 MB of one mark stack", QStringLiteral("a") + QString(mega, QChar(0x0301))},
        {"a 50 MB line", QString(50 * mega, QLatin1Char('x'))},
    };
    for (const auto& h : hostile) {
        const qsizetype shown = DisplayBudget::shownLength(h.text);
        EXPECT_LE(shown, DisplayBudget::limit) << h.name;
        EXPECT_GT(shown, 0) << h.name;
        EXPECT_LE(DisplayBudget::displayWeight(QStringView(h.text).first(shown)), DisplayBudget::limit)
            << h.name;
        const qsizetype tail = DisplayBudget::tailStart(h.text);
        EXPECT_GE(tail, h.text.size() - DisplayBudget::limit) << h.name;
        EXPECT_LE(DisplayBudget::displayWeight(QStringView(h.text).sliced(tail)), DisplayBudget::limit)
            << h.name;
    }
}

// A character no installed face draws costs Qt a search of the fallback
// faces at each layout: it weighs what this machine measures (a private-use
// icon, a script newer than the fonts; half of that a unit outside the first
// plane), taken once and kept until another measure is given; without one it
// weighs as an emoji. What the fonts draw weighs as ordinary text, and a
// character drawn without a glyph of its own (a joiner, a control, a
// selector) never counts as missing.
namespace {
int measures = 0;
qsizetype measuredFive() {
    ++measures;
    return 5;
}
qsizetype measuredZero() {
    return 0;
}
} // namespace

TEST(DisplayBudget, CharactersNoFontDrawsWeighWhatTheyCostHere) {
    ASSERT_TRUE(FontCoverage::isDrawn(U'A'));
    DisplayBudget::setUndrawnCharacterMeasure(nullptr);
    EXPECT_EQ(DisplayBudget::undrawnCharacterWeight(), DisplayBudget::heavyCharacterWeight);
    DisplayBudget::setUndrawnCharacterMeasure(&measuredFive);
    const struct {
        const char* name;
        char32_t c;
        qsizetype drawn;   // the weight when a face draws it
        qsizetype undrawn; // and when none does
    } characters[] = {
        {"Devanagari", 0x0905, 1, 5},
        {"Chinese", 0x4E2D, 1, 5},
        {"Arabic Extended-B", 0x0870, 1, 5},
        {"private use", 0xE000, 1, 5},
        {"private use, plane 15", 0xF0000, 16, 6},
        {"unassigned", 0x0378, 1, 5},
    };
    for (const auto& c : characters) {
        const QString one = QString::fromUcs4(&c.c, 1);
        EXPECT_EQ(DisplayBudget::displayWeight(one), FontCoverage::isDrawn(c.c) ? c.drawn : c.undrawn)
            << c.name;
    }
    for (const char16_t c : {u'\u200B', u'\u200C', u'\u200D', u'\u2028', u'\u00AD', u'\uFE0E', u'\u034F'})
        EXPECT_EQ(DisplayBudget::displayWeight(QString(QChar(c))), 1) << int(c);
    EXPECT_GT(measures, 0);
    // No installed font has private-use characters here: 15,000 of them (an
    // icon font's glyphs in a prompt) are cut where their measured weight
    // fills the budget.
    if (!FontCoverage::isDrawn(0xE0A0)) {
        const QString icons = QString(15000, QChar(0xE0A0));
        EXPECT_EQ(DisplayBudget::displayWeight(icons), 15000 * 5);
        EXPECT_EQ(DisplayBudget::shownLength(icons), DisplayBudget::limit / 5);
        const DisplayBudget::Makeup parts =
            DisplayBudget::makeup(icons + QStringLiteral("ok") + QString::fromUtf8("\xF0\x9F\x98\x80"));
        EXPECT_EQ(parts.undrawn, 15000);
        EXPECT_EQ(parts.latin, 2);
        EXPECT_EQ(parts.ordinary, 0);
        EXPECT_EQ(parts.heavyWeight, DisplayBudget::heavyCharacterWeight);
        // A measure not known yet: as heavy as an emoji's glyph, not waited for.
        DisplayBudget::setUndrawnCharacterMeasure(&measuredZero);
        EXPECT_EQ(DisplayBudget::displayWeight(icons), 15000 * DisplayBudget::heavyCharacterWeight);
    }
    DisplayBudget::setUndrawnCharacterMeasure(nullptr);
}

// A reply cut at its budget ends with a paragraph (before its blank line)
// or else a line when one ends in the last quarter of what fits; otherwise
// where the budget ends.
TEST(DisplayBudget, ProseIsCutAtAParagraphOrALineNearTheBudget) {
    const QString paragraph = QString(90, QLatin1Char('p')) + QStringLiteral("\n\n");
    const QString paragraphs = paragraph.repeated(20);
    EXPECT_EQ(DisplayBudget::shownParagraphs(paragraphs, 1000), 9 * 92 + 90);
    const QString lines = (QString(90, QLatin1Char('l')) + QStringLiteral("\r\n")).repeated(20);
    EXPECT_EQ(DisplayBudget::shownParagraphs(lines, 1000), 9 * 92 + 90); // before its carriage return
    const QString far =
        QString(100, QLatin1Char('a')) + QStringLiteral("\n\n") + QString(2000, QLatin1Char('b'));
    EXPECT_EQ(DisplayBudget::shownParagraphs(far, 1000), 1000);
    EXPECT_EQ(DisplayBudget::shownParagraphs(paragraphs, 1 << 20), paragraphs.size());
}
