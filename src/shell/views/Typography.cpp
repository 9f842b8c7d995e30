#include "shell/views/Typography.h"

#include "support/FontCoverage.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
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

QFont scaled(const QFont& base, qreal factor) {
    QFont font = base;
    if (base.pixelSize() > 0)
        font.setPixelSize(qMax(1, qRound(base.pixelSize() * factor)));
    else if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    return font;
}

QFont withEmoji(QFont font) {
    // A fixed-pitch face draws no emoji, and the faces Qt falls back to for
    // each part of one differ (a plain thumbs up from a symbols face, its
    // skin tone from the emoji face): the emoji face first among them keeps
    // a sequence one glyph. The fixed face is named as it resolves: the
    // system's is often an alias ("Monospace") that a list of families does
    // not resolve, which would leave the emoji face drawing spaces and digits.
    if (const QString emoji = FontCoverage::emojiFamily(); !emoji.isEmpty())
        font.setFamilies({QFontInfo(font).family(), emoji});
    return font;
}

QFont monospaced(qreal points) {
    return withEmoji(sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), points));
}

void apply(QWidget* widget, qreal points) {
    widget->setFont(sized(widget->font(), points));
}

int lineHeight(const QFont& font) {
    // Laid out as a painter draws text in a box: the height that box needs.
    return QFontMetrics(font)
        .boundingRect(QRect(0, 0, 1 << 16, 1 << 16), Qt::TextSingleLine, QStringLiteral("Xg_"))
        .height();
}

int textWidth(const QFont& font, const QString& text) {
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

QString elided(const QFont& font, const QString& text, int width) {
    return textWidth(font, text) <= width
               ? text
               : QFontMetrics(font).elidedText(text, Qt::ElideRight, std::max(width, 0));
}

} // namespace Typography
