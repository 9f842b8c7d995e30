#pragma once

// What the issue page shows of a stored Linear issue: its property rows, the
// link to the issue on the web, and whether it has a description at all.

#include "panes/LinearColor.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QUrl>

#include <optional>

class LinearIssue;

namespace LinearIssueDetail {

struct Property {
    QString title;
    QString symbol;
    QString value;
    // The value's colour; none: the primary colour.
    std::optional<LinearColor> tint;
    friend bool operator==(const Property&, const Property&) = default;
};

// State, Priority (priority 1 or more), Team, Project (when set), Updated.
QList<Property> properties(const LinearIssue& issue, const QLocale& locale = QLocale());

// The issue's address when it is an http or https URL with a host; the page
// offers no link to anything else.
std::optional<QUrl> webURL(const QString& url);

// Whether a description has anything but white space to show.
bool hasDescription(const std::optional<QString>& text);

// A date in the locale's abbreviated date and short time styles ("Jan 5, 2024, 3:04 PM").
QString dateTimeText(const QDateTime& date, const QLocale& locale = QLocale());

} // namespace LinearIssueDetail
