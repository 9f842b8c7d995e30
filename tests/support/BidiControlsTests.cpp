#include "support/BidiControls.h"

#include <gtest/gtest.h>

// A name with a bidirectional control reads as git prints it; any other name,
// accented or not, stays as it is.
TEST(BidiControls, NamesWithControlsAreQuotedAsGitDoesOthersStay) {
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("abc\u202Etxt.exe"), QStringLiteral(R"("abc\342\200\256txt.exe")")},
        {QStringLiteral("\u2067x\u2069"), QStringLiteral(R"("\342\201\247x\342\201\251")")},
        {QStringLiteral("a\u200Fb"), QStringLiteral(R"("a\342\200\217b")")},
        {QStringLiteral("a\u061Cb"), QStringLiteral(R"("a\330\234b")")},
        // The rest of a quoted name is escaped with it, as git escapes it.
        {QStringLiteral("\u00e9 \"q\"\\\u202A\t"), QStringLiteral(R"("\303\251 \"q\"\\\342\200\252\t")")},
        {QStringLiteral("caf\u00e9/\u05e9\u05dc\u05d5\u05dd.txt"),
         QStringLiteral("caf\u00e9/\u05e9\u05dc\u05d5\u05dd.txt")},
        {QStringLiteral("plain \"name\".txt"), QStringLiteral("plain \"name\".txt")},
        {QStringLiteral("zwj\u200D\u2060"), QStringLiteral("zwj\u200D\u2060")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BidiControls::shownName(c.name), c.shown) << c.name.toStdString();
}
