#pragma once

// A label drawing a named status symbol of a transcript row; the name is
// kept as the "symbol" property.

#include <QLabel>

class SymbolLabel : public QLabel {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);
    void setSymbol(const QString& name);
    QString symbol() const { return property("symbol").toString(); }
    // The text that stands for a symbol name.
    static QString glyph(const QString& name);
};
