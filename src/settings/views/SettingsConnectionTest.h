#pragma once

// The "Test Connection" row of an account page: a flat button, then a small
// spinner while the test runs, or its outcome: "Connected as <name>" in
// green, or the failure in red, at most three lines. Object names are the
// given prefix with ".test", ".test.progress", ".test.icon", ".test.result".

#include <QCoro/QCoroTask>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class SettingsConnectionTest : public QWidget {
    Q_OBJECT
public:
    enum class State { idle, running, success, failure };

    explicit SettingsConnectionTest(const QString& namePrefix, QWidget* parent = nullptr);

    State state() const { return m_state; }
    // Shows `state`; `text` is the outcome's line.
    void showState(State state, const QString& text = {});
    QPushButton* button() const { return m_button; }

    // The pause that keeps a success behind the spinner a moment, so a
    // quick answer reads as a check: one second, precisely (a coarse timer
    // may end up to 5 % early).
    static QCoro::Task<> holdSuccess();

Q_SIGNALS:
    void requested();

private:
    State m_state = State::idle;
    QPushButton* m_button = nullptr;
    QProgressBar* m_spinner = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
};
