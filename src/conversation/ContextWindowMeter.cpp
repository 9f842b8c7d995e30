/*
 * Turns a token count and a window size into the texts and gauge symbol of the meter. display ties
 * the helpers together: without a count it gives nothing, without a usable maximum it shows the
 * bare count, and otherwise one capped fraction drives the title, the symbol and the critical flag
 * alike.
 */
#include "conversation/ContextWindowMeter.h"

#include "support/Log.h"

#include <cmath>

namespace ContextWindowMeter {

QString formatPercentage(double fraction) {
    Z_TRACE_FREE();
    const double percent = fraction * 100.0;
    // Exactly 0 is left out and reads "0%", while 0.004 (0.4 percent) reads "<1%" instead of
    // rounding down to 0.
    if (percent > 0.0 && percent < 1.0)
        return QStringLiteral("<1%");
    return QString::number(qint64(std::round(percent))) + QLatin1Char('%');
}

QString gaugeSymbol(double fraction) {
    Z_TRACE_FREE();
    if (fraction < 0.17)
        return QStringLiteral("gauge.with.dots.needle.0percent");
    if (fraction < 0.34)
        return QStringLiteral("gauge.with.dots.needle.33percent");
    if (fraction < 0.59)
        return QStringLiteral("gauge.with.dots.needle.50percent");
    if (fraction < 0.84)
        return QStringLiteral("gauge.with.dots.needle.67percent");
    return QStringLiteral("gauge.with.dots.needle.100percent");
}

QString formatTokens(qint64 count) {
    Z_TRACE_FREE();
    if (count >= 1000000)
        return QString::asprintf("%.1fM", double(count) / 1000000.0);
    if (count < 1000)
        return QString::number(count);
    // Integer division cuts rather than rounds: 45999 gives 45k and 999999 gives 999k.
    return QString::number(count / 1000) + QLatin1Char('k');
}

std::optional<Display> display(std::optional<qint64> contextTokens, std::optional<qint64> maxTokens) {
    if (!contextTokens)
        return std::nullopt;
    if (!maxTokens || *maxTokens < 1) {
        const QString tokens = formatTokens(*contextTokens);
        return Display{tokens, QStringLiteral("gauge.with.dots.needle.33percent"),
                       QStringLiteral("Context window: ") + tokens + QStringLiteral(" tokens used"), false};
    }
    // Usage above the maximum is capped for the title and gauge, but the tooltip keeps the real
    // count: 250000 of 200000 shows 100% with "250k of 200k".
    const double fraction = qMin(1.0, double(*contextTokens) / double(*maxTokens));
    return Display{formatPercentage(fraction), gaugeSymbol(fraction),
                   QStringLiteral("Context window: ") + formatTokens(*contextTokens) +
                       QStringLiteral(" of ") + formatTokens(*maxTokens) + QStringLiteral(" tokens used"),
                   fraction > 0.9};
}

} // namespace ContextWindowMeter
