#include "support/RelativeDateClock.h"

#include <algorithm>

namespace {
// A timer that fires a little late is harmless; one that fires early would
// redraw the same text and ask again.
constexpr qint64 lateMs = 50;
// Long waits are cut, so a clock set forward or a machine waking from sleep
// is noticed within the hour.
constexpr qint64 longestWaitMs = 3'600'000;
} // namespace

RelativeDateClock& RelativeDateClock::shared() {
    static RelativeDateClock* clock = new RelativeDateClock;
    return *clock;
}

RelativeDateClock::RelativeDateClock(QObject* parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (m_next && now() < *m_next) {
            // Cut short: wait for the rest.
            const QDateTime moment = *m_next;
            m_next.reset();
            refreshAt(moment);
            return;
        }
        tick();
    });
}

QDateTime RelativeDateClock::now() const {
    return m_source ? m_source() : QDateTime::currentDateTime();
}

void RelativeDateClock::setNowSource(std::function<QDateTime()> source) {
    m_source = std::move(source);
}

void RelativeDateClock::refreshAt(const QDateTime& moment) {
    if (!moment.isValid() || (m_next && *m_next <= moment))
        return;
    m_next = moment;
    const qint64 wait = std::clamp<qint64>(now().msecsTo(moment) + lateMs, 0, longestWaitMs);
    m_timer.start(std::chrono::milliseconds(wait));
}

void RelativeDateClock::tick() {
    m_timer.stop();
    m_next.reset();
    Q_EMIT ticked();
}
