#pragma once

// Selectable styled text whose height follows its width; links are reported,
// never followed. Each line paints within its own box and a little of its
// neighbours', so a letter under a stack of marks stays off the line above.
// Text shown through showPlain() or showRich() gets a break opportunity in
// each long word (RichText::WrittenText); a copy, a drag and the primary
// selection give the text as it was given, leaving out only those. The keys
// that page through what holds the view are left to it.

#include "conversation/MarkdownRenderer.h"
#include "conversation/views/RichText.h"

#include <QTextEdit>

class ProseView : public QTextEdit {
    Q_OBJECT
public:
    explicit ProseView(QWidget* parent = nullptr);
    void showPlain(const QString& text);
    // Text shown keeps a terminal's cells in the view's fixed-width font
    // (Typography::terminalFormats), as a command's output does; otherwise
    // only emoji sequences are set apart, whole in the emoji face.
    void setTerminalCells(bool terminal) { m_terminal = terminal; }
    // Rendered markdown, in this view's palette.
    void showRich(const AttributedText& text);
    // Shows at most this many lines (0: all).
    void setMaximumLines(int lines);
    int fullHeightForWidth(int width) const;
    int lineHeight() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {40, lineHeight()}; }
    // What a copy, a drag and the primary selection take of the selection.
    QMimeData* createMimeDataFromSelection() const override;

Q_SIGNALS:
    void linkActivated(const QString& href);
    void fullHeightChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void written();

    int m_maximumLines = 0;
    bool m_terminal = false;
    // What showPlain() or showRich() wrote; forgotten when the document
    // changes otherwise, and a copy then takes the document's own text.
    RichText::WrittenText m_written;
    bool m_writing = false;
    bool m_hasWritten = false;
    mutable int m_measuredWidth = -1; // the last width measured on a clone, and its height
    mutable int m_measuredHeight = 0;
    QString m_pressedAnchor;
};
