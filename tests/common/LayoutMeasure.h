#pragma once

// This machine's layout measure, read or taken as the application reads or
// takes it once its window is up, but without waiting for a quiet moment,
// for a program that judges text by it from its start (a test program, a
// test's second process): the measure's work starts, ended with `owner`,
// and the call returns once the measure is known, or after `ms`; whether it
// is known.
//
//   QObject owner;
//   LayoutMeasure::waitUntilKnown(owner);

#include "shell/views/TextLayoutCost.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace LayoutMeasure {

// Runs the event loop until `done` holds, or for `ms`; whether it holds.
inline bool waitFor(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    if (!done()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    return done();
}

inline bool waitUntilKnown(QObject& owner, int ms = 120000) {
    TextLayoutCost::prepare(owner, TextLayoutCost::Start::now);
    return waitFor([] { return TextLayoutCost::measured().has_value(); }, ms);
}

} // namespace LayoutMeasure
