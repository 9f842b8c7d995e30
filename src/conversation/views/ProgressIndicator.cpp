/*
 * Shows a running time with a beat that keeps itself going while the widget is visible. tick()
 * draws the state for the current moment and then sets a single-shot timer for the next whole
 * second; update() and showEvent() enter that loop by calling it, and hideEvent() ends it. Each
 * beat is worked out afresh from the clock, so a late one does not push back those that follow.
 */
#include "conversation/views/ProgressIndicator.h"

#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

// The dot, faint and small, then full, and back: drawn within its own
// box, so a beat repaints the dot alone and moves nothing beside it.
class ProgressIndicator::Dot : public QWidget {
public:
    explicit Dot(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("conversation.progress.dot"));
        setFixedSize(6, 6);
    }
    void setFull(bool full) {
        // tick() also runs between beats, through update() and showEvent(), and an unchanged dot
        // then costs no repaint.
        if (full != m_full) {
            m_full = full;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::Highlight));
        // The smaller dot leaves half a pixel free on each side of the 6-pixel box, so both sizes
        // share one centre.
        const qreal side = m_full ? 6 : 5;
        painter.drawEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    }

private:
    bool m_full = false;
};

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("conversation.progress"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 0, 2);
    layout->setSpacing(6);
    m_dot = new Dot(this);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_timer = new QLabel(this);
    m_timer->setObjectName(QStringLiteral("conversation.progress.timer"));
    m_timer->setFont(Typography::monospaced(Typography::caption));
    m_timer->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(m_dot);
    layout->addWidget(m_label);
    layout->addWidget(m_timer);
    layout->addStretch();
    setFont(Typography::sized(font(), Typography::caption));
    // One beat when the time's text changes, a whole second after the start;
    // the dot breathes on it.
    m_ticker = new QTimer(this);
    // Each tick works out its own delay; a repeating timer would keep whatever offset it started
    // with.
    m_ticker->setSingleShot(true);
    // A coarse timer may fire early, while the old second still stands, and would need a further
    // beat to change the text.
    m_ticker->setTimerType(Qt::PreciseTimer);
    connect(m_ticker, &QTimer::timeout, this, &ProgressIndicator::tick);
    // This is the class's own update(), which hides QWidget::update(). It sets the first text and
    // hides the time; no beat starts, as the widget is not visible yet.
    update(std::nullopt, std::nullopt);
}

QString ProgressIndicator::text() const {
    return m_label->text();
}

QString ProgressIndicator::elapsedText(qint64 seconds) {
    // A start time ahead of the clock reads as "0:00".
    seconds = std::max<qint64>(0, seconds);
    // For 3723 seconds: 1 hour, 62 % 60 = 2 minutes and 3 seconds, which gives "1:02:03".
    const qint64 hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    const QString tail = QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    if (hours > 0)
        return QStringLiteral("%1:%2:").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')) + tail;
    return QString::number(minutes) + QLatin1Char(':') + tail;
}

void ProgressIndicator::update(const std::optional<QString>& agentName,
                               const std::optional<QDateTime>& startedAt) {
    m_label->setText(agentName ? *agentName + QStringLiteral(" is working") : QStringLiteral("Working"));
    m_startedAt = startedAt;
    m_timer->setVisible(startedAt.has_value());
    tick();
}

void ProgressIndicator::tick() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Without a start time the dot follows the seconds of the clock itself.
    const qint64 elapsed = m_startedAt ? now - m_startedAt->toMSecsSinceEpoch() : now;
    const qint64 seconds = elapsed / 1000;
    m_dot->setFull(seconds % 2 == 1);
    if (m_startedAt) {
        const QString text = elapsedText(seconds);
        if (text != m_timer->text())
            m_timer->setText(text);
    }
    // At 7300 ms the wait is 1000 - 300 = 700, so the next beat falls on 8000. The delay stays
    // within 1 to 1000, and starting a running timer replaces its pending beat, so extra calls do
    // not add beats.
    if (isVisible())
        m_ticker->start(int(1000 - std::max<qint64>(0, elapsed) % 1000));
}

void ProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The time stood still while hidden; this brings it up to date and starts the beat again.
    tick();
}

void ProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_ticker->stop();
}
