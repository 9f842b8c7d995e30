/*
 * Draws a named symbol as a small centred text glyph and keeps the name beside it for symbol() to
 * read back.
 */
#include "conversation/views/SymbolLabel.h"

#include "shell/views/Typography.h"

#include <QHash>

SymbolLabel::SymbolLabel(QWidget* parent) : QLabel(parent) {
    setFixedSize(12, 12);
    setAlignment(Qt::AlignCenter);
    setFont(Typography::sized(font(), 10));
    setForegroundRole(QPalette::PlaceholderText);
}

void SymbolLabel::setSymbol(const QString& name) {
    // The name has to be stored, as the text cannot give it back: both triangle names draw the
    // same glyph.
    setProperty("symbol", name);
    setText(glyph(name));
}

QString SymbolLabel::glyph(const QString& name) {
    // Symbols by name, drawn as text.
    static const QHash<QString, QString> glyphs{
        {QStringLiteral("checkmark"), QStringLiteral("✓")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("⚠")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("⚠")},
        {QStringLiteral("chevron.right.dotted.chevron.right"), QStringLiteral("»")},
        {QStringLiteral("chevron.up"), QStringLiteral("▴")},
        {QStringLiteral("chevron.down"), QStringLiteral("▾")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("⤡")},
        {QStringLiteral("repeat"), QStringLiteral("↻")},
        {QStringLiteral("document.on.document"), QStringLiteral("❐")},
    };
    // A name that is not in the table is drawn as its own text, so a literal character passes
    // through unchanged.
    return glyphs.value(name, name);
}
