#include "shell/views/Legible.h"

#include <algorithm>
#include <cmath>

namespace Legible {

namespace {

qreal channel(qreal value) {
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor mix(const QColor& from, const QColor& to, qreal amount) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * amount),
                            float(a.greenF() + (b.greenF() - a.greenF()) * amount),
                            float(a.blueF() + (b.blueF() - a.blueF()) * amount), float(a.alphaF()));
}

} // namespace

qreal contrast(const QColor& first, const QColor& second) {
    // The list form returns values: the pair form would refer to the two
    // temporaries, gone by the next line.
    const auto [dark, light] = std::minmax({luminance(first), luminance(second)});
    return (light + 0.05) / (dark + 0.05);
}

QColor on(const QColor& color, const QColor& background, qreal ratio) {
    if (!color.isValid() || contrast(color, background) >= ratio)
        return color;
    const QColor target = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    // Contrast grows with the amount mixed in: halve towards the least that holds.
    qreal low = 0;
    qreal high = 1;
    for (int step = 0; step < 12; ++step) {
        const qreal middle = (low + high) / 2;
        (contrast(mix(color, target, middle), background) >= ratio ? high : low) = middle;
    }
    return mix(color, target, high);
}

QColor errorText(const QColor& background) {
    // The desktop's usual red; pure red reads at 4:1 on white and barely 3:1
    // on a dark grey.
    // A little over the ratio: rounded to eight bits a channel (a style
    // sheet's "#rrggbb"), the colour still holds it.
    return on(QColor(0xff, 0x3b, 0x30), background, textRatio + 0.1).toRgb();
}

} // namespace Legible
