#include "sidebar/ConversationLists.h"

#include "model/Agent.h"
#include "model/AgentType.h"
#include "model/Conversation.h"
#include "model/Project.h"
#include "support/DateText.h"
#include "support/RelativeDate.h"

QString ConversationLists::iconName(const Conversation& conversation) {
    if (Agent* agent = conversation.agent())
        if (std::optional<AgentType> kind = agent->type())
            return AgentTypes::iconName(*kind);
    return QStringLiteral("zorvan");
}

QString ConversationLists::subtitle(const Conversation& conversation, bool showsProjectName,
                                    const QDateTime& now, const QLocale& locale) {
    if (showsProjectName) {
        Project* project = conversation.project();
        return project ? project->name() : QString();
    }
    return RelativeDate::text(conversation.createdAt(), now, locale,
                              {RelativeDate::Presentation::named, RelativeDate::Units::wide});
}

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

QString ConversationLists::dayTitle(const QDate& day, const QDateTime& now, const QLocale& locale) {
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today");
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday");
    const qint64 daysBack = day.daysTo(today);
    if (daysBack < 7)
        return locale.dayName(day.dayOfWeek(), QLocale::LongFormat);
    // Noon of the day, in local time: the same day in any zone nearby.
    return DateText::format(QDateTime(day, QTime(12, 0)), DateText::Style::medium, DateText::Style::none,
                            locale);
}
