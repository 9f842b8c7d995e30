#include "conversation/views/ProseView.h"

#include "conversation/views/RichText.h"
#include "shell/views/Typography.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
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
    setFont(Typography::sized(font(), 14));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_measuredWidth = -1;
        updateGeometry();
        Q_EMIT fullHeightChanged();
    });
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
    return {width, heightForWidth(width)};
}

QMimeData* ProseView::createMimeDataFromSelection() const {
    // The break opportunities RichText put into long words are not the text.
    auto* data = new QMimeData;
    data->setText(textCursor().selection().toPlainText().remove(RichText::zeroWidthSpace));
    return data;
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
            layout->draw(&painter, bounds.topLeft(), selections, box.adjusted(0, 0.5, 0, -0.5));
            painter.restore();
        }
    }
}

void ProseView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    Q_EMIT fullHeightChanged();
}
