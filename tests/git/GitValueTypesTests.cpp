/*
 * Checks the git value types on hand-built values, with no repository involved. File changes from
 * the two sides of a working copy are merged into entries per path, which in turn decide the path
 * to display. The remaining tests separate identity from equality: an id stays the same when
 * content changes, while comparison and hashing take the content into account.
 */
#include "git/GitBranch.h"
#include "git/GitWorkingCopyDetails.h"

#include <gtest/gtest.h>

namespace {

GitFileChange change(const QString& path, bool staged, qint64 insertions = 0, qint64 deletions = 0,
                     std::optional<QString> oldPath = std::nullopt) {
    GitFileChange c;
    c.path = path;
    // Has to read `oldPath` before the next statement moves from it.
    c.status = oldPath ? GitFileStatus::renamed : GitFileStatus::modified;
    c.oldPath = std::move(oldPath);
    c.staged = staged;
    c.insertions = insertions;
    c.deletions = deletions;
    return c;
}

} // namespace

TEST(GitWorkingCopyDetails, EmptyHasNoEntriesAndZeroTotals) {
    EXPECT_TRUE(GitWorkingCopyDetails::empty.entries().isEmpty());
    EXPECT_EQ(GitWorkingCopyDetails::empty.stat(), GitWorkingCopyStat(0, 0));
    EXPECT_TRUE(GitWorkingCopyDetails::empty.branch.isEmpty());
}

TEST(GitWorkingCopyDetails, EntriesMergeBothSidesInFirstSeenOrder) {
    GitWorkingCopyDetails details;
    // The unstaged list is walked first, giving the order b, a, c. The totals sum the lists rather
    // than the merged entries: 1 + 2 + 7 + 3 + 4 = 17 insertions, where the entries alone would
    // give 16 because the first "b" is replaced.
    details.unstaged = {change("b", false, 1), change("a", false, 2), change("b", false, 7)};
    details.staged = {change("c", true, 3), change("a", true, 4, 1)};
    const QList<GitFileEntry> entries = details.entries();
    ASSERT_EQ(entries.size(), 3);
    // "b" twice on one side: the later change, at the first one's place.
    EXPECT_EQ(entries[0].path, "b");
    EXPECT_EQ(entries[0].unstaged->insertions, 7);
    EXPECT_FALSE(entries[0].staged);
    // "a" on both sides: one entry at its unstaged position.
    EXPECT_EQ(entries[1].path, "a");
    EXPECT_EQ(entries[1].unstaged->insertions, 2);
    EXPECT_EQ(entries[1].staged->insertions, 4);
    EXPECT_EQ(entries[2].path, "c");
    EXPECT_FALSE(entries[2].unstaged);
    // Totals count both sides (a line changed in both counts twice).
    EXPECT_EQ(details.stat(), GitWorkingCopyStat(1 + 2 + 7 + 3 + 4, 1));
}

TEST(GitFileEntry, DisplayPath) {
    const GitFileChange rename = change("new.txt", true, 0, 0, QStringLiteral("old.txt"));
    // Has an old path equal to the new one, so despite its renamed status no arrow is expected.
    const GitFileChange sameOld = change("x.txt", true, 0, 0, QStringLiteral("x.txt"));
    // Each entry is written as path, staged change, unstaged change. A change's own path wins over
    // the entry's ("q" over "p"), and the entry's path is used only when neither side has a
    // change.
    const struct {
        GitFileEntry entry;
        QString expected;
    } cases[] = {
        {{"new.txt", rename, std::nullopt}, QStringLiteral("old.txt \u2192 new.txt")},
        {{"x.txt", sameOld, std::nullopt}, "x.txt"},
        {{"p", std::nullopt, change("q", false)}, "q"},
        // The unstaged change decides even when the staged one is a rename.
        {{"new.txt", rename, change("new.txt", false)}, "new.txt"},
        {{"lonely", std::nullopt, std::nullopt}, "lonely"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.entry.displayPath(), c.expected) << c.entry.path.toStdString();
}

TEST(GitValueTypes, IdentityIsNotEquality) {
    const GitFileChange staged = change("f", true);
    const GitFileChange unstaged = change("f", false);
    // The side is part of the id, so one path changed on both sides yields two distinct ids.
    EXPECT_EQ(staged.id(), "s:f");
    EXPECT_EQ(unstaged.id(), "u:f");
    EXPECT_NE(staged, unstaged);

    const GitDiffLine a{0, GitDiffLine::Kind::context, 1, 1, "x"};
    const GitDiffLine b{0, GitDiffLine::Kind::context, 1, 1, "y"};
    // The lines differ only in their text, which the id therefore leaves out.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    const GitDiffHunk h1{2, "@@ -1 +1 @@", {a}};
    const GitDiffHunk h2{2, "@@ -1 +1 @@", {b}};
    // Likewise, a hunk keeps its id when only the lines inside it differ.
    EXPECT_EQ(h1.id(), h2.id());
    EXPECT_NE(h1, h2);

    // An absent number and a present 0 differ, also in the hash.
    const GitDiffLine absent{0, GitDiffLine::Kind::addition, std::nullopt, 1, "x"};
    const GitDiffLine zero{0, GitDiffLine::Kind::addition, 0, 1, "x"};
    EXPECT_NE(absent, zero);
    EXPECT_NE(qHash(absent), qHash(zero));
    // Equal values must hash alike, shown here with a copy.
    EXPECT_EQ(qHash(a), qHash(GitDiffLine(a)));
}

TEST(GitFileChange, WithHunksKeepsEverythingElse) {
    // Uses a rename with non-zero counts, so that a field lost in the copy would differ from its
    // default.
    const GitFileChange original = change("f", true, 3, 2, QStringLiteral("g"));
    const QList<GitDiffHunk> hunks{
        {0, "@@ -1 +1 @@", {{0, GitDiffLine::Kind::deletion, 1, std::nullopt, "old"}}}};
    const GitFileChange with = original.withHunks(hunks);
    EXPECT_EQ(with.hunks, hunks);
    // The original has no hunks, so removing them again must give back an equal value; this covers
    // the other compared fields in one check.
    EXPECT_EQ(with.withHunks({}), original);
}
