/*
 * Paints a capsule behind the label's text: paintEvent() fills a rounded box in a faint version of
 * the text colour, then lets QLabel draw the text over it.
 */
#include "settings/views/SettingsRowBadge.h"

#include "settings/views/SettingsRow.h"
#include "shell/views/Typography.h"

#include <QPainter>

SettingsRowBadge::SettingsRowBadge(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setObjectName(QStringLiteral("settingsRow.badge"));
    setTextFormat(Qt::PlainText);
    Typography::apply(this, Typography::caption2);
    SettingsRow::makeSecondary(this);
    setContentsMargins(6, 1, 6, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsRowBadge::paintEvent(QPaintEvent* event) {
    {
        // The inner block ends this painter before QLabel::paintEvent() opens its own, as a widget
        // takes one painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = SettingsRow::secondaryColor(palette());
        fill.setAlphaF(0.15f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Half the height as radius rounds the ends fully: a label 20 high gives a box of 19 and a
        // radius of 9.5.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    QLabel::paintEvent(event);
}
