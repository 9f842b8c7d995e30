#pragma once

// The italic, faint line under a text cut to the display budget that says
// how much of it is not shown ("… N more characters not shown …"). Hidden
// until a cut text sets it. And the views of a text cut at both ends (its
// start, that line, its end) with a Copy of the whole beside them.

#include <QString>

class ProseView;
class QLabel;
class QPushButton;
class QWidget;

namespace NotShownLabel {
// `points`, when above zero, sizes the font; else the parent's size stays.
QLabel* make(QWidget* parent, const QString& objectName, double points = 0);
// Views of plain text get a break opportunity in each long word
// (ProseView::showPlain): a line with none (a base64 blob, minified JSON)
// costs Qt many times its length to wrap; a copy leaves them out again.
// Puts what the display budget lays out of `text` into `view` (only when it
// differs from `shown`, what the view holds, which it then becomes), and
// shows `label` with how much more there is, or hides it.
void showBounded(const QString& text, ProseView* view, QString& shown, QLabel* label);

// What the head and tail views of a cut text hold.
struct Shown {
    QString head;
    QString tail;
};
// Puts the start of `text` the display budget lays out into `head` and its
// end into `tail`, with `label` between them saying how much is left out;
// a text within the budget goes whole into `head`, and `label` and `tail`
// hide. A view is laid out again only when what it holds changes. Returns
// whether the text was cut.
bool showHeadAndTail(const QString& text, ProseView* head, QLabel* label, ProseView* tail, Shown& shown);

// A small flat button in the faint text colour, as under a message.
QPushButton* makeSmallButton(QWidget* parent, const QString& objectName, const QString& text,
                             const QString& toolTip = {});
// A small flat button with the copy symbol. What it copies is read when it
// is pressed, so a row keeps no copy of a long text for it.
QPushButton* makeCopyButton(QWidget* parent, const QString& objectName, const QString& toolTip);
// Puts `text` whole on the clipboard, as plain text.
void copyWhole(const QString& text);
} // namespace NotShownLabel
