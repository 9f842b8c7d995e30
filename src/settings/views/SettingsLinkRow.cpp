/*
 * Wraps a settings row and a chevron in one focusable frame and turns mouse and keyboard input
 * into the activated() signal. A click takes two steps that share m_pressed: the press handler
 * sets it, and the release handler checks and clears it. The keys emit at once, on the key press.
 */
#include "settings/views/SettingsLinkRow.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/SymbolIcon.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>

SettingsLinkRow::SettingsLinkRow(SettingsRow* row, QWidget* parent) : QFrame(parent), m_row(row) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);
    line->addWidget(row, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(
        SettingsRow::iconPixmap(SettingsRowIcon::symbol(QStringLiteral("chevron.forward")), 10, this));
    line->addWidget(chevron);
}

void SettingsLinkRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_pressed = true;
    QFrame::mousePressEvent(event);
}

void SettingsLinkRow::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the row and released outside it does not activate, since the
    // release must still fall inside rect().
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click)
        Q_EMIT activated();
    else
        QFrame::mouseReleaseEvent(event);
}

void SettingsLinkRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT activated();
        return;
    }
    QFrame::keyPressEvent(event);
}
