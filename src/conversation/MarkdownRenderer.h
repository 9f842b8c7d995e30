#pragma once

// Inline markdown (emphasis, strong, strikethrough, code spans, links) turned
// into styled runs. Block syntax (headings, lists, quotes, fences) stays as
// typed, and so do line breaks and runs of spaces. The runs carry meanings,
// not looks: a view decides fonts and colours. Nothing is ever loaded from a
// link; a link is only a target for a click.

#include <QList>
#include <QString>

struct TextRun {
    QString text;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    bool code = false;
    QString link; // target of a link run, empty otherwise

    friend bool operator==(const TextRun&, const TextRun&) = default;
};

using AttributedText = QList<TextRun>;

namespace MarkdownRenderer {

// Never fails: text it cannot read as markdown comes back as one plain run.
AttributedText attributedString(const QString& text);
// The first `shown` code units of `text` rendered as the whole text renders
// them: a run that opens before the cut and closes after it is styled up to
// the cut, its marks not shown. (Closers are looked for a few hundred
// kilobytes past the cut.)
AttributedText attributedStart(const QString& text, qsizetype shown);

// The runs' text joined, without styling.
QString plainText(const AttributedText& text);

} // namespace MarkdownRenderer
