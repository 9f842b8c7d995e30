#pragma once

// Styled runs of rendered markdown written into a text document: code spans
// in a 13 pt monospaced font on a faint background, links as anchors. Text is
// inserted as text, never parsed as HTML.

#include "conversation/MarkdownRenderer.h"

#include <utility>
#include <vector>

class QPalette;
class QTextCharFormat;
class QTextCursor;
class QTextDocument;

namespace RichText {
// A word longer than this is written with a zero-width space after about
// every `longWord` characters, where a line may break: Qt lays a long word
// out in time quadratic in its length. Each falls between two user-perceived
// characters (grapheme clusters), never inside one.
inline constexpr qsizetype longWord = 100;
inline constexpr QChar zeroWidthSpace{0x200B};

// The text a document was written with, and where the document differs from
// it: the break opportunities the writer put into long words, and a "\r\n"
// that the document holds as one paragraph break. A copy of a part of the
// document gives back that part as written, whatever characters it holds.
class WrittenText {
public:
    // Inserts `text` at `cursor` (at the end of what was written so far), a
    // break opportunity in each long word.
    void insert(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);
    // The text as written between two positions of the document.
    QString between(int from, int to) const;
    void clear();

private:
    qsizetype indexOf(int position) const;

    QString m_text;
    // From each of these document positions on, a position's index in the
    // text is the position plus its shift; ordered by position.
    std::vector<std::pair<int, qsizetype>> m_shifts;
};

// Replaces what `document` holds with `text`, recorded in `written`.
void write(QTextDocument& document, const AttributedText& text, const QPalette& palette,
           WrittenText& written);
// The text with those break opportunities in its long words.
QString withBreaks(const QString& text);
} // namespace RichText
