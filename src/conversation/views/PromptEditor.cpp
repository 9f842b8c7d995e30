#include "conversation/views/PromptEditor.h"

#include "shell/views/TextLayoutCost.h"
#include "shell/views/Typography.h"
#include "support/DisplayBudget.h"
#include "support/Log.h"
#include "support/NotificationHub.h"

#include <QKeyEvent>
#include <QLocale>
#include <QMimeData>
#include <QPointer>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {
// The characters of a held text's caption carry its number in their format,
// so undo and redo, which bring formats back with the text, bring it back too.
constexpr int heldProperty = QTextFormat::UserProperty + 1;

// A whole text past this many budgets is held even in short lines: the
// document takes it in one piece.
constexpr qsizetype editableBudgets = 16;

// Lines lighter than this are laid out well within a frame whatever they
// hold; heavier ones are judged by this machine's measure.
constexpr qsizetype cheapWeight = 1024;

// A line this long or shorter is shaped again within a fraction of a millisecond.
constexpr int shortLine = 256;

int heldId(const QTextCharFormat& format) {
    return format.intProperty(heldProperty);
}
} // namespace

PromptEditor::PromptEditor(std::optional<PersistentIdentifier> conversationID, QWidget* parent)
    : QPlainTextEdit(parent), m_conversationID(std::move(conversationID)) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.input"));
    setPlaceholderText(QStringLiteral("Enter message"));
    setFont(Typography::sized(font(), 14));
    setFixedHeight(40 + 2 * 8);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    // A long line wraps, within a word where it has to: the prompt never
    // scrolls sideways.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    NotificationHub& hub = NotificationHub::instance();
    // Asked for by a command (Focus Input, the palette, closing the git
    // changes): the focus jumps from elsewhere, so it shows the focus ring as
    // a move by the keyboard does, not the ringless focus of a click.
    connect(&hub, &NotificationHub::focusConversationInput, this, &PromptEditor::focusByCommand);
    connect(&hub, &NotificationHub::blurConversationInput, this, [this] { clearFocus(); });
    connect(&hub, &NotificationHub::repeatUserMessage, this, &PromptEditor::repeatMessage);
    // A line keeps its shaped glyphs: drawing it and placing the caret, which
    // each key does, would otherwise shape the whole line again. Short lines
    // are shaped again cheaply, and keep nothing.
    connect(document(), &QTextDocument::contentsChange, this, [this](int from, int, int added) {
        for (QTextBlock block = document()->findBlock(from);
             block.isValid() && block.position() <= from + added; block = block.next())
            if (block.length() > shortLine)
                block.layout()->setCacheEnabled(true);
    });
    if (TextLayoutCost::Changes* changes = TextLayoutCost::changes())
        connect(changes, &TextLayoutCost::Changes::judgedChanged, this, &PromptEditor::judgeAgain);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &PromptEditor::keepCaptionsWhole);
    connect(this, &QPlainTextEdit::selectionChanged, this, &PromptEditor::keepCaptionsWhole);
}

bool PromptEditor::isTooCostlyToEdit(QStringView text) {
    if (DisplayBudget::shownLength(text, editableBudgets * DisplayBudget::limit) < text.size())
        return true;
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        const QStringView line = text.sliced(start, end - start);
        if (DisplayBudget::shownLength(line) < line.size())
            return true;
        start = end + 1;
    }
    return false;
}

bool PromptEditor::wouldStall(QStringView text, qsizetype from, qsizetype to) const {
    if (isTooCostlyToEdit(text))
        return true;
    // The lines the edit made, its first and last joined to what was around
    // it: a key in one of them lays it out again.
    const qsizetype start = from > 0 ? text.lastIndexOf(QLatin1Char('\n'), from - 1) + 1 : 0;
    qsizetype end = text.indexOf(QLatin1Char('\n'), to);
    if (end < 0)
        end = text.size();
    for (qsizetype at = start; at <= end;) {
        qsizetype next = text.indexOf(QLatin1Char('\n'), at);
        if (next < 0 || next > end)
            next = end;
        const QStringView line = text.sliced(at, next - at);
        if (DisplayBudget::displayWeight(line) > cheapWeight &&
            TextLayoutCost::lineLayoutMs(line) > keystrokeLayoutMs)
            return true;
        at = next + 1;
    }
    return false;
}

QString PromptEditor::heldCaption(QStringView text) {
    return QStringLiteral(
               "[A text of %1 characters, kept whole: Return sends all of it, Backspace removes it.]")
        .arg(QLocale(QLocale::English).toString(qint64(DisplayBudget::characterCount(text))));
}

