/*
 * Checks the wording of a date relative to a given "now", and the moment at which that wording
 * next changes. Both times are passed in, so the results don't depend on the clock. A table covers
 * units, styles and locales, and separate tests cover calendar boundaries and narrow units. The
 * last test ties the two functions together by asking for the text just before and exactly at the
 * moment nextChange returns.
 */
#include "support/RelativeDate.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: an offset in seconds from the fixed "now", with the locale and style to
// render it in. The expected text is read as UTF-8.
struct Case {
    const char* locale;
    qint64 secondsFromNow; // negative: in the past
    RelativeDate::Style style;
    const char* expected;
};

} // namespace

TEST(RelativeDate, TableOfCases) {
    // Midday, so that a day either side stays a calendar day away.
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 0));
    // The default style uses words such as "now", "yesterday" and "last month" where they exist;
    // the numeric one below counts instead, as in "1 day ago".
    constexpr RelativeDate::Style named{};
    constexpr RelativeDate::Style numeric{RelativeDate::Presentation::numeric, RelativeDate::Units::wide};
    const qint64 minute = 60, hour = 3600, day = 86400;
    // Amounts are cut, not rounded: 2 minutes 30 seconds reads "2 minutes ago". 90 days back is 18
    // December, exactly 3 calendar months, and 800 days back is in January 2024, more than 2 years
    // but less than 3.
    const Case cases[] = {
        {"en_US", 0, named, "now"},
        {"en_US", -45, named, "now"},
        {"en_US", -45, numeric, "45 seconds ago"},
        {"en_US", -1, numeric, "1 second ago"},
        {"en_US", -minute, named, "1 minute ago"},
        {"en_US", -2 * minute - 30, named, "2 minutes ago"},
        {"en_US", -hour, named, "1 hour ago"},
        {"en_US", -2 * hour, named, "2 hours ago"},
        {"en_US", -day, named, "yesterday"},
        {"en_US", -day, numeric, "1 day ago"},
        {"en_US", -3 * day, named, "3 days ago"},
        {"en_US", -14 * day, named, "2 weeks ago"},
        {"en_US", -90 * day, named, "3 months ago"},
        {"en_US", -800 * day, named, "2 years ago"},
        {"en_US", 3 * day, named, "in 3 days"},
        {"en_US", 5 * minute, numeric, "in 5 minutes"},
        {"en_US", day, named, "tomorrow"},
        {"C", -hour, named, "1 hour ago"}, // LANG=C: plain English, not POSIX data
        {"C", -2 * hour, named, "2 hours ago"},
        {"de_DE", 0, named, "jetzt"},
        {"de_DE", -minute, named, "vor 1 Minute"},
        {"de_DE", -5 * minute, named, "vor 5 Minuten"},
        {"de_DE", -hour, named, "vor 1 Stunde"},
        {"de_DE", -2 * hour, named, "vor 2 Stunden"},
        {"de_DE", -day, named, "gestern"},
        {"de_DE", -3 * day, named, "vor 3 Tagen"},
        {"de_DE", 3 * day, named, "in 3 Tagen"},
    };
    for (const Case& c : cases) {
        const QDateTime date = now.addSecs(c.secondsFromNow);
        EXPECT_EQ(RelativeDate::text(date, now, QLocale(QString::fromLatin1(c.locale)), c.style),
                  QString::fromUtf8(c.expected))
            << c.locale << " " << c.secondsFromNow;
    }
}

TEST(RelativeDate, DaysFollowTheCalendarNotTwentyFourHours) {
    // One in the morning, so that calendar days and spans of 24 hours disagree.
    const QDateTime now(QDate(2026, 3, 18), QTime(1, 0));
    const QLocale english(QStringLiteral("en_US"));
    // Yesterday evening is hours ago; yesterday morning is yesterday.
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 3, 17), QTime(23, 0)), now, english),
              QStringLiteral("2 hours ago"));
    // Just 26 hours back, but two midnights lie between, so it counts as 2 days.
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 3, 16), QTime(23, 0)), now, english),
              QStringLiteral("2 days ago"));
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 3, 17), QTime(0, 30)), now, english),
              QStringLiteral("yesterday"));
    // A calendar month decides between weeks and months.
    const RelativeDate::Style numeric{RelativeDate::Presentation::numeric, RelativeDate::Units::wide};
    // 27 days back and one day short of a calendar month, so whole weeks are counted: 3.
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 2, 19), QTime(1, 0)), now, english, numeric),
              QStringLiteral("3 weeks ago"));
    // 28 days would make 4 weeks, but 18 February to 18 March is a full calendar month, and the
    // month wins.
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 2, 18), QTime(1, 0)), now, english, numeric),
              QStringLiteral("1 month ago"));
    EXPECT_EQ(RelativeDate::text(QDateTime(QDate(2026, 2, 18), QTime(1, 0)), now, english),
              QStringLiteral("last month"));
}

TEST(RelativeDate, NarrowUnits) {
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 0));
    const RelativeDate::Style narrow{RelativeDate::Presentation::numeric, RelativeDate::Units::narrow};
    const QString text =
        RelativeDate::text(now.addSecs(-5 * 3600), now, QLocale(QStringLiteral("en_US")), narrow);
    // Checks just the leading number and that the text is shorter than the wide form, as the exact
    // abbreviation comes from locale data.
    EXPECT_TRUE(text.startsWith(QLatin1Char('5'))) << text.toStdString();
    EXPECT_LT(text.size(), QStringLiteral("5 hours ago").size()) << text.toStdString();
}

TEST(RelativeDate, NextChangeIsWhenTheTextTurns) {
    const QDateTime date(QDate(2026, 3, 18), QTime(10, 0));
    const QLocale english(QStringLiteral("en_US"));
    constexpr RelativeDate::Style named{};
    constexpr RelativeDate::Style numeric{RelativeDate::Presentation::numeric, RelativeDate::Units::wide};
    // From a past date, every few seconds over the first hours: the text holds
    // until the moment given, and reads otherwise from then on.
    for (const RelativeDate::Style style : {named, numeric}) {
        // Steps of 7 seconds drift through the minute, so samples fall at varying distances from a
        // change. Some hit one exactly: at 420 seconds the text has just become "7 minutes ago".
        for (qint64 seconds = 0; seconds < 3 * 3600; seconds += 7) {
            const QDateTime now = date.addSecs(seconds);
            const QDateTime next = RelativeDate::nextChange(date, now, style);
            // Strictly later, even when now is itself a turning point: at 420 seconds the answer
            // has to be 480, not 420.
            ASSERT_GT(next, now) << seconds;
            const QString shown = RelativeDate::text(date, now, english, style);
            // One millisecond before the change the old text must still hold, and at the change
            // itself it must differ. Together they rule out an answer that is too late or too
            // early.
            EXPECT_EQ(RelativeDate::text(date, next.addMSecs(-1), english, style), shown) << seconds;
            EXPECT_NE(RelativeDate::text(date, next, english, style), shown) << seconds;
        }
    }
    // Days and longer turn at midnight; "now" lasts the whole first minute.
    EXPECT_EQ(RelativeDate::nextChange(date, date.addDays(3)), QDateTime(QDate(2026, 3, 22), QTime(0, 0)));
    EXPECT_EQ(RelativeDate::nextChange(date, date.addSecs(1)), date.addSecs(60));
    // The numeric style counts seconds, so "1 second ago" lasts just until the second one, where
    // the named style keeps "now" up to 60.
    EXPECT_EQ(RelativeDate::nextChange(date, date.addSecs(1), numeric), date.addSecs(2));
}
