#pragma once

// A date as the user's locale writes it, over ICU, so every view writes
// dates alike: "12/13/26, 10:27 AM" (brief date and time), "Dec 13, 2026"
// (medium date), "Sunday, December 13, 2026 at 10:27:37 AM" (full date,
// medium time).

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace DateText {

enum class Style {
    none,   // the part is left out
    brief,  // numeric date; hours and minutes
    medium, // abbreviated month; seconds
    full    // weekday and month in words; the time zone
};

QString format(const QDateTime& date, Style dateStyle, Style timeStyle, const QLocale& locale = QLocale());

// The ICU name of a locale. Qt's "C" locale is plain English here: ICU reads
// it as en_US_POSIX, whose numbers make every count plural.
QByteArray icuLocaleName(const QLocale& locale);

} // namespace DateText
