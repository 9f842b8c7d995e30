/*
 * Places a single child by hand, without a layout, and owns it as its parent.
 */
#include "app/views/ContentColumn.h"

#include "support/Log.h"

#include <QResizeEvent>

ContentColumn::ContentColumn(QWidget* content, int maxWidth, QWidget* parent)
    : QWidget(parent), m_content(content), m_maxWidth(maxWidth) {
    Z_TRACE();
    content->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
}

QSize ContentColumn::sizeHint() const {
    QSize hint = m_content->sizeHint();
    return {qMin(hint.width(), m_maxWidth), hint.height()};
}

void ContentColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    int width = qMin(event->size().width(), m_maxWidth);
    // With a maxWidth of 700, a width of 1000 puts the content at x = 150; at 600 it starts at 0
    // and fills the width.
    m_content->setGeometry((event->size().width() - width) / 2, 0, width, event->size().height());
}
