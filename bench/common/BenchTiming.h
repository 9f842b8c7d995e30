#pragma once

// What the benchmarks measure with: the median of a run's times and the
// milliseconds a timer has run.

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

inline double msSince(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e6;
}
