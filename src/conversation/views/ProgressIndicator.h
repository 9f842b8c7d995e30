#pragma once

// The line above the editor while a conversation runs: a pulsing dot, which
// agent is working, and the time since the running prompt was stored. It
// changes once a second, when the time's text does, and repaints only the
// dot and the time then.

#include <QDateTime>
#include <QWidget>

#include <optional>

class QLabel;
class QTimer;

class ProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    void update(const std::optional<QString>& agentName, const std::optional<QDateTime>& startedAt);
    QString text() const;
    // "0:07", "12:30", "1:02:03": the elapsed time as a timer shows it.
    static QString elapsedText(qint64 seconds);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Dot;
    void tick();

    Dot* m_dot = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_timer = nullptr;
    QTimer* m_ticker = nullptr;
    std::optional<QDateTime> m_startedAt;
};
