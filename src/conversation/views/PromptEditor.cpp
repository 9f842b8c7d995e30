#include "conversation/views/PromptEditor.h"

#include "shell/views/Typography.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

PromptEditor::PromptEditor(std::optional<PersistentIdentifier> conversationID, QWidget* parent)
    : QPlainTextEdit(parent), m_conversationID(std::move(conversationID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.input"));
    setPlaceholderText(QStringLiteral("Enter message"));
    setFont(Typography::sized(font(), 14));
    setFixedHeight(40 + 2 * 8);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    NotificationHub& hub = NotificationHub::instance();
    // Asked for by a command (Focus Input, the palette, closing the git
    // changes): the focus jumps from elsewhere, so it shows the focus ring as
    // a move by the keyboard does, not the ringless focus of a click.
    connect(&hub, &NotificationHub::focusConversationInput, this, &PromptEditor::focusByCommand);
    connect(&hub, &NotificationHub::blurConversationInput, this, [this] { clearFocus(); });
    connect(&hub, &NotificationHub::repeatUserMessage, this, &PromptEditor::repeatMessage);
}

void PromptEditor::setMessage(const QString& message) {
    if (toPlainText() != message)
        setPlainText(message);
}

void PromptEditor::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        // Only Shift breaks the line; Return with any other modifier sends.
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PromptEditor::showEvent(QShowEvent* event) {
    QPlainTextEdit::showEvent(event);
    if (m_focusScheduled)
        return;
    m_focusScheduled = true;
    QTimer::singleShot(50, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void PromptEditor::focusByCommand() {
    // An editor that has the focus already, taken without the ring (when it
    // was shown, by a click, or given back as the palette closed), gets no
    // focus event from setFocus: it gives the focus up first, so the command
    // always ends with the ring on it.
    if (hasFocus())
        clearFocus();
    setFocus(Qt::ShortcutFocusReason);
}

void PromptEditor::repeatMessage(const PersistentIdentifier& conversation, const QString& message) {
    Z_TRACE();
    if (!m_conversationID || conversation != *m_conversationID || message.trimmed().isEmpty())
        return;
    setPlainText(message);
    moveCursor(QTextCursor::End);
}
