#pragma once

// The longest time the GUI thread does not turn its event loop while `work`
// runs from it and the page settles afterwards; every stall over one frame
// (16.7 ms) is kept in `stalls`.

#include "../common/BenchTiming.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

inline constexpr double frameMs = 16.7;

inline double longestStall(const std::function<void()>& work, int settleMs, std::vector<double>* stalls) {
    stalls->clear();
    QElapsedTimer clock;
    clock.start();
    double last = msSince(clock);
    double worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double now = msSince(clock);
        worst = std::max(worst, now - last);
        if (now - last > frameMs)
            stalls->push_back(now - last);
        last = now;
    });
    tick.start();
    QTimer::singleShot(5, work);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleMs)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    return worst;
}
