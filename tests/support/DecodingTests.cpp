/*
 * Checks how JSON response bodies are read and how failures to read them are worded. A body goes
 * through JsonReader::parse, a reader over the result is asked for typed values, and a mismatch
 * surfaces as a DecodeError whose reason names both the problem and the path to it. The tests
 * compare whole sentences, so a change of wording, path format or error kind shows up here. Later
 * tests cover accepted values, strict date parsing, and the body snippet that is appended to an
 * error's description.
 */
#include "support/DecodeError.h"
#include "support/IntegrationDecodingFailure.h"
#include "support/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

// The reason of the error a read throws, or "" when it does not throw.
QString failureOf(const QByteArray& body, const std::function<void(const JsonReader&)>& read) {
    // Parsing and reading share one try block, so a body that is not JSON is reported the same way
    // as a wrong type. Any exception other than a DecodeError escapes and fails the test.
    try {
        const nlohmann::json json = JsonReader::parse(body);
        read(JsonReader(json));
    } catch (const DecodeError& error) {
        return IntegrationDecodingFailure::reason(error);
    }
    // A row that expects QString() therefore asserts that the read succeeded.
    return QString();
}

QString repeated(const QString& piece, int count) {
    QString text;
    // A count of zero or less returns an empty string.
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

} // namespace

TEST(JsonReader, ReasonsNameTheKindTypeAndPath) {
    // The integer rows probe the edges: 12.5 has a fraction, and 9223372036854775808 is one more
    // than the largest qint64, so both must be refused rather than rounded or wrapped.
    const struct {
        const char* body;
        std::function<void(const JsonReader&)> read;
        QString reason;
    } cases[] = {
        {R"({"id":1})", [](const JsonReader& r) { r.string("login"); },
         QStringLiteral("missing key 'login' at the response root")},
        {R"({"data":{"organization":{}}})",
         [](const JsonReader& r) { r.object("data").object("organization").string("urlKey"); },
         QStringLiteral("missing key 'urlKey' at data.organization")},
        {R"({"name":null})", [](const JsonReader& r) { r.string("name"); },
         QStringLiteral("required String was null at name")},
        {R"({"a":{"b":null}})", [](const JsonReader& r) { r.object("a").object("b"); },
         QStringLiteral("required Object was null at a.b")},
        {R"({"name":5})", [](const JsonReader& r) { r.string("name"); },
         QStringLiteral("expected String at name")},
        {R"({"n":"1"})", [](const JsonReader& r) { r.integer("n"); }, QStringLiteral("expected Int at n")},
        {R"({"n":12.5})", [](const JsonReader& r) { r.integer("n"); }, QStringLiteral("expected Int at n")},
        {R"({"n":9223372036854775808})", [](const JsonReader& r) { r.integer("n"); },
         QStringLiteral("expected Int at n")},
        {R"({"n":1e300})", [](const JsonReader& r) { r.integer("n"); }, QStringLiteral("expected Int at n")},
        {R"({"b":1})", [](const JsonReader& r) { r.boolean("b"); }, QStringLiteral("expected Bool at b")},
        {R"({"d":true})", [](const JsonReader& r) { r.number("d"); }, QStringLiteral("expected Double at d")},
        {R"([1])", [](const JsonReader& r) { r.string("x"); },
         QStringLiteral("expected Object at the response root")},
        {R"({"items":{}})", [](const JsonReader& r) { r.array("items"); },
         QStringLiteral("expected Array at items")},
        {R"({"data":{"nodes":[{"title":"a"},{"title":7}]}})",
         [](const JsonReader& r) {
             // The first title is a string and passes; the second is the number 7. The expected
             // path shows that an array position is a step of its own, counted from zero: "Index
             // 1".
             for (const JsonReader& node : r.object("data").array("nodes"))
                 node.string("title");
         },
         QStringLiteral("expected String at data.nodes.Index 1.title")},
        {R"({"s":"x"})", [](const JsonReader& r) { r.optionalString("s"); }, QString()},
        {R"({"s":null})", [](const JsonReader& r) { r.optionalString("s"); }, QString()},
        {R"({"s":3})", [](const JsonReader& r) { r.optionalString("s"); },
         QStringLiteral("expected String at s")},
        {R"({"o":[]})", [](const JsonReader& r) { r.optionalObject("o"); },
         QStringLiteral("expected Object at o")},
        {R"({"d":"2024-01-31T09:05:00.5Z"})", [](const JsonReader& r) { r.date("d"); },
         QStringLiteral("malformed value at d: Expected date string to be ISO8601-formatted.")},
        {R"({"s":"FOO"})",
         [](const JsonReader& r) { r.member("s").corrupted(QStringLiteral("unknown state FOO")); },
         QStringLiteral("malformed value at s: unknown state FOO")},
        {"not json", [](const JsonReader&) {},
         QStringLiteral("malformed value at the response root: The given data was not valid JSON.")},
        {"", [](const JsonReader&) {},
         QStringLiteral("malformed value at the response root: The given data was not valid JSON.")},
        {"{\"s\":\"\xff\"}", [](const JsonReader&) {},
         QStringLiteral("malformed value at the response root: The given data was not valid JSON.")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.body, c.read), c.reason) << c.body;
}

