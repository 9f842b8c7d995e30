#include "shell/views/Typography.h"

#include <QFontDatabase>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Typography {

int pixels(qreal points) {
    return qMax(1, int(std::ceil(points - 0.5)));
}

QFont sized(const QFont& base, qreal points) {
    QFont font = base;
    font.setPixelSize(pixels(points));
    return font;
}

QFont monospaced(qreal points) {
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points);
}

void apply(QWidget* widget, qreal points) {
    widget->setFont(sized(widget->font(), points));
}

int inkBelowDescent(const QFontMetrics& metrics) {
    int below = metrics.descent();
    for (const QChar glyph : {u'_', u'g', u'j', u'y'})
        below = std::max(below, metrics.boundingRect(glyph).bottom() + 1);
    return below - metrics.descent();
}

int lineHeight(const QFontMetrics& metrics) {
    return metrics.height() + 2 * inkBelowDescent(metrics);
}

void padForInk(QLabel* label) {
    const QMargins margins = label->contentsMargins();
    const int overhang = inkBelowDescent(label->fontMetrics());
    label->setContentsMargins(margins.left(), overhang, margins.right(), overhang);
}

} // namespace Typography
