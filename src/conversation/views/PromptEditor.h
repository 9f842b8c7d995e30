#pragma once

// The prompt's multi-line editor: Return sends, Shift+Return breaks the
// line. It takes focus shortly after it is shown, follows the app-wide focus
// and blur requests, and takes a repeated prompt of its own conversation.
// A message past the display budget (a large paste, a long prompt repeated)
// is held whole and sent whole; the editor shows its size and its start,
// and Backspace or Delete removes it.

#include "support/PersistentIdentifier.h"

#include <QPlainTextEdit>

#include <optional>

class PromptEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit PromptEditor(std::optional<PersistentIdentifier> conversationID, QWidget* parent = nullptr);

    // Replaces the text only when it differs, so the cursor stays put while typing.
    void setMessage(const QString& message);
    // The whole message, a held one included.
    QString message() const;
    bool isHoldingText() const { return m_held.has_value(); }

Q_SIGNALS:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Focus asked for by a command: the caret and the focus ring.
    void focusByCommand();
    void repeatMessage(const PersistentIdentifier& conversation, const QString& message);
    // Shows `message` to edit, or holds it when it is past the budget.
    void present(const QString& message);
    void hold(const QString& message);

    std::optional<PersistentIdentifier> m_conversationID;
    bool m_focusScheduled = false;
    std::optional<QString> m_held;
};
