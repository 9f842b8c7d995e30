/*
 * Checks how changed files become the flat list of rows that a diff is shown with. Some tests
 * build a file payload, have GithubDiffParser turn it into file changes and compare the row ids,
 * which encode kind, staging, path and position, so one comparison covers number, order and kind
 * of the rows. Others hand over the encoded list of files directly, the form in which it is
 * cached.
 */
#include "integrations/GithubDiffParser.h"
#include "integrations/GithubPullFilePayload.h"
#include "panes/GithubPullDiffRow.h"

#include <gtest/gtest.h>

using Kind = GithubPullDiffRow::Kind;

namespace {

QStringList ids(const QList<GithubPullDiffRow>& rows) {
    QStringList result;
    for (const GithubPullDiffRow& row : rows)
        result << row.id();
    return result;
}

// A patch of nullopt and an empty one are different inputs: the first leads to a notice row, the
// second to a header alone. The counts are taken as given and need not agree with the patch.
GithubPullFilePayload file(const QString& name, std::optional<QString> patch, qint64 additions = 1,
                           qint64 deletions = 1) {
    return {name, std::nullopt, QStringLiteral("modified"), additions, deletions, std::move(patch)};
}

TEST(GithubPullDiffRow, ARenameWithTwoHunks) {
    GithubPullFilePayload renamed = file(
        QStringLiteral("b/new.txt"), QStringLiteral("@@ -1,2 +1,2 @@\n a\n-b\n+c\n@@ -10 +10,2 @@\n x\n+\n"));
    renamed.previousFilename = QStringLiteral("a/old.txt");
    renamed.status = QStringLiteral("renamed");
    const auto rows = GithubPullDiffRow::rows(GithubDiffParser::fileChanges({renamed}));
    // The last number of a line id runs on through the whole file, so the second hunk starts at 3
    // and not at 0; the number before it is the hunk's. The newline that ends the patch adds no
    // row.
    EXPECT_EQ(ids(rows), (QStringList{"h:u:b/new.txt", "hh:u:b/new.txt:0", "l:u:b/new.txt:0:0",
                                      "l:u:b/new.txt:0:1", "l:u:b/new.txt:0:2", "hh:u:b/new.txt:1",
                                      "l:u:b/new.txt:1:3", "l:u:b/new.txt:1:4"}));
    EXPECT_EQ(rows[0].title(), QStringLiteral("a/old.txt → b/new.txt"));
    EXPECT_EQ(rows[1].header, QStringLiteral("@@ -1,2 +1,2 @@"));

    // An added line has no old number, a removed one no new number, context both.
    EXPECT_EQ(rows[2].line.kind, GitDiffLine::Kind::context);
    EXPECT_TRUE(rows[2].line.oldNumber && rows[2].line.newNumber);
    EXPECT_EQ(rows[3].line.kind, GitDiffLine::Kind::deletion);
    EXPECT_EQ(rows[3].line.oldNumber, 2);
    EXPECT_EQ(rows[3].line.newNumber, std::nullopt);
    EXPECT_EQ(rows[4].line.kind, GitDiffLine::Kind::addition);
    EXPECT_EQ(rows[4].line.oldNumber, std::nullopt);
    EXPECT_EQ(rows[4].line.newNumber, 2);
    // The empty added line keeps its row, with empty content.
    EXPECT_EQ(rows[7].line.content, QString());
}

TEST(GithubPullDiffRow, TitlesAndCounts) {
    GithubPullDiffRow row;
    row.path = QStringLiteral("src/app.c");
    EXPECT_EQ(row.title(), QStringLiteral("src/app.c"));
    // An old path equal to the path is no rename, so the title has no arrow.
    row.oldPath = QStringLiteral("src/app.c");
    EXPECT_EQ(row.title(), QStringLiteral("src/app.c"));

    // A count of zero is left out. Deletions carry the minus sign U+2212, not the ASCII hyphen, so
    // the strings must be compared with that character.
    const struct {
        qint64 insertions, deletions;
        QStringList shown;
    } cases[] = {{0, 3, {"\u22123"}}, {4, 0, {"+4"}}, {2, 5, {"+2", "\u22125"}}, {0, 0, {}}};
    for (const auto& c : cases) {
        row.insertions = c.insertions;
        row.deletions = c.deletions;
        EXPECT_EQ(row.counts(), c.shown) << c.insertions << " " << c.deletions;
    }
}

TEST(GithubPullDiffRow, FilesWithoutPatchOrHunks) {
    // No patch: the header and the notice.
    auto rows = GithubPullDiffRow::rows(
        GithubDiffParser::fileChanges({file(QStringLiteral("img.png"), std::nullopt)}));
    EXPECT_EQ(ids(rows), (QStringList{"h:u:img.png", "b:u:img.png"}));
    EXPECT_EQ(rows[1].kind, Kind::binary);
    // A patch without hunks: the header alone.
    rows = GithubPullDiffRow::rows(GithubDiffParser::fileChanges({file(QStringLiteral("e.txt"), QString())}));
    EXPECT_EQ(ids(rows), QStringList{"h:u:e.txt"});
    // The type is spelled out to select the overload for a list, as rows also takes a QByteArray.
    EXPECT_TRUE(GithubPullDiffRow::rows(QList<GitFileChange>{}).isEmpty());
    // A staged change names its file "s:".
    GitFileChange staged;
    staged.path = QStringLiteral("x");
    // Unstaged changes have u: in this place, so one path in both states gives two different ids.
    staged.staged = true;
    EXPECT_EQ(GithubPullDiffRow::rows(QList<GitFileChange>{staged}).first().id(), QStringLiteral("h:s:x"));
}

TEST(GithubPullDiffRow, CachedFileDataThatIsNoListOfFilesGivesNoRows) {
    const QByteArray good = GithubPullFilePayload::encodeList({file(QStringLiteral("a"), std::nullopt)});
    // A header and a notice: the missing patch is still missing after encoding and has not become
    // an empty text.
    EXPECT_EQ(GithubPullDiffRow::rows(good).size(), 2);
    // In turn: no bytes, an object, a list of numbers, an object without the expected fields, and
    // text that is not JSON.
    for (const QByteArray& bad : {QByteArray(), QByteArray("{}"), QByteArray("[1,2]"),
                                  QByteArray("[{\"x\":1}]"), QByteArray("not json")})
        EXPECT_TRUE(GithubPullDiffRow::rows(bad).isEmpty()) << bad.toStdString();
}

} // namespace

