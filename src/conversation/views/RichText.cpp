#include "conversation/views/RichText.h"

#include "shell/views/Typography.h"

#include <QPalette>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>

namespace RichText {

void write(QTextDocument& document, const AttributedText& text, const QPalette& palette) {
    // Qt looks ahead to the end of a word for every line it breaks inside
    // that word: a text holding a very long word (a minified JSON array, a
    // megabyte of "[") takes quadratic time to lay out. Such a text wraps at
    // any character, which lays out in linear time.
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(longestWord(text) > longWord ? QTextOption::WrapAnywhere
                                                    : QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option); // before the text: it is laid out once
    document.clear();
    QTextCursor cursor(&document);
    const QTextCharFormat base = cursor.charFormat();
    const QFont mono = Typography::monospaced(13);
    QColor codeBackground = palette.color(QPalette::PlaceholderText);
    codeBackground.setAlphaF(0.2f);
    cursor.beginEditBlock(); // one change, laid out once
    for (const TextRun& run : text) {
        QTextCharFormat format = base;
        if (run.strong)
            format.setFontWeight(QFont::Bold);
        if (run.emphasis)
            format.setFontItalic(true);
        if (run.strikethrough)
            format.setFontStrikeOut(true);
        if (run.code) {
            format.setFont(mono, QTextCharFormat::FontPropertiesSpecifiedOnly);
            format.setBackground(codeBackground);
        }
        if (!run.link.isEmpty()) {
            format.setAnchor(true);
            format.setAnchorHref(run.link);
            format.setForeground(palette.color(QPalette::Link));
            format.setFontUnderline(true);
        }
        cursor.insertText(run.text, format);
    }
    cursor.endEditBlock();
}

qsizetype longestWord(const AttributedText& text) {
    qsizetype longest = 0;
    qsizetype current = 0;
    for (const TextRun& run : text) {
        for (const QChar c : run.text) {
            if (c.isSpace()) {
                current = 0;
            } else if (++current > longest) {
                longest = current;
            }
        }
    }
    return longest;
}

} // namespace RichText
