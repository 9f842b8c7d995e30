/*
 * Writes a date and time through an ICU formatter built anew for each call from the two styles and
 * the locale's ICU name, with Qt's own short format as the fallback.
 */
#include "support/DateText.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace DateText {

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

} // namespace

QByteArray icuLocaleName(const QLocale& locale) {
    return locale.language() == QLocale::C ? QByteArrayLiteral("en") : locale.name().toLatin1();
}

QString format(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale) {
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icuStyle(dateStyle), icuStyle(timeStyle), icu::Locale(icuLocaleName(locale).constData())));
    // ICU gives null when it can't make a formatter; the styles asked for are then ignored.
    if (!formatter)
        return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // The formatter writes the time in the system's zone, as the views show it.
    formatter->format(UDate(date.toMSecsSinceEpoch()), text);
    // Both sides hold UTF-16, so the units are copied as they are, and the length is passed
    // because ICU's buffer need not end in a zero.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace DateText
