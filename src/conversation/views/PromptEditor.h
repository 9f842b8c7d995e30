#pragma once

// The prompt's multi-line editor: Return sends, Shift+Return breaks the
// line. It takes focus shortly after it is shown, follows the app-wide focus
// and blur requests, and takes a repeated prompt of its own conversation.
// A paste (or a repeated prompt) that editing would slow (a line whose
// layout, which each key does again, takes more than a part of a frame with
// this machine's fonts; a megabyte of one line, of emoji) is held whole: the editor shows one caption in its
// place, which the caret steps over and Backspace or Delete removes whole. What is written before and after
// it stays ordinary text, and the message is all of it in order. Undo and redo take back and bring again a
// held text like any edit.

#include "support/PersistentIdentifier.h"

#include <QHash>
#include <QPlainTextEdit>

#include <optional>

class PromptEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PromptEditor(std::optional<PersistentIdentifier> conversationID, QWidget* parent = nullptr);

    // Replaces the text only when it differs, so the cursor stays put while typing.
    void setMessage(const QString& message);
    // The whole message: what is written, with every held text in its place.
    QString message() const;
    // Whether a held text is in the editor.
    bool isHoldingText() const;
    // Whether editing `text` would hold the window: a paragraph past the
    // display budget (one is laid out whole on each key), or a whole far past it.
    static bool isTooCostlyToEdit(QStringView text);
    // What laying out one line again may take, as this machine's measure of
    // layout tells (TextLayoutCost), for a key in it to stay within a frame:
    // the editor lays a line out at up to half as much again as the measure,
    // the key's event, handlers and repaint take some 2 ms, and a machine
    // busy with other work stretches it all (bench_prompt_keys).
    static constexpr double keystrokeLayoutMs = 5;
    // What stands for a held text: "[A text of 1,048,576 characters, kept
    // whole: Return sends it all, Backspace removes it]".
    static QString heldCaption(QStringView text);

Q_SIGNALS:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // Focus asked for by a command: the caret and the focus ring.
    void focusByCommand();
    void repeatMessage(const PersistentIdentifier& conversation, const QString& message);
    // Whether editing `text` would hold the window here: past the budgets,
    // or a line of it [from, to) that this machine lays out too slowly for
    // a key to stay within a frame. Decided from the text and this machine's
    // measure alone, so the same paste is held or not whatever was laid out
    // before.
    bool wouldStall(QStringView text, qsizetype from, qsizetype to) const;
    // Shows `message` to edit, or holds it when editing it would freeze.
    void present(const QString& message);
    // Judges what is shown again once this machine's measure is known or
    // changes: text typed or pasted before it is held now if editing it
    // would freeze by the measure.
    void judgeAgain();
    // Puts `text` at `cursor` (in place of its selection): ordinary text, or
    // held when editing it would freeze.
    void insertText(QTextCursor& cursor, const QString& text);
    // The caption, [start, end) of the document, that holds the character at `at`.
    struct HeldRun {
        int start = 0;
        int end = 0;
        int id = 0;
    };
    std::optional<HeldRun> heldRunAt(int at) const;
    // Home and End (and with Shift), taking a caption as one piece of its
    // line; whether `event` was one.
    bool moveToLineBound(QKeyEvent* event);
    // Keeps the caret off and the selection over whole captions, and what is
    // typed next to one ordinary text.
    void keepCaptionsWhole();
    // What is typed at the caret next to a caption takes none of its format.
    void typePlainAtCaret();
    // `text` in [from, to) of the document, held texts in their places.
    QString textBetween(int from, int to) const;

    std::optional<PersistentIdentifier> m_conversationID;
    bool m_focusScheduled = false;
    // The held texts by their captions' mark; kept while undo may bring one back.
    QHash<int, QString> m_held;
    int m_nextHeld = 1;
    int m_lastPosition = 0;
    bool m_snapping = false;
};
