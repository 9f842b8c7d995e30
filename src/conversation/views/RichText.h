#pragma once

// Styled runs of rendered markdown written into a text document: code spans
// in a 13 pt monospaced font on a faint background, links as anchors. Text is
// inserted as text, never parsed as HTML.

#include "conversation/MarkdownRenderer.h"

class QTextDocument;
class QPalette;

namespace RichText {
// A word longer than this is written with a zero-width space after every
// `longWord` characters, where a line may break (see withBreaks).
inline constexpr qsizetype longWord = 100;
inline constexpr QChar zeroWidthSpace{0x200B};

void write(QTextDocument& document, const AttributedText& text, const QPalette& palette);
// The text with those break opportunities in its long words.
QString withBreaks(const QString& text);
} // namespace RichText
