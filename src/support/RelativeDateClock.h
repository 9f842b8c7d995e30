#pragma once

// The one clock of every relative date on screen ("3 minutes ago"), so two
// places that show one date read alike, and the timer that keeps them true.
// A view that shows such a text asks for a refresh at the moment its text
// turns (RelativeDate::nextChange); the clock wakes once at the earliest
// moment asked for and tells every view, which redraws from now() and asks
// again. Nobody asking (every such view hidden) leaves the clock idle.
//
//   auto& clock = RelativeDateClock::shared();
//   label->setText(RelativeDate::text(date, clock.now()));
//   clock.refreshAt(RelativeDate::nextChange(date, clock.now()));
//   connect(&clock, &RelativeDateClock::ticked, label, ...);

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class RelativeDateClock : public QObject {
    Q_OBJECT
public:
    static RelativeDateClock& shared();

    QDateTime now() const;
    // Tests set the time themselves; none restores the system clock.
    void setNowSource(std::function<QDateTime()> source);

    // Asks for a tick at `moment` or soon after; the earliest moment asked
    // for since the last tick wins.
    void refreshAt(const QDateTime& moment);
    // The moment of the next tick, if one is asked for.
    std::optional<QDateTime> nextTick() const { return m_next; }
    // Ticks now (tests, after moving their time on).
    void tick();

Q_SIGNALS:
    // Relative dates may read otherwise now: views showing them redraw.
    void ticked();

private:
    explicit RelativeDateClock(QObject* parent = nullptr);

    std::function<QDateTime()> m_source;
    std::optional<QDateTime> m_next;
    QTimer m_timer;
};
