// Match scores as a table, and the project variant.

#include "commands/PaletteRanking.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* query;
    const char* candidate;
    std::optional<int> score;
};

class MatchScoreTest : public testing::TestWithParam<Case> {};

TEST_P(MatchScoreTest, Scores) {
    const Case& c = GetParam();
    EXPECT_EQ(PaletteRanking::matchScore(QString::fromUtf8(c.query), QString::fromUtf8(c.candidate)), c.score)
        << c.query << " against " << c.candidate;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchScoreTest,
    testing::Values(Case{"", "", 0}, Case{"", "anything", 0}, Case{"Set", "settings", 0},
                    Case{"git", "Show Git Changes", 1}, Case{"it", "Show Git Changes", 2},
                    Case{"sgc", "Show Git Changes", 3}, Case{"gx", "Show Git Changes", std::nullopt},
                    // Only a blank starts a word.
                    Case{"branch", "feature-branch", 2}, Case{"branch", "feature_branch", 2},
                    Case{"branch", "feature\tbranch", 2},
                    // A blank in the query is matched like any character.
                    Case{" a", "b a", 2}, Case{"b a", "b a", 0}, Case{"a b", "xa b", 2},
                    Case{"aa", "ab a", 3}, Case{"abcd", "abc", std::nullopt}, Case{"x", "", std::nullopt},
                    // Diacritics are not folded; canonically equivalent forms are equal.
                    Case{"é", "cafe", std::nullopt}, Case{"café", "cafe\u0301", 0},
                    Case{"cafe\u0301", "café", 0}, Case{"É", "café", 2},
                    // A match ends on a whole character: no "e" inside "e" with a mark,
                    // though the walk still finds the other letters.
                    Case{"cafe", "cafe\u0301", std::nullopt}, Case{"caf", "cafe\u0301", 0},
                    Case{"ce", "cafe\u0301 e", 3}, Case{"e", "e\u0301", std::nullopt},
                    Case{"q", "q\u0301", std::nullopt}, Case{"q", "aq\u0301q", 2},
                    // Full lower-casing of the candidate; widths are not folded.
                    Case{"stra", "STRASSE", 0}, Case{"ß", "Straße", 2}, Case{"a", "Ａ", std::nullopt},
                    Case{"\u212A", "Kite", 0},
                    // A carriage return and line feed form one character.
                    Case{"\r", "a\r\nb", std::nullopt}, Case{"ab", "a\r\nb", 3}));

// A plain-ASCII text scored from its bytes, in any case, scores as the text does.
TEST(AsciiMatchScoreTest, PlainAsciiBytesScoreAsTheirText) {
    const char* candidates[] = {"Show Git Changes",
                                "FIX the CRASH in module 7",
                                "feature-branch",
                                "b a",
                                "ab a",
                                "octo/app #42 Speed up sync",
                                "ENG-12 Sync crash",
                                "",
                                "Zq x J v",
                                "a\tb",
                                "[x] {y} ~z"};
    const char* queries[] = {"",    "s",      "S",     "git",  "GIT",
                             "it",  "sgc",    "gx",    " a",   "aa",
                             "#42", "eng-1",  "crash", "c",    "zqxjv",
                             "~",   "\u212A", "é",     "a\tb", "fix the crash in module 7 and"};
    for (const char* candidate : candidates) {
        ASSERT_TRUE(PaletteRanking::isPlainAscii(candidate));
        for (const char* query : queries) {
            const QString q = QString::fromUtf8(query);
            EXPECT_EQ(PaletteRanking::matchScoreAscii(q, candidate),
                      PaletteRanking::matchScore(q, QString::fromUtf8(candidate)))
                << query << " against " << candidate;
        }
    }
    EXPECT_FALSE(PaletteRanking::isPlainAscii("caf\xC3\xA9"));
    EXPECT_FALSE(PaletteRanking::isPlainAscii("a\r\nb"));
}

TEST(ProjectMatchScoreTest, TakesTheBetterOfTheNameAndTheNewConversationText) {
    const QString alpha = QStringLiteral("Alpha");
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("new conversation al"), alpha), 0);
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("alp"), alpha), 0);
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("conv"), alpha), 1);
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("new"), alpha), 0);
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("lph"), alpha), 2);
    EXPECT_EQ(PaletteRanking::projectMatchScore(QStringLiteral("· alpha"), alpha), std::nullopt);
}

} // namespace
