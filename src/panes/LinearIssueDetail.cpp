/*
 * Turns a stored issue into the texts, tints and link that its page shows. Dates go through ICU,
 * with Qt's own format as the fallback.
 */
#include "panes/LinearIssueDetail.h"

#include "model/Integration.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <memory>

namespace LinearIssueDetail {

QList<Property> properties(const LinearIssue& issue, const QLocale& locale) {
    QList<Property> rows;
    // A colour text that cannot be read leaves the tint empty; the row itself stays.
    rows.append({QStringLiteral("State"), QStringLiteral("circle.lefthalf.filled"), issue.stateName(),
                 LinearColor::fromHexString(issue.stateColorHex())});
    if (issue.priority() >= 1)
        rows.append({QStringLiteral("Priority"), QStringLiteral("exclamationmark.circle"),
                     issue.priorityLabel(), std::nullopt});
    rows.append({QStringLiteral("Team"), QStringLiteral("person.2"), issue.teamKey(), std::nullopt});
    if (const std::optional<QString> project = issue.projectName())
        rows.append(
            {QStringLiteral("Project"), QStringLiteral("square.stack.3d.up"), *project, std::nullopt});
    rows.append({QStringLiteral("Updated"), QStringLiteral("clock"), dateTimeText(issue.updatedAt(), locale),
                 std::nullopt});
    return rows;
}

std::optional<QUrl> webURL(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return std::nullopt;
    const QString scheme = parsed.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return std::nullopt;
    return parsed;
}

bool hasDescription(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

QString dateTimeText(const QDateTime& date, const QLocale& locale) {
    // Qt's C locale names no language or region that ICU could format for, so US English stands
    // in.
    const QString name = locale.language() == QLocale::C ? QStringLiteral("en_US") : locale.name();
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(name.toLatin1().constData())));
    if (!format)
        return locale.toString(date.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    // Both sides count milliseconds since 1970 in UTC; the formatter applies its own time zone.
    format->format(UDate(date.toMSecsSinceEpoch()), text);
    // ICU and Qt both hold UTF-16, which allows the cast. The constructor copies the characters,
    // so the result outlives the local buffer.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace LinearIssueDetail
