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
#include <QList>
#include <QStringView>
#include <QTextLayout>

class QPainter;
class QTextDocument;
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
// `base` scaled by `factor` (0.85 for a size smaller), whatever unit its size
// is given in: a font sized in pixels (as the application's are, where
// pointSizeF() is -1) stays in pixels, one sized in points stays in points.
QFont scaled(const QFont& base, qreal factor);
// `font` named by the face it resolves to: the system's fixed font is often
// an alias ("Monospace") that a list of families does not resolve.
QFont resolved(QFont font);
// The system's fixed-width font at a design size (see terminalFormats).
QFont monospaced(qreal points);

// What a fixed-width view sets on `text`, shown in `fixed`, so it reads as
// a terminal shows it: each emoji sequence (👍🏽, a joined family, ❤️) in the
// emoji face, whole and in colour; a symbol shown as text (✔ ⚠ ▶ ℹ) from the
// fixed face or the text face Qt falls back to, never the emoji face; and
// every character not drawn as wide as its cells (TerminalCells) spaced to
// them, so the columns after it line up. Empty for text of the fixed face
// alone (ASCII, Latin).
QList<QTextLayout::FormatRange> terminalFormats(const QFont& fixed, QStringView text);
// For prose: each emoji sequence in the emoji face, whole and in colour
// (the faces Qt falls back to may draw its parts apart: a plain thumbs up
// from a symbols face beside a skin tone from the emoji face).
QList<QTextLayout::FormatRange> emojiFormats(QStringView text);
// Merges `formats` (positions of the document's plain text) into `document`.
void applyFormats(QTextDocument& document, const QList<QTextLayout::FormatRange>& formats);
// Paints one line of `text` in `fixed` as terminalFormats sets it, left and
// vertically centred in `rect`, tabs every eight cells.
void drawFixedLine(QPainter& painter, const QRect& rect, const QFont& fixed, const QString& text);
// Sets the widget's font to its own at a design size.
void apply(QWidget* widget, qreal points);
// The height one line of text takes when drawn, as a label lays it out:
// it can exceed the font's ascent and descent (rounded apart) by a pixel,
// and a box of only those clips an underscore or a "g".
int lineHeight(const QFont& font);
// The width `text` takes on one line, to the whole pixel above: a box of
// QFontMetrics' rounded advance can be a fraction short, and eliding to it
// cuts a text that fits.
int textWidth(const QFont& font, const QString& text);
// `text` as it fits in `width`, ending in "…" only where it does not fit.
QString elided(const QFont& font, const QString& text, int width);
// Flags for painting one line of text in a box of the font's height: left,
// centred and unclipped, so what lies below the box still shows.
inline constexpr int lineFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;

} // namespace Typography
