/*
 * Pins the short texts and the tint that present usage figures: percentages, amounts of money,
 * reset times and the age of the last update. The locale, the time zone and the current time are
 * passed in where a text depends on them, so the expected strings are exact on a machine with
 * other settings.
 */
#include "usage/AgentUsageFormatting.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace F = AgentUsageFormatting;
const QLocale english(QStringLiteral("en_US"));
const QLocale german(QStringLiteral("de_DE"));
const QTimeZone utc(QByteArrayLiteral("UTC"));
// ICU writes a narrow no-break space before the day period, and a no-break
// space before a trailing currency sign.
const QString nnbsp = QString(QChar(0x202F));
const QString nbsp = QString(QChar(0x00A0));

} // namespace

TEST(AgentUsageFormatting, Percent) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Values are clamped to 0 through 100 and rounded to the nearest whole number, so 42.5 gives
    // 43% and 1.49 gives 1%. Anything above 0 but below 1 reads "<1%", so that slight use does not
    // look like none. NaN counts as 0 and infinity as 100.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0%"},       {-5, "0%"},
        {nan, "0%"},     {0.01, "<1%"},
        {0.99, "<1%"},   {1, "1%"},
        {1.49, "1%"},    {42.5, "43%"},
        {99.6, "100%"},  {100, "100%"},
        {100.4, "100%"}, {250, "100%"},
        {130, "100%"},   {std::numeric_limits<double>::infinity(), "100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(F::percent(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(AgentUsageFormatting, TintBoundaries) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // These are fractions, not percentages, and each threshold belongs to the higher tint: 0.75 is
    // already orange, 0.9 already red. NaN ends as red, although percent() shows it as 0%.
    const struct {
        double fraction;
        F::Tint tint;
    } cases[] = {
        {-1, F::Tint::green},      {0, F::Tint::green}, {0.7499, F::Tint::green}, {0.75, F::Tint::orange},
        {0.8999, F::Tint::orange}, {0.9, F::Tint::red}, {1.3, F::Tint::red},      {nan, F::Tint::red},
    };
    for (const auto& c : cases)
        EXPECT_EQ(F::tint(c.fraction), c.tint) << c.fraction;
}

TEST(AgentUsageFormatting, SpendInTheLocale) {
    EXPECT_EQ(F::spend({12.5, std::nullopt, QStringLiteral("USD")}, english), "$12.50");
    EXPECT_EQ(F::spend({12.5, 50.0, QStringLiteral("USD")}, english), "$12.50 of $50.00");
    // A limit of zero is still a limit and is printed; only an absent one drops the "of" part.
    EXPECT_EQ(F::spend({12.5, 0.0, QStringLiteral("USD")}, english), "$12.50 of $0.00");
    EXPECT_EQ(F::spend({1234.5, 2000.0, QStringLiteral("EUR")}, german), QStringLiteral("1.234,50") + nbsp +
                                                                             QStringLiteral("€ of 2.000,00") +
                                                                             nbsp + QStringLiteral("€"));
    // The currency's own precision: yen have no minor unit.
    EXPECT_EQ(F::spend({1200, std::nullopt, QStringLiteral("JPY")}, english), "¥1,200");
    // A code ICU cannot use is shown as given, after the amount.
    EXPECT_EQ(F::spend({3, std::nullopt, QStringLiteral("dollars")}, english), "3.00 dollars");
}

TEST(AgentUsageFormatting, ResetAndUpdated) {
    // New York is five hours behind UTC in December, so 15:45 here becomes 10:45 AM there.
    const QDateTime resets(QDate(2025, 12, 10), QTime(15, 45), Qt::UTC);
    EXPECT_FALSE(F::reset(std::nullopt, english, utc).has_value());
    EXPECT_EQ(F::reset(resets, english, utc),
              QStringLiteral("resets Dec 10, 3:45") + nnbsp + QStringLiteral("PM"));
    EXPECT_EQ(F::reset(resets, german, utc), QStringLiteral("resets 10. Dez., 15:45"));
    // The time zone shown is the one given (the user's, by default).
    EXPECT_EQ(F::reset(resets, english, QTimeZone(QByteArrayLiteral("America/New_York"))),
              QStringLiteral("resets Dec 10, 10:45") + nnbsp + QStringLiteral("AM"));

    // Local time is enough here, as both dates passed to updated() derive from this one. One
    // calendar day back reads "yesterday", not a count of hours.
    const QDateTime now(QDate(2026, 3, 18), QTime(12, 0));
    EXPECT_EQ(F::updated(now.addDays(-1), now, english), "Updated yesterday");
    EXPECT_EQ(F::updated(now.addSecs(-180), now, english), "Updated 3 minutes ago");
    EXPECT_EQ(F::updated(now.addDays(-1), now, german), "Updated gestern");
}
