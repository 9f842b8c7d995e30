/*
 * Tests how the patch text that GitHub sends for a file becomes hunks of numbered lines. Fixed
 * cases cover statuses, hunk headers, numbers at the edge of 64 bits and line prefixes; then
 * patches made by a real git repository are checked against git's own counts, and a sample
 * response runs the path from JSON to file change. Two results must be kept apart throughout: no
 * value means that the patch could not be parsed, and the file is then shown as binary, while an
 * empty list means that it was read and holds no hunks.
 */
#include "integrations/GithubDiffParser.h"

#include "../git/GitTestRepo.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Kind = GitDiffLine::Kind;

// The counts 12 and 3 match none of the patches used with this helper, so a result that shows them
// must have taken them from the payload.
GithubPullFilePayload file(const QString& status, std::optional<QString> patch) {
    return {QStringLiteral("src/new.c"), QStringLiteral("src/old.c"), status, 12, 3, std::move(patch)};
}

// Index runs over the whole file, while the two numbers are positions in the old and new text. A
// side on which the line does not exist gets nullopt.
GitDiffLine line(qint64 index, Kind kind, std::optional<qint64> oldNumber, std::optional<qint64> newNumber,
                 const QString& content) {
    return {index, kind, oldNumber, newNumber, content};
}

} // namespace

TEST(GithubDiffParser, FileRowsAndStatuses) {
    const GitFileChange binary = GithubDiffParser::fileChange(file(QStringLiteral("renamed"), std::nullopt));
    EXPECT_EQ(binary.path, QStringLiteral("src/new.c"));
    EXPECT_EQ(binary.oldPath, QStringLiteral("src/old.c"));
    EXPECT_EQ(binary.status, GitFileStatus::renamed);
    EXPECT_TRUE(binary.isBinary);
    EXPECT_FALSE(binary.staged);
    EXPECT_TRUE(binary.hunks.isEmpty());
    // Counts as GitHub reports them, not recounted.
    EXPECT_EQ(binary.insertions, 12);
    EXPECT_EQ(binary.deletions, 3);

    // An empty patch is still a patch: the optional holds a value, so the file is not binary and
    // merely has no hunks. Only a missing patch, as above, makes it binary.
    const GitFileChange empty = GithubDiffParser::fileChange(file(QStringLiteral("modified"), QString()));
    EXPECT_FALSE(empty.isBinary);
    EXPECT_TRUE(empty.hunks.isEmpty());

    // A copied file counts as added. Text that is not known, including a wrong case and the empty
    // string, falls back to modified and does not fail.
    const std::pair<const char*, GitFileStatus> statuses[] = {
        {"added", GitFileStatus::added},        {"copied", GitFileStatus::added},
        {"removed", GitFileStatus::deleted},    {"renamed", GitFileStatus::renamed},
        {"modified", GitFileStatus::modified},  {"changed", GitFileStatus::modified},
        {"unchanged", GitFileStatus::modified}, {"Added", GitFileStatus::modified},
        {"", GitFileStatus::modified},
    };
    QList<GithubPullFilePayload> rows;
    for (const auto& [text, status] : statuses) {
        EXPECT_EQ(GithubDiffParser::status(QString::fromLatin1(text)), status) << text;
        rows.append(file(QString::fromLatin1(text), std::nullopt));
    }
    const QList<GitFileChange> changes = GithubDiffParser::fileChanges(rows);
    ASSERT_EQ(changes.size(), rows.size());
    // Results are matched by position, so the list must keep the order of its input and drop
    // nothing.
    for (qsizetype i = 0; i < changes.size(); ++i)
        EXPECT_EQ(changes[i].status, statuses[i].second) << i;
    EXPECT_TRUE(GithubDiffParser::fileChanges({}).isEmpty());
}

