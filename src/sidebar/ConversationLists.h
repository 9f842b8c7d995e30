#pragma once

// The rules the content column's two conversation lists share: a row's
// agent image and subtitle, the conversation to select when one is archived,
// and the day headers of the list of all conversations.

#include "model/ConversationQueries.h"
#include "support/PersistentIdentifier.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

namespace ConversationLists {

// The image of a conversation's agent by the kind's raw value: the kind's
// image, "zorvan" without an agent (empty) or for a kind that names none.
QString iconName(const QString& agentTypeRaw);

// The project's name, or the creation date relative to `now` ("yesterday",
// "3 hours ago").
QString subtitle(const ConversationSummary& conversation, bool showsProjectName, const QDateTime& now,
                 const QLocale& locale = QLocale());

// What to select when `conversation` is archived: the row after it, else
// the row before it; none for a lone row or one not in `rows`.
std::optional<PersistentIdentifier> neighbour(const QList<PersistentIdentifier>& rows,
                                              const PersistentIdentifier& conversation);

// The local day a conversation was last prompted on.
QDate dayOf(const QDateTime& lastPromptAt);

// dayOf() for the rows of a list in time order: a row within the previous
// row's day takes that day without a conversion to local time (each asks
// the system's time zone afresh). A day with a change of UTC offset is
// converted row by row.
class LocalDays {
public:
    QDate dayOf(const QDateTime& lastPromptAt);

private:
    QDate m_day;
    qint64 m_start = 0; // the day's span, milliseconds since the epoch
    qint64 m_end = 0;
};
// "Today", "Yesterday", the weekday under a week back, else the medium date
// ("Dec 10, 2024"; the never prompted "Jan 1, 1": one calendar, the
// Gregorian one, for every year).
QString dayTitle(const QDate& day, const QDateTime& now, const QLocale& locale = QLocale());

} // namespace ConversationLists
