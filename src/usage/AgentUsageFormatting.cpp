/*
 * Turns usage figures and times into short display texts, mostly through ICU, which has currency
 * and date patterns that fit the locale. Small helpers carry text and locale between Qt and ICU.
 * Where ICU reports an error, the text is built with QLocale instead, so a view still has
 * something to show.
 */
#include "usage/AgentUsageFormatting.h"

#include "support/Log.h"
#include "support/RelativeDate.h"

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace AgentUsageFormatting {

namespace {

// QLocale names a locale as language and territory, such as "de_DE", a form ICU reads as well.
icu::Locale icuLocale(const QLocale& locale) {
    return icu::Locale(locale.name().toLatin1().constData());
}

// Both sides hold UTF-16, so the units are copied without conversion. The length is passed because
// ICU's buffer need not end in a null.
QString fromIcu(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const char16_t*>(text.utf16()), int32_t(text.size()));
}

QString money(double amount, const QString& currencyCode, const QLocale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString code = toIcu(currencyCode);
    icu::CurrencyUnit currency(code.getTerminatedBuffer(), status);
    if (currencyCode.size() == 3 && U_SUCCESS(status)) {
        const icu::number::FormattedNumber formatted =
            icu::number::NumberFormatter::withLocale(icuLocale(locale))
                .unit(currency)
                .formatDouble(amount, status);
        const icu::UnicodeString text = formatted.toString(status);
        if (U_SUCCESS(status))
            return fromIcu(text);
    }
    // Not a currency ICU knows: the amount and the code as given.
    return locale.toString(amount, 'f', 2) + QLatin1Char(' ') + currencyCode;
}

} // namespace

QString spend(const AgentUsageSpend& value, const QLocale& locale) {
    Z_TRACE();
    QString text = money(value.used, value.currencyCode, locale);
    if (value.limit)
        text += QStringLiteral(" of ") + money(*value.limit, value.currencyCode, locale);
    return text;
}

QString updated(const QDateTime& date, const QDateTime& now, const QLocale& locale) {
    Z_TRACE();
    return QStringLiteral("Updated ") +
           RelativeDate::text(date, now, locale,
                              {RelativeDate::Presentation::named, RelativeDate::Units::wide});
}

// The order of the tests matters: not a number compares false with everything and would otherwise
// reach the conversion to an integer, which is undefined for it. Clamping before rounding likewise
// keeps huge values out of that conversion. 0.4 gives "<1%", 42.5 gives "43%" and 250 gives
// "100%".
QString percent(double value) {
    Z_TRACE();
    if (std::isnan(value) || value <= 0)
        return QStringLiteral("0%");
    if (value < 1)
        return QStringLiteral("<1%");
    const double clamped = std::min(value, 100.0);
    return QString::number(qint64(std::round(clamped))) + QLatin1Char('%');
}

std::optional<QString> reset(const std::optional<QDateTime>& date, const QLocale& locale,
                             const QTimeZone& zone) {
    Z_TRACE();
    if (!date)
        return std::nullopt;
    const icu::Locale where = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status))
        return QStringLiteral("resets ") + locale.toString(date->toTimeZone(zone), QLocale::ShortFormat);
    // Day, short month, hour in the locale's cycle, minute: no year, no seconds.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(u"dMMMjm"), status);
    // An ICU call that is handed a failed status does nothing, so the one check below covers the
    // pattern as well as the format.
    icu::SimpleDateFormat format(pattern, where, status);
    if (U_FAILURE(status))
        return QStringLiteral("resets ") + locale.toString(date->toTimeZone(zone), QLocale::ShortFormat);
    // The format takes ownership of the new zone. Without it the time would appear in ICU's
    // default zone instead of the one asked for.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(toIcu(QString::fromLatin1(zone.id()))));
    icu::UnicodeString text;
    format.format(UDate(date->toMSecsSinceEpoch()), text);
    return QStringLiteral("resets ") + fromIcu(text);
}

// Each bound belongs to the level above it: 0.75 is orange and 0.9 is red. Not a number fails both
// tests and so ends at red.
Tint tint(double fraction) {
    Z_TRACE();
    if (fraction < 0.75)
        return Tint::green;
    if (fraction < 0.9)
        return Tint::orange;
    return Tint::red;
}

} // namespace AgentUsageFormatting