TEST(GithubDiffParser, HeaderStarts) {
    using Starts = std::optional<std::pair<qint64, qint64>>;
    // Wraps a pair of starts. A case that expects nullopt instead is one whose header must be
    // refused.
    const auto starts = [](qint64 oldStart, qint64 newStart) { return Starts({oldStart, newStart}); };
    // A part that is missing or is no number falls back to 1, as in "-a" or "-5x", but a number
    // that is negative or does not fit 64 bits refuses the whole header. One sign is stripped
    // before the number is read: "-+5" leaves "+5" and gives 5, while "--1" leaves "-1" and is
    // refused. Zero is valid, because git writes it for the missing side of a new file.
    const struct {
        const char* header;
        Starts starts;
    } cases[] = {
        {"@@ -0,0 +1,3 @@", starts(0, 1)},
        {"@@ -5 +7 @@", starts(5, 7)},
        // The section text after the closing "@@" is never read.
        {"@@ -10,4 +12,6 @@ f(-x)", starts(10, 12)},
        {"@@ -10,4 +12,6 @@ - (void)run", starts(10, 12)},
        {"@@ -10,4 +12,6 @@ +3 -4", starts(10, 12)},
        {"@@ -a +b @@", starts(1, 1)},
        {"@@   -3,2    +4,1   @@", starts(3, 4)},
        {"@@ -3,2 +4", starts(3, 4)}, // no closing "@@": read to the end
        {"@@ @@ -3 +4", starts(1, 1)},
        {"@@ -,5 +,,9 @@", starts(5, 9)}, // empty parts between commas are dropped
        {"@@ - + @@", starts(1, 1)},
        {"@@ -+5 +7 @@", starts(5, 7)},
        {"@@ -5x +7 @@", starts(1, 7)},
        {"@@ -9223372036854775807 +9223372036854775807 @@", starts(INT64_MAX, INT64_MAX)},
        // Starts no line can have: the patch is not parsed.
        {"@@ -99999999999999999999 +2 @@", std::nullopt},
        {"@@ -1 +9223372036854775808 @@", std::nullopt},
        {"@@ -5 +-2 @@", std::nullopt},
        {"@@ --1 +2 @@", std::nullopt},
        {"@@ -9223372036854775808 +2 @@", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GithubDiffParser::parseHeader(QString::fromLatin1(c.header)), c.starts) << c.header;
}

// A start that is out of range, or lines that would count past the largest
// number, leave the file without a diff rather than with wrapped numbers.
TEST(GithubDiffParser, PatchesWhoseNumbersCannotBeCountedAreNotParsed) {
    // The largest signed 64-bit number, so a line that needs the number after it cannot be
    // counted.
    const QString top = QStringLiteral("9223372036854775807");
    // One context line at the largest number is fine, because the number after it is never used; a
    // second line would need it. Each side counts alone: in the fifth case the additions take 1
    // and 2 on the new side, and the deletion still gets the largest number on the old side. One
    // bad hunk refuses the whole patch, including the good hunks before it.
    const struct {
        const char* name;
        QString patch;
        bool parsed;
    } cases[] = {
        {"both sides at the largest, two lines",
         QStringLiteral("@@ -") + top + QStringLiteral(" +") + top + QStringLiteral(" @@\n a\n b\n"), false},
        {"one context line at the largest",
         QStringLiteral("@@ -") + top + QStringLiteral(" +") + top + QStringLiteral(" @@\n a\n"), true},
        {"additions past the largest", QStringLiteral("@@ -1 +") + top + QStringLiteral(" @@\n+a\n+b\n"),
         false},
        {"deletions past the largest", QStringLiteral("@@ -") + top + QStringLiteral(" +1 @@\n-a\n-b\n"),
         false},
        {"a new side past the largest leaves the old side alone",
         QStringLiteral("@@ -") + top + QStringLiteral(" +1 @@\n+a\n+b\n-c\n"), true},
        {"a second hunk out of range",
         QStringLiteral("@@ -1 +1 @@\n a\n@@ -99999999999999999999 +2 @@\n b\n"), false},
        {"a negative start", QStringLiteral("@@ -1 +-3 @@\n+a\n"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GithubDiffParser::hunks(c.patch).has_value(), c.parsed);
        const GitFileChange change = GithubDiffParser::fileChange(file(QStringLiteral("modified"), c.patch));
        // A patch that cannot be parsed looks the same as a missing one: binary, without hunks.
        EXPECT_EQ(change.isBinary, !c.parsed);
        EXPECT_EQ(change.hunks.isEmpty(), !c.parsed);
        EXPECT_EQ(change.insertions, 12); // GitHub's counts stay
    }
    // Repeats the accepted edge case to check the number itself, which must be the largest one on
    // both sides and not a wrapped value.
    const auto last = GithubDiffParser::hunks(QStringLiteral("@@ -") + top + QStringLiteral(" +") + top +
                                              QStringLiteral(" @@\n a\n"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at(0).lines,
              (QList<GitDiffLine>{line(0, Kind::context, INT64_MAX, INT64_MAX, QStringLiteral("a"))}));
}

TEST(GithubDiffParser, HunksNumberLinesByTheirPrefixes) {
    // Only the first character of a line decides its kind inside a hunk. The text before the first
    // header is skipped, even where it starts with a plus, and "---" and "+++" within a hunk are
    // ordinary deleted and added lines.
    const QString patch = QStringLiteral("diff --git a/x b/x\n"
                                         "+ before the first hunk\n"
                                         "@@ -1,2 +1,2 @@ head\n"
                                         " kept\n"
                                         "-gone\n"
                                         "+came\n"
                                         "@@ -10 +20,3 @@\n"
                                         "--- not a header\n"
                                         "+++ nor this\n"
                                         "\\ No newline at end of file\n"
                                         "\n"
                                         "+last\n");
    const QList<GitDiffHunk> hunks = GithubDiffParser::hunks(patch).value();
    ASSERT_EQ(hunks.size(), 2);
    EXPECT_EQ(hunks[0].index, 0);
    EXPECT_EQ(hunks[0].header, QStringLiteral("@@ -1,2 +1,2 @@ head"));
    EXPECT_EQ(hunks[0].lines, (QList<GitDiffLine>{
                                  line(0, Kind::context, 1, 1, QStringLiteral("kept")),
                                  line(1, Kind::deletion, 2, std::nullopt, QStringLiteral("gone")),
                                  line(2, Kind::addition, std::nullopt, 2, QStringLiteral("came")),
                              }));
    EXPECT_EQ(hunks[1].index, 1);
    // This header announces one old line, yet the hunk below holds two, numbered 10 and 11. The
    // lines are numbered from the start alone, and the announced counts do not limit them.
    EXPECT_EQ(hunks[1].header, QStringLiteral("@@ -10 +20,3 @@"));
    // Indexes run on across hunks; the backslash line makes nothing and moves
    // no number; an empty line is context; the final line feed adds no line.
    EXPECT_EQ(hunks[1].lines,
              (QList<GitDiffLine>{
                  line(3, Kind::deletion, 10, std::nullopt, QStringLiteral("-- not a header")),
                  line(4, Kind::addition, std::nullopt, 20, QStringLiteral("++ nor this")),
                  line(5, Kind::context, 11, 21, QString()),
                  line(6, Kind::addition, std::nullopt, 22, QStringLiteral("last")),
              }));

    // With or without the final line feed: the same lines.
    EXPECT_EQ(GithubDiffParser::hunks(QStringLiteral("@@ -0,0 +1,2 @@\n+a\n+b\n")),
              GithubDiffParser::hunks(QStringLiteral("@@ -0,0 +1,2 @@\n+a\n+b")));
    EXPECT_EQ(GithubDiffParser::hunks(QStringLiteral("@@ -0,0 +1,2 @@\n+a\n+b\n"))->at(0).lines.last(),
              line(1, Kind::addition, std::nullopt, 2, QStringLiteral("b")));
    // A header alone is a hunk without lines; text without one is nothing.
    EXPECT_EQ(GithubDiffParser::hunks(QStringLiteral("@@ -1 +1 @@"))->at(0).lines.size(), 0);
    // The arrow needs a value to be present, so text without a hunk must give an empty list and
    // not nullopt.
    EXPECT_TRUE(GithubDiffParser::hunks(QStringLiteral("no hunk\n+here\n"))->isEmpty());
    EXPECT_TRUE(GithubDiffParser::hunks(QStringLiteral("\n"))->isEmpty());
}

// Patches git itself wrote, cut as GitHub sends them (from the first "@@"):
// the lines of each kind match git's own counts and every hunk's header.
TEST(GithubDiffParser, PatchesFromGit) {
    GitTestRepo repo;
    QByteArray numbered;
    for (int i = 1; i <= 60; ++i)
        numbered += "line " + QByteArray::number(i) + "\n";
    repo.write(QStringLiteral("several.txt"), numbered);
    repo.write(QStringLiteral("moved.txt"), numbered.left(200));
    repo.write(QStringLiteral("gone.txt"), "a\nb\n");
    repo.write(QStringLiteral("open-end.txt"), "one\ntwo");
    repo.git({QStringLiteral("add"), QStringLiteral("-A")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("one")});

    QByteArray edited = numbered;
    edited.replace("line 3\n", "line three\nline 3.5\n").replace("line 40\n", "").replace("line 58\n", "");
    repo.write(QStringLiteral("several.txt"), edited + "line 61\n");
    QFile::remove(repo.file(QStringLiteral("moved.txt")));
    // Appending turns the last line "l" into "lextra", so the rename also carries a deletion, an
    // addition and the marker for a missing line feed.
    repo.write(QStringLiteral("sub/moved.txt"), numbered.left(200) + "extra\n");
    QFile::remove(repo.file(QStringLiteral("gone.txt")));
    repo.write(QStringLiteral("open-end.txt"), "one\ntwo\nthree");
    // The two leading empty lines arrive as a plus sign with nothing after it, and must count as
    // additions with empty content.
    repo.write(QStringLiteral("new.txt"), "\n\nfresh\n");
    repo.git({QStringLiteral("add"), QStringLiteral("-A")});
    repo.git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), QStringLiteral("two")});

    // With -M the moved file is one rename. Without it the diff would list a deletion and a new
    // file, and there would be six patches instead of five.
    const QStringList range{QStringLiteral("diff"), QStringLiteral("-M"), QStringLiteral("HEAD~1"),
                            QStringLiteral("HEAD")};
    const QStringList counts = QString::fromUtf8(repo.git(range + QStringList{QStringLiteral("--numstat")}))
                                   .split(u'\n', Qt::SkipEmptyParts);
    const QString diff = QString::fromUtf8(repo.git(range));
    // Each file starts with a "diff --git" line, which the split removes. The empty piece before
    // the first one is skipped, so patch f belongs to line f of the counts.
    QStringList patches = diff.split(
        QRegularExpression(QStringLiteral("^diff --git [^\n]*\n"), QRegularExpression::MultilineOption),
        Qt::SkipEmptyParts);
    ASSERT_EQ(patches.size(), 5);
    ASSERT_EQ(counts.size(), patches.size());
    EXPECT_TRUE(diff.contains(QStringLiteral("rename to sub/moved.txt")));
    EXPECT_TRUE(diff.contains(QStringLiteral("\\ No newline at end of file")));

    // Groups 1 and 3 are the starts, 2 and 4 the line counts. Git leaves out a count of one, so
    // those two groups may be empty.
    const QRegularExpression header(QStringLiteral("^@@ -(\\d+)(?:,(\\d+))? \\+(\\d+)(?:,(\\d+))? @@"));
    for (qsizetype f = 0; f < patches.size(); ++f) {
        const QString patch = patches[f].mid(patches[f].indexOf(QStringLiteral("\n@@")) + 1);
        const QStringList expected = counts[f].split(u'\t');
        // The index is reset for each file but not for each hunk, as it has to run on through the
        // file.
        qint64 additions = 0, deletions = 0, index = 0;
        const std::optional<QList<GitDiffHunk>> hunks = GithubDiffParser::hunks(patch);
        ASSERT_TRUE(hunks);
        for (const GitDiffHunk& hunk : *hunks) {
            const auto m = header.match(hunk.header);
            ASSERT_TRUE(m.hasMatch()) << hunk.header.toStdString();
            // An omitted count means 1. A written 0 is not empty, so "+0,0" for a deleted file
            // gives 0.
            const auto count = [&](int group) {
                return m.captured(group).isEmpty() ? 1 : m.captured(group).toLongLong();
            };
            qint64 oldLines = 0, newLines = 0;
            std::optional<qint64> firstOld, firstNew, lastOld, lastNew;
            for (const GitDiffLine& l : hunk.lines) {
                EXPECT_EQ(l.index, index++);
                additions += l.kind == Kind::addition;
                deletions += l.kind == Kind::deletion;
                // A context line has both numbers and is counted on both sides; an addition or
                // deletion is counted on one.
                if (l.oldNumber) {
                    ++oldLines;
                    firstOld = firstOld.value_or(*l.oldNumber);
                    lastOld = l.oldNumber;
                }
                if (l.newNumber) {
                    ++newLines;
                    firstNew = firstNew.value_or(*l.newNumber);
                    lastNew = l.newNumber;
                }
            }
            EXPECT_EQ(oldLines, count(2)) << hunk.header.toStdString();
            EXPECT_EQ(newLines, count(4)) << hunk.header.toStdString();
            // A new file has no old lines and git gives 0 as their start, so there is no first
            // number to compare.
            if (firstOld) {
                EXPECT_EQ(*firstOld, m.captured(1).toLongLong());
                EXPECT_EQ(*lastOld - *firstOld + 1, oldLines);
            }
            if (firstNew) {
                EXPECT_EQ(*firstNew, m.captured(3).toLongLong());
                EXPECT_EQ(*lastNew - *firstNew + 1, newLines);
            }
        }
        // The counts line holds additions, deletions and path, separated by tabs, so the first two
        // fields are compared as text.
        EXPECT_EQ(QString::number(additions), expected[0]) << counts[f].toStdString();
        EXPECT_EQ(QString::number(deletions), expected[1]) << counts[f].toStdString();
    }
}

TEST(GithubDiffParser, PullRequestFilesExample) {
    QFile example(TestSupport::testData(QStringLiteral("github/pull-files.json")));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const auto files = GithubPullFilePayload::decodeList(example.readAll());
    ASSERT_TRUE(files);
    const QList<GitFileChange> changes = GithubDiffParser::fileChanges(*files);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].path, QStringLiteral("file1.txt"));
    EXPECT_EQ(changes[0].status, GitFileStatus::added);
    EXPECT_FALSE(changes[0].isBinary);
    // The patch in this example yields no lines, so these two counts can only come from the
    // response.
    EXPECT_EQ(changes[0].insertions, 103);
    EXPECT_EQ(changes[0].deletions, 21);
    // The example's patch is two headers on one line: one hunk, no lines.
    ASSERT_EQ(changes[0].hunks.size(), 1);
    EXPECT_EQ(changes[0].hunks[0].header, files->at(0).patch);
    EXPECT_TRUE(changes[0].hunks[0].lines.isEmpty());
    // Reading stops at the second "@@", so the starts are those of the first header and the second
    // one is ignored.
    EXPECT_EQ(GithubDiffParser::parseHeader(changes[0].hunks[0].header),
              std::make_pair(qint64(132), qint64(132)));
}
