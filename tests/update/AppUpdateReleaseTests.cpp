/*
 * Exercises the update record by itself, with no network and no store. It goes from reading
 * numbers out of version text, through ordering two versions, to deciding whether a record is
 * valid, decodes from the feed's JSON and runs on a given system. The validity and system tests
 * start each row from the same valid record, so no row affects the next. Decoding and validity are
 * separate gates: a record can decode well and still be refused by isValid().
 */
#include "update/AppUpdateError.h"
#include "update/AppUpdateRelease.h"

#include "UpdateTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The baseline for the other tests: it passes isValid() as it stands, with a digest of exactly 64
// hexadecimal letters. Only the build is a parameter, because the isNewer() checks vary nothing
// else.
AppUpdateRelease release(const QString& build = QStringLiteral("142")) {
    AppUpdateRelease r;
    r.version = QStringLiteral("1.4");
    r.build = build;
    r.url = QUrl(QStringLiteral("https://updates.example.com/Zorvan-142.zip"));
    r.sha256 = QString(64, QLatin1Char('a'));
    return r;
}

} // namespace

// Each part between dots counts by its leading digits: "0b4" gives 0, and "rc1" gives 0 because
// its digit comes too late. Empty parts are dropped, so "1..2" has two components and "." has
// none. The last row is the largest qint64, which must still be read exactly.
TEST(AppUpdateRelease, NumericComponents) {
    const struct {
        QString text;
        QList<qint64> expected;
    } cases[] = {
        {QStringLiteral("1.2.3"), {1, 2, 3}},
        {QStringLiteral("10.0b4"), {10, 0}},
        {QStringLiteral("2.beta"), {2, 0}},
        {QStringLiteral("1..2"), {1, 2}},
        {QStringLiteral("rc1"), {0}},
        {QString(), {}},
        {QStringLiteral("."), {}},
        // Numeric but not the digits 0 to 9 (Arabic-Indic three), and beyond
        // the integer range: 0.
        {QStringLiteral("1.\u0663.4"), {1, 0, 4}},
        {QStringLiteral("99999999999999999999.1"), {0, 1}},
        {QStringLiteral("9223372036854775807"), {9223372036854775807LL}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppUpdateRelease::numericComponents(c.text), c.expected) << c.text.toStdString();
}

// Components compare as numbers, so 1.10 beats 1.9 although it sorts lower as text. Missing
// components count as zero, which makes 1.2 equal to 1.2.0 and an empty version equal to 0.
TEST(AppUpdateRelease, CompareVersionsAndIsNewer) {
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.10", "1.9", 1}, {"2", "10", -1}, {"1.2", "1.2.0", 0}, {"1.2.1", "1.2", 1},
        {"beta", "0", 0},   {"", "0", 0},    {"143", "142", 1},   {"142a", "142", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppUpdateRelease::compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result, so the order cannot depend on which side
        // a version is passed.
        EXPECT_EQ(AppUpdateRelease::compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)),
                  -c.expected)
            << c.b << " vs " << c.a;
    }

    // The comparison is strict. Both 142.0 and 142a count as equal to 142, so neither may be
    // offered to a copy already running 142.
    EXPECT_TRUE(release(QStringLiteral("143")).isNewer(QStringLiteral("142")));
    EXPECT_FALSE(release(QStringLiteral("142")).isNewer(QStringLiteral("142")));
    EXPECT_FALSE(release(QStringLiteral("142.0")).isNewer(QStringLiteral("142")));
    EXPECT_FALSE(release(QStringLiteral("142a")).isNewer(QStringLiteral("142")));
    EXPECT_FALSE(release(QStringLiteral("141")).isNewer(QStringLiteral("142")));
}

TEST(AppUpdateRelease, Validity) {
    EXPECT_TRUE(release().isValid());
    EXPECT_EQ(release().id(), QStringLiteral("1.4+142"));

    // The limits are tested from both sides: 40 characters of version pass and 41 fail, and the
    // digest needs exactly 64 hexadecimal digits. Upper case is allowed; that row repeats 16
    // digits four times to reach 64.
    const struct {
        const char* what;
        std::function<void(AppUpdateRelease&)> change;
        bool valid;
    } cases[] = {
        {"empty version", [](AppUpdateRelease& r) { r.version.clear(); }, false},
        {"empty build", [](AppUpdateRelease& r) { r.build.clear(); }, false},
        {"a version of 40 characters", [](AppUpdateRelease& r) { r.version = QString(40, QLatin1Char('9')); },
         true},
        {"a version of 41 characters", [](AppUpdateRelease& r) { r.version = QString(41, QLatin1Char('9')); },
         false},
        {"a build of 500,000 digits",
         [](AppUpdateRelease& r) { r.build = QString(500000, QLatin1Char('9')); }, false},
        {"http",
         [](AppUpdateRelease& r) { r.url = QUrl(QStringLiteral("http://updates.example.com/z.zip")); },
         false},
        {"no scheme", [](AppUpdateRelease& r) { r.url = QUrl(QStringLiteral("updates.example.com/z.zip")); },
         false},
        {"63 digits", [](AppUpdateRelease& r) { r.sha256.chop(1); }, false},
        {"65 digits", [](AppUpdateRelease& r) { r.sha256.append(QLatin1Char('a')); }, false},
        {"a g", [](AppUpdateRelease& r) { r.sha256[10] = QLatin1Char('g'); }, false},
        {"a space", [](AppUpdateRelease& r) { r.sha256[10] = QLatin1Char(' '); }, false},
        {"upper case", [](AppUpdateRelease& r) { r.sha256 = QStringLiteral("0123456789ABCDEF").repeated(4); },
         true},
        {"host, size and dates are not looked at",
         [](AppUpdateRelease& r) {
             // The scheme is still https, which is enough here even without a host. Callers
             // therefore cannot take a valid record as proof of a usable host or a sensible size.
             r.url = QUrl(QStringLiteral("https:///nohost"));
             r.size = -5;
             r.minimumSystemVersion = QStringLiteral("any");
         },
         true},
    };
    for (const auto& c : cases) {
        AppUpdateRelease r = release();
        c.change(r);
        EXPECT_EQ(r.isValid(), c.valid) << c.what;
    }
}

