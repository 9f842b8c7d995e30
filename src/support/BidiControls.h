#pragma once

// Names from outside (a file in a working copy) that carry bidirectional
// controls are shown as git quotes them, so an override cannot make
// "abc\u202Etxt.exe" read as "abcexe.txt": the whole name in double quotes,
// every byte outside printable ASCII of its UTF-8 as a three-digit octal
// escape, and '"' and '\' escaped. A name without such a control is shown
// as it is.

#include <QString>

namespace BidiControls {

// U+202A–U+202E (embeddings, overrides, pop), U+2066–U+2069 (isolates),
// U+200E/U+200F (marks) and U+061C (the Arabic letter mark).
bool isControl(char32_t c);
bool contains(const QString& text);

// `name` quoted as git quotes it when it holds a control; else unchanged.
QString shownName(const QString& name);

} // namespace BidiControls
