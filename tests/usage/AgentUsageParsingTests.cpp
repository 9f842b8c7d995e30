/*
 * Checks the parsers that need no network: ISO 8601 times, Retry-After values, and the claims and
 * expiry of JSON Web Tokens. Unreadable input is expected to give an empty optional or an empty
 * set of claims and not an exception, so many rows are inputs that look almost right. Tokens come
 * from a recorded test data file or are assembled here from base64url pieces.
 */
#include "usage/AgentUsageHTTP.h"
#include "usage/AgentUsageJWT.h"

#include "TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Expected times are written in UTC, so a row with an offset shows the shifted hour:
// 10:15:30+02:00 is expected as 8:15:30.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Tokens carry base64url without the trailing "=", so the parser has to cope with missing padding.
QString base64url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

nlohmann::json recordedTokens() {
    QFile file(TestSupport::testData(QStringLiteral("usage/tokens.json")));
    // Not an ASSERT, which can be used only in functions returning void. If the file does not
    // open, parsing the empty text throws and the test fails anyway.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return nlohmann::json::parse(file.readAll().toStdString());
}

} // namespace

TEST(AgentUsageHTTP, ISO8601Times) {
    // Fractions of other lengths than three digits are accepted and held to milliseconds: .5 is
    // 500 ms, .123456789 is 123 ms. The zone must be "Z" or an offset with a colon, and seconds
    // are required. Impossible values such as 30 February or hour 24 are refused, not rolled over
    // to the next day. An offset may change the date, even the year, as in the row that ends on 31
    // December 2024.
    const struct {
        const char* text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"2025-01-31T08:15:30Z", utc(2025, 1, 31, 8, 15, 30)},
        {"2025-01-31T08:15:30.123Z", utc(2025, 1, 31, 8, 15, 30, 123)},
        {"2025-01-31T08:15:30.5Z", utc(2025, 1, 31, 8, 15, 30, 500)},
        {"2025-01-31T08:15:30.123456789Z", utc(2025, 1, 31, 8, 15, 30, 123)},
        {"2025-01-31T10:15:30+02:00", utc(2025, 1, 31, 8, 15, 30)},
        {"2025-01-31T03:15:30.25-05:00", utc(2025, 1, 31, 8, 15, 30, 250)},
        {"2025-01-01T00:30:00+01:00", utc(2024, 12, 31, 23, 30, 0)},
        // The last resort drops whatever lies between the dot and the zone.
        {"2025-01-31T08:15:30.Z", utc(2025, 1, 31, 8, 15, 30)},
        // No zone is no date: never read as local time.
        {"2025-01-31T08:15:30.123", std::nullopt},
        {"2025-01-31T08:15:30", std::nullopt},
        {"2025-01-31", std::nullopt},
        {"2025-01-31 08:15:30Z", std::nullopt},
        {"2025-02-30T08:15:30Z", std::nullopt},
        {"2025-01-31T24:00:00Z", std::nullopt},
        {"2025-01-31T08:15:30+24:00", std::nullopt},
        {"2025-01-31T08:15:30+0200", std::nullopt},
        {"2025-01-31T08:15Z", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AgentUsageHTTP::date(QString::fromLatin1(c.text)), c.date) << c.text;
    // Absent text gives no date, so an optional payload field can be passed on unchecked.
    EXPECT_FALSE(AgentUsageHTTP::date(std::nullopt));

    // The cut runs from the dot to the zone, which is kept.
    EXPECT_EQ(AgentUsageHTTP::droppingFractionalSeconds(QStringLiteral("2025-01-31T08:15:30.123456789Z")),
              "2025-01-31T08:15:30Z");
    EXPECT_EQ(AgentUsageHTTP::droppingFractionalSeconds(QStringLiteral("2025-01-31T08:15:30.1+02:00")),
              "2025-01-31T08:15:30+02:00");
    // With no zone to end the cut, the text comes back unchanged, so it still fails as a date
    // afterwards.
    EXPECT_EQ(AgentUsageHTTP::droppingFractionalSeconds(QStringLiteral("2025-01-31T08:15:30.123")),
              "2025-01-31T08:15:30.123");
    EXPECT_EQ(AgentUsageHTTP::droppingFractionalSeconds(QStringLiteral("2025-01-31T08:15:30Z")),
              "2025-01-31T08:15:30Z");
}