void PromptEditor::setMessage(const QString& message) {
    if (this->message() != message)
        present(message);
}

QString PromptEditor::message() const {
    if (m_held.isEmpty())
        return toPlainText();
    return textBetween(0, document()->characterCount() - 1);
}

bool PromptEditor::isHoldingText() const {
    if (m_held.isEmpty())
        return false;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (m_held.contains(heldId(it.fragment().charFormat())))
                return true;
    return false;
}

QString PromptEditor::textBetween(int from, int to) const {
    QString text;
    bool firstBlock = true;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (!firstBlock)
            text += QLatin1Char('\n');
        firstBlock = false;
        // A caption's run: the held text in its place. Characters typed
        // against it that took its format stay what they are around it; a
        // caption cut short still stands for the whole held text.
        int runId = 0;
        QString run;
        const auto endRun = [&] {
            if (runId == 0)
                return;
            const QString caption = heldCaption(m_held.value(runId));
            const qsizetype at = run.indexOf(caption);
            text += at < 0 ? m_held.value(runId)
                           : run.first(at) + m_held.value(runId) + run.sliced(at + caption.size());
            runId = 0;
            run.clear();
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int start = std::max(from, fragment.position());
            const int end = std::min(to, fragment.position() + fragment.length());
            if (start >= end)
                continue;
            QString part = fragment.text().sliced(start - fragment.position(), end - start);
            const int id = heldId(fragment.charFormat());
            if (id != runId)
                endRun();
            if (m_held.contains(id)) {
                runId = id;
                run += part;
            } else {
                text += part.replace(QChar::Nbsp, QLatin1Char(' ')); // as toPlainText gives it
            }
        }
        endRun();
    }
    return text;
}

std::optional<PromptEditor::HeldRun> PromptEditor::heldRunAt(int at) const {
    if (at < 0 || at >= document()->characterCount() - 1)
        return std::nullopt;
    // Captions hold no line break: the run lies in the character's block.
    const QTextBlock block = document()->findBlock(at);
    std::optional<HeldRun> run;
    const auto holdsAt = [&] { return run && run->start <= at && at < run->end; };
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int id = heldId(fragment.charFormat());
        const int start = fragment.position(), end = start + fragment.length();
        if (run && run->id == id && run->end == start) {
            run->end = end;
            continue;
        }
        if (holdsAt() || start > at)
            break;
        run.reset();
        if (m_held.contains(id))
            run = HeldRun{start, end, id};
    }
    return holdsAt() ? run : std::nullopt;
}

void PromptEditor::keepCaptionsWhole() {
    if (m_snapping)
        return;
    if (m_held.isEmpty()) {
        m_lastPosition = textCursor().position();
        return;
    }
    QTextCursor cursor = textCursor();
    const int anchor = cursor.anchor(), position = cursor.position();
    int newAnchor = anchor, newPosition = position;
    if (!cursor.hasSelection()) {
        // The caret steps over a caption: on to its far side when it came
        // from one side, to the nearer side when put inside it.
        if (const auto run = heldRunAt(position); run && run->start < position) {
            if (m_lastPosition >= run->end)
                newPosition = run->start;
            else if (m_lastPosition <= run->start)
                newPosition = run->end;
            else
                newPosition = position - run->start < run->end - position ? run->start : run->end;
            newAnchor = newPosition;
        }
    } else {
        // A selection takes a caption whole or not at all.
        if (const auto run = heldRunAt(position); run && run->start < position)
            newPosition = anchor <= run->start ? run->end : run->start;
        if (const auto run = heldRunAt(anchor); run && run->start < anchor)
            newAnchor = newPosition >= run->end ? run->start : run->end;
    }
    if (newAnchor != anchor || newPosition != position) {
        cursor.setPosition(newAnchor);
        cursor.setPosition(newPosition, QTextCursor::KeepAnchor);
        m_snapping = true;
        setTextCursor(cursor);
        m_snapping = false;
    }
    typePlainAtCaret();
    m_lastPosition = cursor.position();
}

void PromptEditor::typePlainAtCaret() {
    // What is typed against a caption is ordinary text, not more of it. Asked
    // again as text comes: a caret put where it already was (End at the end)
    // forgets the format it was given without a move to say so.
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection() && m_held.contains(heldId(cursor.charFormat())))
        setCurrentCharFormat(QTextCharFormat());
}

void PromptEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (!m_held.isEmpty())
        typePlainAtCaret();
    QPlainTextEdit::inputMethodEvent(event);
}