TEST(AppUpdateRelease, DecodesTheFeedRecord) {
    // Decoding does not apply the isValid() rules: the six-letter digest is accepted and keeps its
    // case. The unknown "notes" key is ignored, whatever it holds.
    const AppUpdateRelease full = AppUpdateRelease::decode(R"({
        "version": "1.4", "build": "142", "url": "https://updates.example.com/Zorvan-142.zip",
        "sha256": "ABCDEF", "size": 1234, "minimumSystemVersion": "12.1",
        "publishedAt": "2025-01-31T09:05:00Z", "notes": {"extra": [1, 2]}
    })");
    EXPECT_EQ(full.version, QStringLiteral("1.4"));
    EXPECT_EQ(full.build, QStringLiteral("142"));
    EXPECT_EQ(full.url, QUrl(QStringLiteral("https://updates.example.com/Zorvan-142.zip")));
    EXPECT_EQ(full.sha256, QStringLiteral("ABCDEF"));
    EXPECT_EQ(full.size, 1234);
    EXPECT_EQ(full.minimumSystemVersion, QStringLiteral("12.1"));
    ASSERT_TRUE(full.publishedAt);
    EXPECT_EQ(*full.publishedAt, QDateTime(QDate(2025, 1, 31), QTime(9, 5), Qt::UTC));
    // Encoding writes the same keys back.
    EXPECT_EQ(AppUpdateRelease::fromJson(full.toJson()), full);

    // An explicit null in an optional field reads as unset. The same null in a required field
    // makes the record unreadable, as a row further down shows.
    const AppUpdateRelease nulls = AppUpdateRelease::decode(
        R"({"version": "1", "build": "2", "url": "https://h/z.zip", "sha256": "aa",
            "size": null, "minimumSystemVersion": null, "publishedAt": null})");
    EXPECT_FALSE(nulls.size);
    EXPECT_FALSE(nulls.minimumSystemVersion);
    EXPECT_FALSE(nulls.publishedAt);
    // An unset field is left out of the JSON altogether, not written as null.
    EXPECT_FALSE(nulls.toJson().contains("size"));
    EXPECT_NE(nulls, full);

    const char* unreadable[] = {
        R"({"version": "1", "build": "2", "url": "https://h/z.zip"})",                 // no sha256
        R"({"version": "1", "build": 2, "url": "https://h/z.zip", "sha256": "aa"})",   // build a number
        R"({"version": "1", "build": "2", "url": "https://h/z.zip", "sha256": null})", // required null
        R"({"version": "1", "build": "2", "url": "https://h/z.zip", "sha256": "aa", "size": "12"})",
        R"({"version": "1", "build": "2", "url": "https://h/z.zip", "sha256": "aa", "publishedAt": "soon"})",
        R"(["version"])",
        "not json",
    };
    for (const char* body : unreadable) {
        try {
            // Reaching the next line means decode() accepted the body, so the failure is added by
            // hand. An exception of another type is not caught here and fails the test through the
            // framework.
            AppUpdateRelease::decode(body);
            ADD_FAILURE() << "decoded: " << body;
        } catch (const AppUpdateError& error) {
            EXPECT_EQ(error, AppUpdateError::feedMalformed()) << body;
        }
    }
    // Very deep nesting must end in the ordinary exception, not exhaust the stack.
    EXPECT_THROW(AppUpdateRelease::decode(QByteArray(100000, '[')), AppUpdateError);
}

TEST(AppUpdateRelease, RunsOnSystem) {
    const struct {
        std::optional<QString> minimum;
        const char* system;
        bool runs;
    } cases[] = {
        {std::nullopt, "1", true},
        {QStringLiteral("26"), "26", true},
        {QStringLiteral("26"), "25.9", false},
        {QStringLiteral("26.1.2.9"), "26.1.2", true},
        {QStringLiteral("26.1.2.9"), "26.1.1", false},
        {QStringLiteral("12.1"), "13", true},
        {QStringLiteral("any"), "0", true},
        {QString(), "1", true},
        {QStringLiteral("."), "1", true},
        {QStringLiteral("99"), "unknown", true},
        {QStringLiteral("99"), "", true},
    };
    for (const auto& c : cases) {
        AppUpdateRelease r = release();
        r.minimumSystemVersion = c.minimum;
        EXPECT_EQ(r.runsOnSystem(QString::fromUtf8(c.system)), c.runs)
            << c.minimum.value_or(QStringLiteral("(none)")).toStdString() << " on " << c.system;
    }
    // With no minimum set the answer does not depend on the machine running the test.
    AppUpdateRelease none = release();
    EXPECT_TRUE(none.runsOnCurrentSystem());
}
