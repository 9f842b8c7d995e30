/*
 * Turns a moment into seconds since a fixed date and folds those into repeating positions, keeping
 * no state between calls.
 */
#include "shell/ActiveIndicatorClock.h"

#include <algorithm>
#include <cmath>

namespace ActiveIndicatorClock {

double referenceSeconds(const QDateTime& now) {
    static const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return double(reference.msecsTo(now)) / 1000.0;
}

namespace {
// fmod that stays non-negative for moments before the reference date.
double wrap(double value, double modulus) {
    double r = std::fmod(value, modulus);
    return r < 0 ? r + modulus : r;
}
} // namespace

double angularPhase(double seconds, double period) {
    return wrap(seconds, period) / period;
}

SweepStops linearSweep(double seconds, double period) {
    // One cycle is two periods, there and back: with a period of 1.8, second 2.7 gives 1.5, which
    // folds to 0.5.
    double x = wrap(seconds, 2 * period) / period;
    if (x > 1)
        x = 2 - x;
    // Smoothstep easing keeps 0, 0.5 and 1 in place.
    double v = x * x * (3 - 2 * x);
    return {std::max(v - 0.25, 0.0), v, std::min(v + 0.25, 1.0)};
}

} // namespace ActiveIndicatorClock
