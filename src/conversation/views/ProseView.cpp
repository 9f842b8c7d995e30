#include "conversation/views/ProseView.h"

#include "conversation/views/RichText.h"
#include "conversation/views/TranscriptView.h"
#include "shell/views/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <cmath>
#include <memory>

ProseView::ProseView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false); // never edited: no history to keep
    setFont(Typography::sized(font(), 14));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_writing && m_hasWritten) {
            m_hasWritten = false;
            m_written.clear();
        }
    });
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_measuredWidth = -1;
        updateGeometry();
        Q_EMIT fullHeightChanged();
    });
}

void ProseView::showPlain(const QString& text) {
    const QScopedValueRollback writing(m_writing, true);
    document()->clear();
    m_written.clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock(); // one change, laid out once
    m_written.insert(cursor, text, cursor.charFormat());
    const QString shown = document()->toPlainText(); // a position a character, break opportunities included
    Typography::applyFormats(*document(), m_terminal ? Typography::terminalFormats(font(), shown)
                                                     : Typography::emojiFormats(shown));
    cursor.endEditBlock();
    written();
}

void ProseView::showRich(const AttributedText& text) {
    const QScopedValueRollback writing(m_writing, true);
    RichText::write(*document(), text, palette(), m_written);
    written();
}

void ProseView::written() {
    m_hasWritten = true;
    // The view's own cursor moved on with the text: a view shorter than its
    // text shows its start, not its end.
    setTextCursor(QTextCursor(document()));
    verticalScrollBar()->setValue(0);
}

void ProseView::setMaximumLines(int lines) {
    m_maximumLines = lines;
    updateGeometry();
}

int ProseView::lineHeight() const {
    return QFontMetrics(font()).lineSpacing();
}

int ProseView::fullHeightForWidth(int width) const {
    if (qAbs(document()->textWidth() - width) < 0.5)
        return int(std::ceil(document()->size().height()));
    // The layout system asks for the same other width again and again; a
    // long text's layout is not cheap, so the last answer is kept.
    if (width == m_measuredWidth)
        return m_measuredHeight;
    // A clone keeps the shown document's layout width as it is.
    std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setDefaultFont(font());
    measure->setTextWidth(qMax(1, width));
    m_measuredWidth = width;
    m_measuredHeight = int(std::ceil(measure->size().height()));
    return m_measuredHeight;
}

int ProseView::heightForWidth(int width) const {
    const int full = fullHeightForWidth(width);
    return m_maximumLines > 0 ? qMin(full, m_maximumLines * lineHeight()) : full;
}

QSize ProseView::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 400;
    // A hint, not a measure: layouts ask heightForWidth() at the width they
    // give, and a long text is not laid out again for a width it never takes.
    if (qAbs(document()->textWidth() - width) >= 0.5 && width != m_measuredWidth)
        return {width, lineHeight()};
    return {width, heightForWidth(width)};
}

QMimeData* ProseView::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    QString text;
    if (m_hasWritten) {
        text = m_written.between(cursor.selectionStart(), cursor.selectionEnd());
    } else {
        // The document's characters as they are (toPlainText() would turn a
        // no-break space into a space), a line feed between paragraphs.
        text = cursor.selection().toRawText();
        text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    }
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

void ProseView::keyPressEvent(QKeyEvent* event) {
    // The view is as tall as its text: these would move only its invisible cursor.
    if (TranscriptView::movesThroughTranscript(event)) {
        event->ignore();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void ProseView::mousePressEvent(QMouseEvent* event) {
    m_pressedAnchor = anchorAt(event->pos());
    QTextEdit::mousePressEvent(event);
}

void ProseView::mouseReleaseEvent(QMouseEvent* event) {
    // A click, not a drag that selects, on a link reports its text as written.
    const QString anchor = anchorAt(event->pos());
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && !anchor.isEmpty() && anchor == m_pressedAnchor &&
        !textCursor().hasSelection())
        Q_EMIT linkActivated(anchor);
    m_pressedAnchor.clear();
}

void ProseView::paintEvent(QPaintEvent* event) {
    // As QTextEdit paints a document of plain blocks (no frames or tables:
    // RichText writes none), line by line, each clipped near its own box.
    QPainter painter(viewport());
    const QRectF exposed(event->rect());
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QTextCursor cursor = textCursor();
    const int selectionStart = cursor.selectionStart(), selectionEnd = cursor.selectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    painter.setPen(palette().color(QPalette::Text));
    const QAbstractTextDocumentLayout* documentLayout = document()->documentLayout();
    const qreal width = viewport()->width();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QRectF bounds = documentLayout->blockBoundingRect(block).translated(offset);
        if (bounds.top() > exposed.bottom())
            break;
        const QTextLayout* layout = block.layout();
        if (!layout || bounds.bottom() < exposed.top() - bounds.height() / 4)
            continue;
        // The layout draws itself at its own position in the document: it is
        // given only where the document's origin is.
        const QPointF origin = bounds.topLeft() - layout->position();
        QList<QTextLayout::FormatRange> selections;
        const int start = std::max(selectionStart, block.position());
        const int end = std::min(selectionEnd, block.position() + block.length());
        if (cursor.hasSelection() && start < end)
            selections.append({start - block.position(), end - start, selected});
        // Its lines are drawn from one shaping of the block, kept: each
        // line's draw would otherwise shape the whole block again.
        block.layout()->setCacheEnabled(true);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QRectF box = layout->lineAt(i).rect().translated(bounds.topLeft());
            const qreal reach = box.height() / 4;
            const QRectF clip =
                QRectF(0, box.top() - reach, width, box.height() + 2 * reach).intersected(exposed);
            if (clip.isEmpty())
                continue;
            painter.save();
            painter.setClipRect(clip);
            // Lines touching this one's box are drawn in their own turn.
            layout->draw(&painter, origin, selections, box.adjusted(0, 0.5, 0, -0.5));
            painter.restore();
        }
    }
}

void ProseView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    Q_EMIT fullHeightChanged();
}