// A patch GitHub sent whose line numbers cannot be read (past 64 bits) is
// told apart from a file GitHub sent no patch for.
TEST(GithubPullDiffRow, APatchWithUnreadableNumbersSaysSo) {
    // The number in the first patch has 20 digits, one more than the largest signed 64-bit value.
    // The 999999999999 in the third needs more than 32 bits but fits into 64, so it has to be
    // read.
    const QList<GithubPullDiffRow> rows = GithubPullDiffRow::rows(GithubPullFilePayload::encodeList(
        {file(QStringLiteral("a"), QStringLiteral("@@ -1 +99999999999999999999 @@\n+x")),
         file(QStringLiteral("b"), std::nullopt),
         file(QStringLiteral("c"), QStringLiteral("@@ -999999999999 +999999999999 @@\n x"))}));
    // The first two files give a header and a notice each, the third a header, a hunk and a line,
    // which is rows[6]. ASSERT stops the test before an index could run past the end.
    ASSERT_EQ(rows.size(), 2 + 2 + 3);
    EXPECT_EQ(rows[1].kind, GithubPullDiffRow::Kind::binary);
    EXPECT_TRUE(rows[1].numbersUnreadable);
    EXPECT_EQ(rows[3].kind, GithubPullDiffRow::Kind::binary);
    EXPECT_FALSE(rows[3].numbersUnreadable);
    EXPECT_EQ(rows[6].line.newNumber, 999999999999);
}
