#pragma once

// This machine's layout measure, taken as the application takes it once its
// window is up, for a program that judges text by it from its start (a
// test program, a test's second process): the measure's work starts, ended
// with `owner`, and the call returns once the measure is known, or after
// `ms`; whether it is known.
//
//   QObject owner;
//   LayoutMeasure::waitUntilKnown(owner);

#include "shell/views/TextLayoutCost.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace LayoutMeasure {

inline bool waitUntilKnown(QObject& owner, int ms = 120000) {
    TextLayoutCost::prepare(owner);
    const QDeadlineTimer deadline(ms);
    if (!TextLayoutCost::measured()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (TextLayoutCost::measured() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
    }
    return TextLayoutCost::measured().has_value();
}

} // namespace LayoutMeasure
