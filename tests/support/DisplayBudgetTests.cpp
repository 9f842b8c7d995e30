#include "support/DisplayBudget.h"

#include <QTextBoundaryFinder>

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
    EXPECT_EQ(DisplayBudget::notShownLine(log, cut), DisplayBudget::notShownLine(cut.tail - cut.head));

    const QString emoji = family.repeated(10000);
    const DisplayBudget::Cut emojiCut = DisplayBudget::headAndTail(emoji);
    EXPECT_EQ(emojiCut.head % family.size(), 0);
    EXPECT_EQ(emojiCut.tail % family.size(), 0);
    EXPECT_GT(emojiCut.head, 0);
    EXPECT_LT(emojiCut.tail, emoji.size());
    EXPECT_EQ(DisplayBudget::notShownLine(emoji, emojiCut),
              DisplayBudget::notShownLine(DisplayBudget::characterCount(
                  QStringView(emoji).sliced(emojiCut.head, emojiCut.tail - emojiCut.head))));

    const QString small = QStringLiteral("all of it\n");
    const DisplayBudget::Cut whole = DisplayBudget::headAndTail(small);
    EXPECT_TRUE(whole.isWhole(small));
    EXPECT_EQ(whole.head, small.size());
}
