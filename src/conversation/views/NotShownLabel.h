#pragma once

// The italic, faint line under a text cut to the display budget that says
// how much of it is not shown ("… N more characters not shown …"). Hidden
// until a cut text sets it.

class ProseView;
class QLabel;
class QString;
class QWidget;

namespace NotShownLabel {
// `points`, when above zero, sizes the font; else the parent's size stays.
QLabel* make(QWidget* parent, const QString& objectName, double points = 0);
// Puts what the display budget lays out of `text` into `view` (only when it
// differs from `shown`, what the view holds, which it then becomes), and
// shows `label` with how much more there is, or hides it.
void showBounded(const QString& text, ProseView* view, QString& shown, QLabel* label);
} // namespace NotShownLabel
