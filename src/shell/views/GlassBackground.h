#pragma once

// The panel behind the application's floating elements (the prompt editor,
// user-message bubbles, tool output, the command palette, sidebar widgets):
// one material and shape for all of them. Without a compositor's blur, the
// glass is a translucent fill of the window colour with a faint edge.

class QWidget;

namespace GlassBackground {

inline constexpr double cornerRadius = 20.0;
inline constexpr double concentricMinimumRadius = 16.0;

// Paints the panel behind `widget` from now on. Regular glass is denser than
// clear glass; the shape is the same. A concentric panel follows its
// container's corners, never below a radius of 16.
void glassRectBackground(QWidget* widget, bool isRegular, bool isEnabled, bool isConcentric);

// The corner radius a panel of `widget` is drawn with.
double radiusFor(const QWidget* widget);

} // namespace GlassBackground
