#pragma once

// One fenced code block of an agent message: a header with the language and
// a copy button, the code in a monospaced font that scrolls sideways instead
// of wrapping (with a scroll bar while a line is wider than the block, and
// Shift with the wheel to scroll it), and for blocks over 40 lines a toggle between the first 40
// lines and the whole block. A block larger than the display budget shows its
// first part and one line saying how much is not shown; Copy copies it all.

#include "conversation/RenderedCodeBlock.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QToolButton;
class QPushButton;

class CodeBlockView : public QWidget {
    Q_OBJECT
public:
    explicit CodeBlockView(RenderedCodeBlock block, QWidget* parent = nullptr);

    const RenderedCodeBlock& block() const { return m_block; }
    bool isExpanded() const { return m_isExpanded; }
    bool didCopy() const { return m_didCopy; }
    // The text the code area shows now: at most the display budget of the
    // source (or, collapsed, of its first 40 lines), long lines broken.
    QString shownText() const;

    static constexpr int copyConfirmationMs = 1500;
    static constexpr qreal codeSize = 12.5;

public Q_SLOTS:
    void copy();
    void toggleExpanded();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateCode();
    void fitHeight();
    void updateCopyButton();
    const RenderedCodeBlock::Shown& shown() const;

    RenderedCodeBlock m_block;
    bool m_isExpanded = false;
    bool m_didCopy = false;
    QLabel* m_language = nullptr;
    QToolButton* m_copyButton = nullptr;
    QPlainTextEdit* m_code = nullptr;
    QPushButton* m_toggle = nullptr;
    QLabel* m_notShown = nullptr; // how much of the source is not shown, when any
};
