#include "sidebar/ConversationLists.h"

#include "model/Agent.h"
#include "model/AgentType.h"
#include "model/Conversation.h"
#include "model/Project.h"
#include "support/RelativeDate.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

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
    // The medium date style of the locale, as the platform writes it.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(
        icu::DateFormat::kMedium, icu::Locale(locale.name().toLatin1().constData())));
    if (!format)
        return locale.toString(day, QLocale::ShortFormat);
    icu::UnicodeString text;
    // Noon of the day, in local time, which the formatter shares.
    format->format(UDate(QDateTime(day, QTime(12, 0)).toMSecsSinceEpoch()), text);
    Q_UNUSED(status);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