TEST(JsonReader, ReadsValuesAndNestingLimit) {
    const nlohmann::json json = JsonReader::parse(
        R"({"i":12,"f":12.0,"neg":-9223372036854775808,"d":1,"b":false,"s":"é","a":[1,2],"o":{"k":null}})");
    const JsonReader r(json);
    EXPECT_EQ(r.integer("i"), 12);
    // A number written with a decimal point still reads as an integer when its fraction is zero,
    // unlike the 12.5 refused above.
    EXPECT_EQ(r.integer("f"), 12);
    // The lowest qint64 must survive exactly, without a detour through a double or a negated
    // positive value, which would not fit.
    EXPECT_EQ(r.integer("neg"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(r.number("d"), 1.0);
    EXPECT_FALSE(r.boolean("b"));
    EXPECT_EQ(r.string("s"), QStringLiteral("é"));
    EXPECT_EQ(r.array("a").size(), 2);
    // An absent key and, on the next line, a key holding null both read as an empty optional; a
    // value of the wrong type still throws.
    EXPECT_FALSE(r.optionalMember("absent"));
    EXPECT_FALSE(r.object("o").optionalString("k"));
    // member() hands back a reader even for null, where the required typed reads would throw.
    EXPECT_TRUE(r.object("o").member("k").isNull());

    // The brackets balance, so only the depth of 100000 can make this fail. The read does nothing,
    // which places the error in parse itself.
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_EQ(failureOf(deep, [](const JsonReader&) {}),
              QStringLiteral("malformed value at the response root: The given data is nested too deeply."));
}

TEST(JsonReader, InternetDatesAreStrict) {
    const auto parsed = [](const char* text) {
        return JsonReader::parseInternetDate(QString::fromLatin1(text));
    };
    EXPECT_EQ(parsed("2024-01-31T09:05:07Z"), QDateTime(QDate(2024, 1, 31), QTime(9, 5, 7), Qt::UTC));
    // An offset is subtracted to reach UTC: 09:05:07 less 02:30 is 06:35:07.
    EXPECT_EQ(parsed("2024-01-31T09:05:07+02:30"), QDateTime(QDate(2024, 1, 31), QTime(6, 35, 7), Qt::UTC));
    // A negative offset adds time and may cross midnight, here into the next month.
    EXPECT_EQ(parsed("2024-01-31T23:00:00-01:00"), QDateTime(QDate(2024, 2, 1), QTime(0, 0), Qt::UTC));
    // Each string breaks one rule, among them no fraction of a second, a required zone, a real
    // calendar day, a colon in the offset, capital T and Z, and two-digit fields.
    for (const char* bad : {"2024-01-31T09:05:07.123Z", "2024-01-31T09:05:07", "2024-01-31 09:05:07Z",
                            "2024-02-30T09:05:07Z", "2024-01-31T24:00:00Z", "2024-01-31T09:05:07+0200",
                            "2024-01-31t09:05:07z", "2024-1-31T09:05:07Z", ""})
        EXPECT_FALSE(parsed(bad)) << bad;
}

TEST(IntegrationDecodingFailure, SnippetsCutAtGraphemesAfterTrimming) {
    const QString family =
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster, 8 units
    // With a limit of 200 this leaves room for exactly one more cluster. Adding the family gives
    // 207 code units but 200 clusters, so it stays whole; a further "b" is the 201st and turns
    // into the ellipsis.
    const QString a199 = repeated(QStringLiteral("a"), 199);
    const struct {
        QByteArray body;
        // Counted in grapheme clusters after trimming, with the ellipsis added on top. A body that
        // is not UTF-8 gives its byte count whatever the limit.
        int limit;
        QString expected;
    } cases[] = {
        {QByteArray(), 200, QString()},
        {repeated(QStringLiteral("x"), 200).toUtf8(), 200, repeated(QStringLiteral("x"), 200)},
        {repeated(QStringLiteral("x"), 201).toUtf8(), 200, repeated(QStringLiteral("x"), 200) + u'…'},
        {(a199 + family).toUtf8(), 200, a199 + family},
        {(a199 + family + QStringLiteral("b")).toUtf8(), 200, a199 + family + u'…'},
        {(a199 + QStringLiteral("e\u0301z")).toUtf8(), 200, a199 + QStringLiteral("e\u0301") + u'…'},
        {" \t\u00a0{\"a\":1}\t  ", 7, QStringLiteral("{\"a\":1}")},
        {"\t" + QByteArray(10, 'y') + "  ", 10, QStringLiteral("yyyyyyyyyy")},
        {"{\r\n\"a\": 1\r\n}\r\n", 200, QStringLiteral("{\r \"a\": 1\r }\r")},
        {"\n\nline\n", 200, QStringLiteral("line")},
        {"abc", 0, QStringLiteral("…")},
        {QByteArray(10, '\xff'), 200, QStringLiteral("10 bytes that aren't UTF-8")},
        {"ab\xc3", 1, QStringLiteral("3 bytes that aren't UTF-8")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IntegrationDecodingFailure::snippet(c.body, c.limit), c.expected) << c.body.toStdString();
}

TEST(IntegrationDecodingFailure, DescribesDecodingAndOtherErrors) {
    const QByteArray body = R"({"id":1})";
    try {
        const nlohmann::json json = JsonReader::parse(body);
        JsonReader(json).string("login");
        // Without this, a read that wrongly succeeded would skip every check in the catch block
        // and pass.
        FAIL() << "read a missing key";
    } catch (const DecodeError& error) {
        EXPECT_EQ(IntegrationDecodingFailure::describe(error, body, 200),
                  QStringLiteral("missing key 'login' at the response root — response began: {\"id\":1}"));
        // what() carries the reason alone; the response text is added only by describe().
        EXPECT_EQ(QString::fromUtf8(error.what()),
                  QStringLiteral("missing key 'login' at the response root"));
        EXPECT_EQ(error.kind(), DecodeError::Kind::KeyNotFound);
        EXPECT_EQ(error.missingKey(), QStringLiteral("login"));
    }
    // An error of another type contributes its own message, and an empty body leaves nothing after
    // the separator.
    const QString sentence = IntegrationDecodingFailure::describe(
        std::runtime_error("The operation could not be completed"), {}, 200);
    EXPECT_EQ(sentence, QStringLiteral("The operation could not be completed — response began: "));
    // The separator has 19 characters, but its dash takes three bytes in UTF-8, hence 21.
    EXPECT_EQ(QStringLiteral(" — response began: ").toUtf8().size(), 21);

    EXPECT_EQ(IntegrationDecodingFailure::path({}), QStringLiteral("the response root"));
    // A path whose only component is empty reads like an empty path.
    EXPECT_EQ(IntegrationDecodingFailure::path({QString()}), QStringLiteral("the response root"));
    EXPECT_EQ(IntegrationDecodingFailure::path({QStringLiteral("data"), QStringLiteral("Index 0")}),
              QStringLiteral("data.Index 0"));
}
