#include "conversation/views/RichText.h"

#include "shell/views/TextLayoutCost.h"
#include "shell/views/Typography.h"

#include <QPalette>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace RichText {

void write(QTextDocument& document, const AttributedText& text, const QPalette& palette) {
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
        cursor.insertText(withBreaks(run.text), format);
    }
    // What no installed face draws is drawn without a search of every fallback face.
    TextLayoutCost::spareFallbackSearch(document);
    cursor.endEditBlock();
}

QString withBreaks(const QString& text) {
    // Qt looks ahead to the end of a word for every line it breaks inside
    // that word, so a very long word (a minified JSON array, a megabyte of
    // "[") takes quadratic time to lay out. Such a word gets a break
    // opportunity every `longWord` characters; short words are left alone.
    qsizetype current = 0;
    bool longFound = false;
    for (const QChar c : text) {
        current = c.isSpace() ? 0 : current + 1;
        if (current > longWord) {
            longFound = true;
            break;
        }
    }
    if (!longFound)
        return text;
    QString out;
    out.reserve(text.size() + text.size() / longWord + 1);
    current = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            current = 0;
        } else if (++current > longWord && !c.isLowSurrogate()) {
            out += zeroWidthSpace;
            current = 1;
        }
        out += c;
    }
    return out;
}

} // namespace RichText
