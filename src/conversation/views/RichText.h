#pragma once

// Styled runs of rendered markdown written into a text document: code spans
// in a 13 pt monospaced font on a faint background, links as anchors. Text is
// inserted as text, never parsed as HTML.

#include "conversation/MarkdownRenderer.h"

class QTextDocument;
class QPalette;

namespace RichText {
// A text with a word longer than this wraps at any character (see write).
inline constexpr qsizetype longWord = 200;

void write(QTextDocument& document, const AttributedText& text, const QPalette& palette);
// The longest run of characters without white space.
qsizetype longestWord(const AttributedText& text);
} // namespace RichText
