/*
 * Turns a processor share and a byte count into short texts through QString::number, which ignores
 * the locale.
 */
#include "sidebar/AppResourceFormatting.h"

#include "support/Log.h"

#include <cmath>

QString AppResourceFormatting::cpu(double percent) {
    Z_TRACE_FREE();
    if (percent < 10)
        return QString::number(percent, 'f', 1) + QLatin1Char('%');
    return QString::number(qint64(std::round(percent))) + QLatin1Char('%');
}

QString AppResourceFormatting::memory(quint64 bytes) {
    Z_TRACE_FREE();
    // 2684354560 bytes are 2560 mebibytes, which is past 1024, so they read "2.50 GB".
    const double mebibytes = double(bytes) / 1048576.0;
    if (mebibytes >= 1024)
        return QString::number(double(bytes) / 1073741824.0, 'f', 2) + QStringLiteral(" GB");
    return QString::number(qint64(std::round(mebibytes))) + QStringLiteral(" MB");
}
