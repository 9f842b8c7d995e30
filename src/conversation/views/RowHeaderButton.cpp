/*
 * Lets a row of child widgets act as one button by passing both size queries to the layout that
 * holds them.
 */
#include "conversation/views/RowHeaderButton.h"

#include <QHBoxLayout>

RowHeaderButton::RowHeaderButton(const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Created with the button as parent, the layout makes widgets added through row() the button's
    // children.
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 2, 0, 2);
    m_row->setSpacing(6);
}

QSize RowHeaderButton::sizeHint() const {
    return m_row->sizeHint();
}

QSize RowHeaderButton::minimumSizeHint() const {
    return m_row->minimumSize();
}

void RowHeaderButton::paintEvent(QPaintEvent*) {
    // Its widgets draw themselves; the button draws nothing of its own.
}
