#pragma once

// What the sidebar's widget cards share: the glass panel with its padding
// and outer margin, and the secondary text colour.

class QBoxLayout;
class QWidget;

namespace SidebarCard {

// A glass panel filling `outer` but for the given margins; its content goes
// into the vertical layout returned, `padding` from the panel's edge.
QBoxLayout* makePanel(QWidget* outer, const char* objectName, int padding, int horizontalMargin,
                      int topMargin, int bottomMargin);

// Text in the secondary colour.
void makeSecondary(QWidget* widget);

// Shows or hides `widget` as a card enters or leaves: rising from the bottom
// edge and fading, over half a second without overshoot. At once while its
// parent is not on screen.
void transition(QWidget* widget, bool shown);

} // namespace SidebarCard
