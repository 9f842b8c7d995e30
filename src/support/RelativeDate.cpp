#include "support/RelativeDate.h"

#include "support/DateText.h"

#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <map>
#include <memory>
#include <tuple>

namespace RelativeDate {

namespace {

struct Amount {
    double value; // negative in the past
    URelativeDateTimeUnit unit;
};

// Whole calendar months from `from` to `to` (`to` not earlier), counting a
// month only once its day of the month is reached.
int monthsBetween(const QDate& from, const QDate& to) {
    int months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    if (months > 0 && from.addMonths(months) > to)
        --months;
    return months;
}

Amount amount(const QDateTime& date, const QDateTime& now) {
    const bool past = date <= now;
    const double sign = past ? -1 : 1;
    const qint64 seconds = std::abs(now.secsTo(date));
    if (seconds < 60)
        return {sign * double(seconds), UDAT_REL_UNIT_SECOND};
    if (seconds < 3600)
        return {sign * double(seconds / 60), UDAT_REL_UNIT_MINUTE};
    if (seconds < 86400)
        return {sign * double(seconds / 3600), UDAT_REL_UNIT_HOUR};
    // Whole days on the local calendar; at least one, as a day has passed.
    const QDate earlier = (past ? date : now).toLocalTime().date();
    const QDate later = (past ? now : date).toLocalTime().date();
    const qint64 days = std::max<qint64>(1, earlier.daysTo(later));
    if (days < 7)
        return {sign * double(days), UDAT_REL_UNIT_DAY};
    const int months = monthsBetween(earlier, later);
    if (months < 1)
        return {sign * double(days / 7), UDAT_REL_UNIT_WEEK};
    if (months < 12)
        return {sign * double(months), UDAT_REL_UNIT_MONTH};
    return {sign * double(months / 12), UDAT_REL_UNIT_YEAR};
}

// Formatters are costly to make; rows of a list ask for many texts.
icu::RelativeDateTimeFormatter* formatter(const QLocale& locale, Units units) {
    using Key = std::tuple<QString, Units>;
    thread_local std::map<Key, std::unique_ptr<icu::RelativeDateTimeFormatter>> cache;
    const QString name = QString::fromLatin1(DateText::icuLocaleName(locale));
    const Key key{name, units};
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    auto made = std::make_unique<icu::RelativeDateTimeFormatter>(
        icu::Locale(name.toLatin1().constData()), nullptr,
        units == Units::wide ? UDAT_STYLE_LONG : UDAT_STYLE_NARROW, UDISPCTX_CAPITALIZATION_NONE, status);
    if (U_FAILURE(status))
        return nullptr;
    return cache.emplace(key, std::move(made)).first->second.get();
}

} // namespace

QDateTime nextMidnight(const QDateTime& moment) {
    const QDateTime local = moment.toLocalTime();
    return QDateTime(local.date().addDays(1), QTime(0, 0), local.timeZone());
}

QDateTime nextChange(const QDateTime& date, const QDateTime& now, Style style) {
    const qint64 elapsedMs = date.msecsTo(now); // negative for a date ahead
    const qint64 distance = std::abs(elapsedMs);
    qint64 unitMs = 0;
    if (distance < 60'000)
        // "now" holds for the whole first minute.
        unitMs = style.presentation == Presentation::named && elapsedMs >= 0 ? 60'000 : 1'000;
    else if (distance < 3'600'000)
        unitMs = 60'000;
    else if (distance < 86'400'000)
        unitMs = 3'600'000;
    else
        return nextMidnight(now);
    if (elapsedMs >= 0)
        return date.addMSecs((distance / unitMs + 1) * unitMs);
    // Ahead: the count drops once the distance falls below its whole units.
    return date.addMSecs(1 - (distance - 1) / unitMs * unitMs);
}

QString text(const QDateTime& date, const QDateTime& now, const QLocale& locale, Style style) {
    icu::RelativeDateTimeFormatter* format = formatter(locale, style.units);
    if (!format)
        return locale.toString(date, QLocale::ShortFormat);
    Amount value = amount(date, now);
    if (style.presentation == Presentation::named && value.unit == UDAT_REL_UNIT_SECOND)
        value.value = 0; // "now"
    icu::UnicodeString result;
    UErrorCode status = U_ZERO_ERROR;
    if (style.presentation == Presentation::named)
        format->format(value.value, value.unit, result, status);
    else
        format->formatNumeric(value.value, value.unit, result, status);
    if (U_FAILURE(status))
        return locale.toString(date, QLocale::ShortFormat);
    return QString(reinterpret_cast<const QChar*>(result.getBuffer()), result.length());
}

} // namespace RelativeDate
