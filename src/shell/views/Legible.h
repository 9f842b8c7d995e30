#pragma once

// Colours that come from outside (a Linear state's "#f2c94c") or that are
// drawn over a selection keep to a minimum contrast with what lies behind.
//   painter->setPen(Legible::on(stateColor, palette.color(QPalette::Base)));

#include <QColor>

namespace Legible {

// Enough for a glyph, an icon or a short coloured word (WCAG's ratio for
// large text and graphics).
inline constexpr qreal graphicRatio = 3.0;
// Enough for body and caption text (WCAG's ratio for normal text).
inline constexpr qreal textRatio = 4.5;

// The WCAG contrast ratio of two opaque colours, 1 to 21.
qreal contrast(const QColor& first, const QColor& second);
// `color` itself when it stands out enough from `background`, else the
// nearest shade of it, towards black on a light background and towards
// white on a dark one, that does.
QColor on(const QColor& color, const QColor& background, qreal ratio = graphicRatio);

// The one red of a failure's text and of a destructive action's label,
// legible as text on `background`: darker on a light window, lighter on a
// dark one.
//   label->setPalette(...WindowText, Legible::errorText(palette.color(QPalette::Window)));
QColor errorText(const QColor& background);

} // namespace Legible