void PromptEditor::insertText(QTextCursor& cursor, const QString& text) {
    const QString shown = toPlainText();
    const int from = cursor.selectionStart(), to = cursor.selectionEnd();
    // Judged as the text it makes: the paste joins the line it lands in.
    const bool hold = wouldStall(shown.first(from) + text + shown.sliced(to), from, from + text.size());
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    if (hold) {
        // Laying out a megabyte to edit it would hold the window for
        // seconds: a caption stands for it, and the message keeps it whole.
        const int id = m_nextHeld++;
        m_held.insert(id, text);
        QTextCharFormat caption;
        caption.setProperty(heldProperty, id);
        caption.setForeground(palette().color(QPalette::PlaceholderText));
        caption.setFontItalic(true);
        cursor.insertText(heldCaption(text), caption);
    } else {
        cursor.insertText(text, QTextCharFormat());
    }
    cursor.endEditBlock();
}

void PromptEditor::present(const QString& message) {
    m_held.clear();
    if (!wouldStall(message, 0, message.size())) {
        setPlainText(message);
        // What the user types next follows the text (a prompt that came back, say), as below.
        moveCursor(QTextCursor::End);
        return;
    }
    {
        // One change for those who follow the text, and none to undo.
        const QSignalBlocker blocker(this);
        setPlainText(QString());
        document()->setUndoRedoEnabled(false);
        QTextCursor cursor(document());
        insertText(cursor, message);
        document()->setUndoRedoEnabled(true);
        setTextCursor(cursor);
    }
    keepCaptionsWhole();
    Q_EMIT textChanged();
}

void PromptEditor::judgeAgain() {
    const QString shown = toPlainText();
    if (wouldStall(shown, 0, shown.size()))
        present(message());
}

void PromptEditor::insertFromMimeData(const QMimeData* source) {
    if (!source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    insertText(cursor, source->text());
    setTextCursor(cursor);
    keepCaptionsWhole();
    ensureCursorVisible();
}

QMimeData* PromptEditor::createMimeDataFromSelection() const {
    if (m_held.isEmpty())
        return QPlainTextEdit::createMimeDataFromSelection();
    // A copy of a caption is a copy of the text it holds.
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(textBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

void PromptEditor::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        // Only Shift breaks the line; Return with any other modifier sends.
        event->accept();
        Q_EMIT sendRequested();
        return;
    }
    if (!m_held.isEmpty())
        typePlainAtCaret();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertPlainText(QStringLiteral("\n"));
        event->accept();
        return;
    }
    QTextCursor cursor = textCursor();
    if (!m_held.isEmpty() && moveToLineBound(event))
        return;
    if (!m_held.isEmpty() && !cursor.hasSelection()) {
        // Erasing into a caption erases it whole, as one step to undo.
        const bool back =
            event->key() == Qt::Key_Backspace || event->matches(QKeySequence::DeleteStartOfWord);
        const bool forward = event->key() == Qt::Key_Delete || event->matches(QKeySequence::DeleteEndOfWord);
        const int position = cursor.position();
        const std::optional<HeldRun> run = back      ? heldRunAt(position - 1)
                                           : forward ? heldRunAt(position)
                                                     : std::nullopt;
        if (run && (back ? run->end == position : run->start == position)) {
            cursor.setPosition(run->start);
            cursor.setPosition(run->end, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            setTextCursor(cursor);
            event->accept();
            return;
        }
    }
    const bool typed = !event->text().isEmpty() && event->text().front().isPrint() &&
                       !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!m_held.isEmpty() && cursor.hasSelection() && typed) {
        // Typed over a selection that holds a caption: ordinary text in its place.
        insertText(cursor, event->text());
        setTextCursor(cursor);
        keepCaptionsWhole();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool PromptEditor::moveToLineBound(QKeyEvent* event) {
    const bool select =
        event->matches(QKeySequence::SelectStartOfLine) || event->matches(QKeySequence::SelectEndOfLine);
    const bool toEnd =
        event->matches(QKeySequence::MoveToEndOfLine) || event->matches(QKeySequence::SelectEndOfLine);
    if (!toEnd && !select && !event->matches(QKeySequence::MoveToStartOfLine))
        return false;
    // A caption is one piece of its line, however it wraps: a line's end or
    // start that falls inside one lies past it, on the line where it ends
    // or begins.
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    QTextCursor cursor = textCursor();
    for (int steps = document()->characterCount(); steps > 0; --steps) {
        cursor.movePosition(toEnd ? QTextCursor::EndOfLine : QTextCursor::StartOfLine, mode);
        const std::optional<HeldRun> run = heldRunAt(cursor.position());
        if (!run || run->start == cursor.position())
            break;
        cursor.setPosition(toEnd ? run->end : run->start, mode);
    }
    setTextCursor(cursor);
    event->accept();
    return true;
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
