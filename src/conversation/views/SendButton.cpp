#include "conversation/views/SendButton.h"

#include "support/Log.h"

#include <QIcon>
#include <QShortcut>

SendButton::SendButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("conversation.send"));
    setIconSize(QSize(20, 20));
    setFixedSize(34, 34);
    setStyleSheet(QStringLiteral("QToolButton { border-radius: 17px; background: palette(highlight); }"
                                 "QToolButton:disabled { background: palette(mid); }"));
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, this, [this] {
        if (m_isSending && isEnabled())
            click();
    });
    update(false, false);
}

QString SendButton::symbol() const { return m_isSending ? QStringLiteral("stop.fill") : QStringLiteral("return"); }

void SendButton::update(bool sendEnabled, bool isSending) {
    Z_TRACE();
    m_isSending = isSending;
    m_escape->setEnabled(isSending);
    setIcon(QIcon::fromTheme(isSending ? QStringLiteral("media-playback-stop") : QStringLiteral("go-up")));
    setText(isSending ? QStringLiteral("\u25A0") : QStringLiteral("\u21B5"));
    setToolButtonStyle(icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
    setToolTip(isSending ? QStringLiteral("Stop (\u238B)") : QStringLiteral("Send (\u21B5)"));
    setEnabled(sendEnabled || isSending);
}
