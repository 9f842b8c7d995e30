#include "conversation/views/PromptEditor.h"

#include "conversation/views/NotShownLabel.h"
#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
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
    if (this->message() != message)
        present(message);
}

QString PromptEditor::message() const {
    return m_held ? *m_held : toPlainText();
}

void PromptEditor::present(const QString& message) {
    if (DisplayBudget::shownLength(message) < message.size()) {
        hold(message);
        return;
    }
    if (m_held) {
        m_held.reset();
        setReadOnly(false);
    }
    setPlainText(message);
}

void PromptEditor::hold(const QString& message) {
    // Laying out a megabyte to edit it would hold the window for seconds;
    // the editor shows the size and the start of it instead, read-only.
    m_held = message;
    setReadOnly(true);
    const qsizetype shown = DisplayBudget::shownLength(message, DisplayBudget::limit / 8);
    setPlainText(
        QStringLiteral("A text of %1 characters, kept whole: Return sends all of it, Backspace "
                       "removes it.\n")
            .arg(QLocale(QLocale::English).toString(qint64(DisplayBudget::characterCount(message)))) +
        message.first(shown) + (shown < message.size() ? QStringLiteral("\u2026") : QString()));
}

void PromptEditor::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString pasted = source->text();
    if (m_held) { // a held text takes more at its end
        hold(*m_held + pasted);
        return;
    }
    const QTextCursor cursor = textCursor();
    const QString current = toPlainText();
    const QString whole =
        current.first(cursor.selectionStart()) + pasted + current.sliced(cursor.selectionEnd());
    if (DisplayBudget::shownLength(whole) < whole.size())
        hold(whole);
    else
        QPlainTextEdit::insertFromMimeData(source);
}

void PromptEditor::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        // Only Shift breaks the line; Return with any other modifier sends.
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (m_held) {
        // A held text is copied, cut or removed whole, or added to; the rest
        // of the keys only move about what shows.
        event->accept();
        const bool copies = event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut);
        if (copies)
            NotShownLabel::copyWhole(*m_held);
        if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
            event->matches(QKeySequence::Cut))
            present(QString());
        else if (event->matches(QKeySequence::Paste))
            insertFromMimeData(QGuiApplication::clipboard()->mimeData());
        else if (!copies && event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
            QPlainTextEdit::keyPressEvent(event);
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
    present(message);
    moveCursor(QTextCursor::End);
}