TEST(AgentUsageHTTP, RetryAfterValues) {
    const QDateTime now = utc(2026, 3, 18, 12, 0, 0);
    // A plain decimal counts seconds from now, with sign, exponent or bare dot allowed: "1e2" is
    // 100 seconds, and "-30" lies before now. Blanks and tabs around the value are ignored, a line
    // break is not. 1e300 is a valid double but too many milliseconds for a QDateTime, while 1e400
    // already exceeds a double; both give no date.
    const struct {
        const char* value;
        std::optional<QDateTime> date;
    } cases[] = {
        {"120", now.addSecs(120)},
        {"\t 1.5 ", now.addMSecs(1500)},
        {"+2", now.addSecs(2)},
        {"-30", now.addSecs(-30)},
        {"1e2", now.addSecs(100)},
        {".5", now.addMSecs(500)},
        {"3.", now.addSecs(3)},
        {"Wed, 21 Oct 2025 07:28:00 GMT", utc(2025, 10, 21, 7, 28, 0)},
        {" Wed, 21 Oct 2025 07:28:00 GMT ", utc(2025, 10, 21, 7, 28, 0)},
        // Beyond what a QDateTime holds.
        {"1e400", std::nullopt},
        {"1e300", std::nullopt},
        // Not plain decimals, and not dates.
        {"0x10", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1 2", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
        {"\n120", std::nullopt},
        // Only the IMF-fixdate form in GMT, read strictly.
        {"Wed, 21 Oct 2025 07:28:00 PST", std::nullopt},
        {"Wed, 21 Oct 2025 07:28:00 +0000", std::nullopt},
        {"Wed, 21 Oct 2025 07:28:00.123 GMT", std::nullopt},
        {"Wednesday, 21-Oct-25 07:28:00 GMT", std::nullopt},
        {"Wed, 31 Feb 2025 07:28:00 GMT", std::nullopt},
        {"Wed, 21 Oct 2025 07:28:00", std::nullopt},
    };
    // now is an argument here, so results compare exactly, without the clock readings that a test
    // over the network needs.
    for (const auto& c : cases)
        EXPECT_EQ(AgentUsageHTTP::retryAfter(QString::fromLatin1(c.value), now), c.date) << c.value;
}

TEST(AgentUsageJWT, RecordedTokens) {
    const nlohmann::json tokens = recordedTokens();
    // Guards the fixed indexes below, which run up to 5 and depend on the order of the file.
    ASSERT_EQ(tokens.size(), 6u);
    for (const auto& entry : tokens) {
        const QString token = QString::fromStdString(entry["token"].get<std::string>());
        EXPECT_EQ(AgentUsageJWT::claims(token), entry["claims"]) << entry["name"];
    }
    const auto expiry = [&](int index) {
        return AgentUsageJWT::expiry(QString::fromStdString(tokens[index]["token"].get<std::string>()));
    };
    EXPECT_EQ(expiry(0), QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC));
    // A quarter of a second later than the first: the fraction of the expiry is kept.
    EXPECT_EQ(expiry(1), QDateTime::fromMSecsSinceEpoch(1767225600250, Qt::UTC));
    EXPECT_FALSE(expiry(2));                                                  // a string
    EXPECT_FALSE(expiry(3));                                                  // none
    EXPECT_FALSE(expiry(4));                                                  // beyond any date
    EXPECT_EQ(expiry(5), QDateTime::fromSecsSinceEpoch(1767225600, Qt::UTC)); // "-" and "_" in the payload
}

TEST(AgentUsageJWT, UnreadableTokens) {
    const QString header = base64url(R"({"alg":"HS256","typ":"JWT"})");
    const QString payload = base64url(R"({"sub":"u","exp":1767225600})");
    // The counterpart to the failures below: header and payload suffice without a signature, so
    // those cases fail because of their payload and not because of this header.
    ASSERT_FALSE(AgentUsageJWT::claims(header + QLatin1Char('.') + payload).empty());
    // Empty pieces are dropped before the payload is picked.
    EXPECT_EQ(AgentUsageJWT::claims(QStringLiteral("..") + header + QStringLiteral("..") + payload)["sub"],
              "u");

    // After the missing token and missing payload come payloads that break at successive stages:
    // text that is not base64url, JSON that is not an object, JSON cut short, and bytes that are
    // not UTF-8.
    const QString cases[] = {
        QString(),
        header,
        header + QStringLiteral("."),
        header + QStringLiteral(".abcde.sig"),     // 4k+1 characters: padding cannot repair it
        header + QStringLiteral(".ab!d.sig"),      // outside the alphabet
        header + QStringLiteral(".YWJj=ZGVm.sig"), // padding in the middle
        header + QLatin1Char('.') + base64url("[1,2]") + QStringLiteral(".sig"),
        header + QLatin1Char('.') + base64url("\"exp\"") + QStringLiteral(".sig"),
        header + QLatin1Char('.') + base64url("{\"exp\": 1") + QStringLiteral(".sig"),
        header + QLatin1Char('.') + base64url("\xff\xfe{}") + QStringLiteral(".sig"),
    };
    for (const QString& token : cases) {
        EXPECT_TRUE(AgentUsageJWT::claims(token).empty()) << token.toStdString();
        // Expiry is read from the claims, so an unreadable token has none, just like a valid one
        // that lacks the claim.
        EXPECT_FALSE(AgentUsageJWT::expiry(token)) << token.toStdString();
    }
    // A JSON number, negative and fractional, counts from 1970.
    EXPECT_EQ(AgentUsageJWT::expiry(header + QLatin1Char('.') + base64url(R"({"exp":-1.5})")),
              QDateTime::fromMSecsSinceEpoch(-1500, Qt::UTC));
    // A boolean is not taken for a number, although true could convert to 1.
    EXPECT_FALSE(AgentUsageJWT::expiry(header + QLatin1Char('.') + base64url(R"({"exp":true})")));
}
