#pragma once

// The focus ring: the one mark every control of the application shows while
// the keyboard has brought the focus to it (Tab, Shift+Tab, a shortcut), in
// the application's own style whatever the control draws itself: a two-pixel
// line along the control's edge, in the accent colour where that stands out
// 3:1 or more against the control's background, else in the text colour.
// A click that focuses a control draws no ring; the control's own pressed or
// caret state shows where the pointer went.
//
// A control tells the ring its shape with dynamic properties:
//
//   button->setProperty(FocusIndicator::radiusProperty, -1.0);  // a capsule
//   send->setProperty(FocusIndicator::onAccentProperty, true);   // filled with the accent

#include <QColor>

class QPalette;
class QWidget;

namespace FocusIndicator {

// The corner radius of the ring (qreal); negative: half the control's height.
// Unset: the radius of the application's other rounded controls.
inline constexpr char radiusProperty[] = "focusRingRadius";
// The control is filled with the accent colour (bool): the ring takes the
// colour of text on the accent and runs inside the fill.
inline constexpr char onAccentProperty[] = "focusRingOnAccent";
inline constexpr qreal defaultRadius = 6;
inline constexpr qreal lineWidth = 2;

// Follows the application's focus and draws the ring on the control that has
// it. Once per application; later calls do nothing.
void install();

// The control the ring is drawn on now; null while no control shows it.
QWidget* ringedWidget();

// The ring's colour on a control of `widget`'s palette and shape.
QColor color(const QWidget* widget);
// The colour the control lies on, against which the ring must stand out.
QColor background(const QWidget* widget);
// The contrast ratio of two colours as WCAG counts it (1 to 21).
qreal contrast(const QColor& first, const QColor& second);

} // namespace FocusIndicator
