#pragma once

// The short texts the plan-usage views show, in the user's locale: spend,
// the time of the last update, a percentage, a reset time; and the level of
// a usage bar, which views map to their colours.

#include "model/AgentUsageSpend.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace AgentUsageFormatting {

enum class Tint { green, orange, red };

// "$12.50", or "$12.50 of $50.00" with a limit (a limit of 0 included).
QString spend(const AgentUsageSpend& spend, const QLocale& locale = QLocale());

// "Updated " and the date relative to now ("Updated yesterday").
QString updated(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime(),
                const QLocale& locale = QLocale());

// "43%" (halves away from zero), clamped into 0–100; "<1%" strictly between
// 0 and 1; a value that is not a number reads as 0.
QString percent(double value);

// "resets Dec 10, 3:45 PM" in the locale's own arrangement of day, short
// month, hour and minute; no text at all for no date.
std::optional<QString> reset(const std::optional<QDateTime>& date, const QLocale& locale = QLocale(),
                             const QTimeZone& zone = QTimeZone::systemTimeZone());

// Green below 0.75, orange below 0.9, red from 0.9 (and for not a number).
Tint tint(double fraction);

} // namespace AgentUsageFormatting
