#include "conversation/views/ProgressIndicator.h"

#include "shell/views/Typography.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

ProgressIndicator::ProgressIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("conversation.progress"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 0, 2);
    layout->setSpacing(6);
    m_dot = new QWidget(this);
    m_dot->setFixedSize(6, 6);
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
    // One step a second moves the timer; the dot breathes on the same beat.
    m_ticker = new QTimer(this);
    m_ticker->setInterval(900);
    connect(m_ticker, &QTimer::timeout, this, &ProgressIndicator::tick);
    update(std::nullopt, std::nullopt);
}

QString ProgressIndicator::text() const {
    return m_label->text();
}

QString ProgressIndicator::elapsedText(qint64 seconds) {
    seconds = std::max<qint64>(0, seconds);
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
    // Faint and small, then full, and back.
    const bool full = m_phase++ % 2 == 1;
    const int size = full ? 6 : 5;
    m_dot->setStyleSheet(
        QStringLiteral("background: palette(highlight); border-radius: %1px;").arg(size / 2));
    m_dot->setFixedSize(size, size);
    if (m_startedAt)
        m_timer->setText(elapsedText(m_startedAt->secsTo(QDateTime::currentDateTimeUtc())));
}

void ProgressIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_phase = 0;
    tick();
    m_ticker->start();
}

void ProgressIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_ticker->stop();
}
