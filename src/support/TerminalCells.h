#pragma once

// How a terminal shows one user-perceived character (a grapheme cluster):
// as emoji or as text, and in how many cells. A fixed-width view (a
// command's output, a code block, a diff) keeps these, so columns printed
// for a terminal line up there too.

#include <QStringView>

namespace TerminalCells {

// Whether the character is drawn as emoji: its first character is shown as
// emoji by default (Emoji_Presentation), it is a flag or carries a skin
// tone, or it asks for emoji with U+FE0F. A symbol shown as text by default
// (✔ ⚠ ❤ ▶ ℹ) is text, and so is anything that asks for text with U+FE0E.
bool isEmoji(QStringView cluster);

// The cells a terminal gives it: two for emoji and for East Asian wide and
// fullwidth characters, none for one of only controls and format
// characters, else one.
int cells(QStringView cluster);

} // namespace TerminalCells
