#pragma once

// The round button that sends the prompt, or stops the running conversation
// (then Escape presses it too). Enabled when there is something to send, and
// always while a run is in flight.

#include <QToolButton>

class QShortcut;

class SendButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(QString symbol READ symbol)
public:
    explicit SendButton(QWidget* parent = nullptr);

    void update(bool sendEnabled, bool isSending);
    bool isSending() const { return m_isSending; }
    // The symbol shown: "return" to send, "stop.fill" to stop.
    QString symbol() const;

private:
    QShortcut* m_escape = nullptr;
    bool m_isSending = false;
};
