#pragma once

// Styled runs of rendered markdown written into a text document: code spans
// in a 13 pt monospaced font on a faint background, links as anchors. Text is
// inserted as text, never parsed as HTML.

#include "conversation/MarkdownRenderer.h"

class QTextDocument;
class QPalette;

namespace RichText {
void write(QTextDocument& document, const AttributedText& text, const QPalette& palette);
}
