#include "conversation/views/RichText.h"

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
}

} // namespace RichText
