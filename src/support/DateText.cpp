#include "support/DateText.h"

#include <QHash>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace DateText {

QByteArray icuLocaleName(const QLocale& locale) {
    return locale.language() == QLocale::C ? QByteArrayLiteral("en") : locale.name().toLatin1();
}

namespace {

icu::DateFormat::EStyle icuStyle(Style style) {
    switch (style) {
    case Style::none:
        return icu::DateFormat::kNone;
    case Style::brief:
        return icu::DateFormat::kShort;
    case Style::medium:
        return icu::DateFormat::kMedium;
    case Style::full:
        return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

// A formatter of the styles and locale, made once per thread: making one
// costs more than formatting many dates. Its calendar is the proleptic
// Gregorian one Qt counts days in (ICU's default turns Julian before 1582),
// so year 1 reads as the day Qt means.
const icu::DateFormat* formatter(Style dateStyle, Style timeStyle, const QLocale& locale) {
    thread_local QHash<QString, std::shared_ptr<icu::DateFormat>> made;
    const QByteArray name = icuLocaleName(locale);
    const QString key =
        QString::number(int(dateStyle)) + QString::number(int(timeStyle)) + QLatin1String(name);
    if (const auto found = made.constFind(key); found != made.cend())
        return found->get();
    const icu::Locale where(name.constData());
    std::shared_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(icuStyle(dateStyle), icuStyle(timeStyle), where));
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(where, status);
    if (format && U_SUCCESS(status)) {
        calendar->setGregorianChange(U_DATE_MIN, status);
        if (U_SUCCESS(status))
            format->adoptCalendar(calendar.release());
    }
    made.insert(key, format);
    return format.get();
}

} // namespace

QString format(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale) {
    const icu::DateFormat* format = formatter(dateStyle, timeStyle, locale);
    if (!format)
        return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // The formatter writes the time in the system's zone, as the views show it.
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace DateText
