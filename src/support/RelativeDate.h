#pragma once

// A date as text relative to now, in the locale's words and plural rules:
// "now", "1 minute ago", "2 hours ago", "yesterday", "in 3 days".
//
// The unit is the largest that fits: seconds under a minute, minutes under an
// hour, hours under a day, then calendar days (so at one in the morning, a
// date of yesterday evening is "2 hours ago" but one of yesterday morning is
// "yesterday"), weeks under a calendar month, months under a year, years.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace RelativeDate {

enum class Presentation {
    named,  // "now", "yesterday", "tomorrow" where the language has such words
    numeric // always a number: "in 0 seconds", "1 day ago"
};

enum class Units {
    wide,  // "2 hours ago"
    narrow // "2h ago" (the locale's shortest form)
};

struct Style {
    Presentation presentation = Presentation::named;
    Units units = Units::wide;
};

QString text(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime(),
             const QLocale& locale = QLocale(), Style style = {});

// The first moment after `now` at which text(date, …) may read otherwise:
// the next whole unit of the distance, the next local midnight once the
// unit is days or longer. A view that shows the text refreshes it then.
QDateTime nextChange(const QDateTime& date, const QDateTime& now, Style style = {});
// The start of the local day after `moment`: when "today" and "yesterday" turn.
QDateTime nextMidnight(const QDateTime& moment);

} // namespace RelativeDate
