#pragma once

// Keeps a message box wide enough to read. Qt sizes a box to the narrowest
// wrapping of its informative text, which turns one sentence into a column
// of words; with a floor on its width the sentence keeps its lines.
//
//   auto* box = new QMessageBox(QMessageBox::Warning, title, text, buttons, this);
//   AlertWidth::apply(box);

class QMessageBox;

namespace AlertWidth {

inline constexpr int minimumWidth = 420;

// From now on, every time `box` shows.
void apply(QMessageBox* box);

} // namespace AlertWidth
