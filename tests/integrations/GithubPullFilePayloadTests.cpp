/*
 * Checks how the changed files of a pull request are written to JSON and read back. encodeList
 * turns payloads into one compact array, and decodeList turns such bytes into an optional list,
 * where nullopt means the text was refused and an empty list means there were no files. The tests
 * go through both directions in memory, then read malformed texts, then take a sample from the
 * test data both ways.
 */
#include "integrations/GithubPullFilePayload.h"

#include "TestSupport.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

nlohmann::json parsed(const QByteArray& data) {
    return nlohmann::json::parse(data.toStdString());
}

} // namespace

TEST(GithubPullFiles, OptionalMembersAreWrittenOnlyWhenPresent) {
    const GithubPullFilePayload plain{
        QStringLiteral("a.txt"), std::nullopt, QStringLiteral("added"), 3, 0, std::nullopt};
    const GithubPullFilePayload renamed{
        QStringLiteral("src/b.cpp"),          QStringLiteral("src/a.cpp"), QStringLiteral("renamed"), 1, 2,
        QStringLiteral("@@ -1 +1 @@\n-a\n+b")};
    const QByteArray data = GithubPullFilePayload::encodeList({plain, renamed});
    // The patch of `renamed` holds line feeds, but JSON writes them as the escape \n, so a raw one
    // could come only from indented output.
    EXPECT_FALSE(data.contains('\n'));
    EXPECT_FALSE(data.contains(": "));

    const nlohmann::json json = parsed(data);
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 2u);
    // The count rules out optional members written as null; contains() alone would accept further
    // keys beside these four.
    EXPECT_EQ(json[0].size(), 4u);
    for (const char* key : {"filename", "status", "additions", "deletions"})
        EXPECT_TRUE(json[0].contains(key)) << key;
    EXPECT_EQ(json[1].size(), 6u);
    EXPECT_EQ(json[1]["previous_filename"], "src/a.cpp");
    EXPECT_EQ(json[1]["patch"], "@@ -1 +1 @@\n-a\n+b");

    EXPECT_EQ(GithubPullFilePayload::decodeList(data), (QList<GithubPullFilePayload>{plain, renamed}));
    EXPECT_EQ(GithubPullFilePayload::encodeList({}), QByteArray("[]"));
    EXPECT_EQ(GithubPullFilePayload::decodeList("[]"), QList<GithubPullFilePayload>{});
}

TEST(GithubPullFiles, ReadingTakesNullAsAbsentAndRefusesWhatIsNotAFileList) {
    const auto files = GithubPullFilePayload::decodeList(
        R"([{"filename":"a","status":"modified","additions":1,"deletions":2.0,"patch":null,"previous_filename":null,"sha":"x"}])");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1);
    EXPECT_EQ(files->front().patch, std::nullopt);
    EXPECT_EQ(files->front().previousFilename, std::nullopt);
    // 2.0 is read as the integer 2, whereas 1.5 in the list below makes the whole text unreadable.
    EXPECT_EQ(files->front().deletions, 2);

    const char* unreadable[] = {
        "",
        "{}",
        "not json",
        R"([{"status":"added","additions":1,"deletions":0}])",                  // no filename
        R"([{"filename":"a","status":null,"additions":1,"deletions":0}])",      // null required member
        R"([{"filename":"a","status":"added","additions":"1","deletions":0}])", // wrong type
        R"([{"filename":"a","status":"added","additions":1.5,"deletions":0}])", // not an integer
        R"([{"filename":"a","status":"added","additions":1,"deletions":0,"patch":7}])",
        R"([1])",
    };
    for (const char* text : unreadable)
        EXPECT_EQ(GithubPullFilePayload::decodeList(QByteArray(text)), std::nullopt) << text;

    // Nesting beyond any real list is refused, not followed.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    // The brackets balance, 100000 each way, so a reader that recursed without a limit would go
    // that deep before it could refuse.
    EXPECT_EQ(GithubPullFilePayload::decodeList(deep), std::nullopt);
}

TEST(GithubPullFiles, GithubsExampleListSurvivesTheRoundTrip) {
    QFile example(TestSupport::testData(QStringLiteral("integrations/diff-entry-items.json")));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const auto files = GithubPullFilePayload::decodeList(example.readAll());
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 1);
    EXPECT_EQ(files->front().filename, QStringLiteral("file1.txt"));
    EXPECT_EQ(files->front().status, QStringLiteral("added"));
    EXPECT_EQ(files->front().additions, 103);
    EXPECT_EQ(files->front().deletions, 21);
    EXPECT_TRUE(files->front().patch);
    // Values are compared, not bytes: members the payload has no field for, such as the sha above,
    // are not written again.
    EXPECT_EQ(GithubPullFilePayload::decodeList(GithubPullFilePayload::encodeList(*files)), files);
}
