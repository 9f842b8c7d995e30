#pragma once

// Text sizes as the design gives them, in one place. The design's sizes are
// device-independent points, which are pixels here: a 13-point font is a
// 13-pixel font, and Qt scales pixels by the device pixel ratio. Qt's own
// point sizes (1.33 pixels each at 96 dpi) would make text a third larger
// than the window's other text, so views size their fonts only through this.
//
//   label->setFont(Typography::sized(label->font(), Typography::caption));
//   code->setFont(Typography::monospaced(12.5));

#include <QFont>
#include <QFontMetrics>

class QLabel;
class QWidget;

namespace Typography {

// The text styles of the design.
inline constexpr qreal body = 13;
inline constexpr qreal callout = 12;
inline constexpr qreal subheadline = 11;
inline constexpr qreal footnote = 10;
inline constexpr qreal caption = 10;
inline constexpr qreal caption2 = 10;

// The pixel size of a design size: the nearest whole pixel, halves down, so
// a size never grows past the design's.
int pixels(qreal points);
// `base` at a design size.
QFont sized(const QFont& base, qreal points);
// The system's fixed-width font at a design size.
QFont monospaced(qreal points);
// Sets the widget's font to its own at a design size.
void apply(QWidget* widget, qreal points);
// How far ink reaches below the font's descent, in pixels: at small sizes
// an underscore or a "g" may, and a line box of ascent and descent clips it.
int inkBelowDescent(const QFontMetrics& metrics);
// The height a line of text needs to be drawn whole: ascent, descent and
// that overhang, on both sides, as a line is drawn centred in its box.
int lineHeight(const QFontMetrics& metrics);
// Pads a label above and below by its font's overhang, so its lines are
// drawn whole; call again after changing its font.
void padForInk(QLabel* label);

} // namespace Typography
