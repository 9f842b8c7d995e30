#pragma once

// How full the agent's context window was after the last turn: texts and the
// gauge level the toolbar meter shows.

#include <QString>

#include <optional>

namespace ContextWindowMeter {

// "<1%" for a fraction above 0 and below 0.01, else the rounded percentage.
QString formatPercentage(double fraction);
// The gauge symbol's name for a fraction ("gauge.with.dots.needle.0percent" …).
QString gaugeSymbol(double fraction);
// 1.5M, 45k, 999.
QString formatTokens(qint64 count);

struct Display {
    QString title;
    QString symbol;
    QString toolTip;
    bool critical = false; // above 90 % of the window
};

// What the meter shows, or none when no usage is known yet.
std::optional<Display> display(std::optional<qint64> contextTokens, std::optional<qint64> maxTokens);

} // namespace ContextWindowMeter
