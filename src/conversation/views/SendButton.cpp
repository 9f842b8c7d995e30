#include "conversation/views/SendButton.h"

#include "shell/views/FocusIndicator.h"
#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QShortcut>

SendButton::SendButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("conversation.send"));
    setFixedSize(34, 34);
    // The glyph in the colour made for text on the accent, large and bold
    // enough to read at a glance; disabled, it stays legible on grey.
    QFont glyph = Typography::sized(font(), 20);
    glyph.setBold(true);
    setFont(glyph);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // A circle of the accent: the focus ring follows its edge in the colour
    // of the glyph.
    setProperty(FocusIndicator::radiusProperty, -1.0);
    setProperty(FocusIndicator::onAccentProperty, true);
    setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 17px; padding: 0;"
                       " background: palette(highlight); color: palette(highlighted-text); }"
                       "QToolButton:disabled { background: palette(mid); color: palette(window-text); }"));
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] {
        if (m_isSending && isEnabled())
            click();
    });
    update(false, false);
}

QString SendButton::symbol() const {
    return m_isSending ? QStringLiteral("stop.fill") : QStringLiteral("return");
}

void SendButton::update(bool sendEnabled, bool isSending) {
    Z_TRACE();
    m_isSending = isSending;
    m_escape->setEnabled(isSending);
    setText(isSending ? QStringLiteral("\u25A0") : QStringLiteral("\u21B5"));
    setToolTip(isSending ? QStringLiteral("Stop (\u238B)") : QStringLiteral("Send (\u21B5)"));
    setEnabled(sendEnabled || isSending);
}
