/*
 * Works out what a conversation list shows and selects: a row's icon and subtitle, the row beside
 * a given one, and the local day a conversation falls under with that day's title. LocalDays
 * remembers the last day's span in milliseconds, so rows of the same day skip the time zone
 * conversion.
 */
#include "sidebar/ConversationLists.h"

#include "model/AgentType.h"
#include "support/DateText.h"
#include "support/RelativeDate.h"

QString ConversationLists::iconName(const QString& agentTypeRaw) {
    if (std::optional<AgentType> kind = AgentTypes::fromRaw(agentTypeRaw))
        return AgentTypes::iconName(*kind);
    return QStringLiteral("zorvan");
}

QString ConversationLists::subtitle(const ConversationSummary& conversation, bool showsProjectName,
                                    const QDateTime& now, const QLocale& locale) {
    if (showsProjectName)
        return conversation.projectName;
    return RelativeDate::text(conversation.createdAt, now, locale,
                              {RelativeDate::Presentation::named, RelativeDate::Units::wide});
}

// The row after is preferred, then the row before: in A, B, C, B gives C and C gives B. A lone row
// or one not in the list gives none.
std::optional<PersistentIdentifier> ConversationLists::neighbour(const QList<PersistentIdentifier>& rows,
                                                                 const PersistentIdentifier& conversation) {
    const qsizetype at = rows.indexOf(conversation);
    if (at < 0)
        return std::nullopt;
    if (at + 1 < rows.size())
        return rows[at + 1];
    if (at == 0)
        return std::nullopt;
    return rows[at - 1];
}

QDate ConversationLists::dayOf(const QDateTime& lastPromptAt) {
    return lastPromptAt.toLocalTime().date();
}

QDate ConversationLists::LocalDays::dayOf(const QDateTime& lastPromptAt) {
    const qint64 at = lastPromptAt.toMSecsSinceEpoch();
    // The end is excluded because it is the first instant of the next day.
    if (m_day.isValid() && at >= m_start && at < m_end)
        return m_day;
    const QDate day = ConversationLists::dayOf(lastPromptAt);
    const QDateTime start = day.startOfDay();
    const QDateTime end = day.addDays(1).startOfDay();
    // Only a day whose offset holds from its start to its end keeps its span:
    // local time runs with UTC through it, so the span is that day alone.
    if (start.isValid() && end.isValid() && start.offsetFromUtc() == end.addMSecs(-1).offsetFromUtc()) {
        // The offsets compared are those of the day's first and last milliseconds; on a day when
        // the clocks change they differ, and every call for that day converts afresh.
        m_day = day;
        m_start = start.toMSecsSinceEpoch();
        m_end = end.toMSecsSinceEpoch();
    } else {
        // An invalid day makes the check at the top fail, so the old span is not used again.
        m_day = QDate();
    }
    return day;
}

QString ConversationLists::dayTitle(const QDate& day, const QDateTime& now, const QLocale& locale) {
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Today and yesterday are handled above. Six days back still has a weekday name of its own;
    // seven days back would share today's, so from there the date is written out.
    const qint64 daysBack = day.daysTo(today);
    if (daysBack < 7)
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    // Noon of the day, in local time: the same day in any zone nearby.
    return DateText::format(QDateTime(day, QTime(12, 0)), DateText::Style::medium, DateText::Style::none,
                            locale);
}
