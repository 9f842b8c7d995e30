#include "sidebar/ConversationLists.h"

#include "model/AgentType.h"
#include "support/RelativeDate.h"

#include <QHash>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>

namespace {

// The medium date style of a locale, as the platform writes it, in the
// proleptic Gregorian calendar (ICU's default one turns Julian before 1582,
// which the dates, counted by Qt, are not) and in UTC, where the day is
// given as its noon. Made once per locale: making one costs more than
// formatting many dates.
const icu::DateFormat* mediumDateFormat(const QLocale& locale) {
    thread_local QHash<QString, std::shared_ptr<icu::DateFormat>> formats;
    const QString name = locale.name();
    if (const auto found = formats.constFind(name); found != formats.cend())
        return found->get();
    const icu::Locale where(name.toLatin1().constData());
    std::shared_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, where));
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::getGMT()->clone(), where, status);
    if (format && U_SUCCESS(status)) {
        calendar->setGregorianChange(U_DATE_MIN, status);
        format->adoptCalendar(calendar.release());
    }
    if (U_FAILURE(status))
        format.reset();
    formats.insert(name, format);
    return format.get();
}

} // namespace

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
    const icu::DateFormat* format = mediumDateFormat(locale);
    if (!format)
        return locale.toString(day, QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(QDateTime(day, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch()), text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}
