#pragma once

// Where the two moving indicator styles stand at a moment. Both are taken
// from the clock alone (seconds since 1 January 2001, UTC), so every
// indicator on screen moves in step.

#include <QDateTime>

namespace ActiveIndicatorClock {

inline constexpr double angularShimmerPeriod = 2.5;
inline constexpr double linearSweepPeriod = 1.8;

double referenceSeconds(const QDateTime& now);

// The angular shimmer's turn, from 0 up to 1 (times 360 degrees: the
// gradient's start angle).
double angularPhase(double seconds, double period = angularShimmerPeriod);

// The linear sweep's band: three gradient stops across the width, the bright
// one at `centre`, eased to slow at each end and cut by the edges.
struct SweepStops {
    double leading;
    double centre;
    double trailing;
};
SweepStops linearSweep(double seconds, double period = linearSweepPeriod);

} // namespace ActiveIndicatorClock
