/*
 * Keeps the whole text apart from what QLabel holds, and cuts it afresh to the contents width on a
 * new text, a resize or a font change.
 */
#include "shell/views/ElidedLabel.h"

#include "shell/views/Typography.h"

#include <QEvent>
#include <QResizeEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // Ignored lets a layout make the label narrower than its size hint, which is the full text's
    // width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == m_fullText && !this->text().isEmpty())
        return;
    m_fullText = text;
    fit();
    // The size hint follows the full text, which can change while the cut text stays the same.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, Typography::lineHeight(font())};
}

QSize ElidedLabel::sizeHint() const {
    return {Typography::textWidth(font(), m_fullText), Typography::lineHeight(font())};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        fit();
}

void ElidedLabel::fit() {
    setText(Typography::elided(font(), m_fullText, contentsRect().width()));
}
