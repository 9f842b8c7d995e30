#pragma once

// Reads the application's own processor time, the monotonic clock and the
// memory the system charges it, and turns two successive readings into a
// processor share: 100 is one core fully busy, several busy cores give more.
// The readings come from a source that tests can replace.

#include <QtGlobal>

#include <functional>
#include <optional>

class AppResourceSampler {
public:
    struct Usage {
        quint64 cpuTicks = 0;          // processor time, user and system
        quint64 uptimeNanoseconds = 0; // a clock that only moves forward
        quint64 memoryBytes = 0;
    };
    struct Reading {
        double cpuPercent = 0; // never negative
        quint64 memoryBytes = 0;
    };
    using Source = std::function<std::optional<Usage>()>;

    // This process, through readProcess (ticks are nanoseconds).
    AppResourceSampler();
    AppResourceSampler(Source source, double ticksToNanoseconds);

    // None when the source cannot be read (and nothing changes). A clock
    // that did not advance or processor time that went back gives 0, and
    // the next reading measures from this one.
    std::optional<Reading> sample();

    // Processor time from CLOCK_PROCESS_CPUTIME_ID, the clock from
    // CLOCK_MONOTONIC, memory as the anonymous, shared and swapped pages of
    // /proc/self/status; none when any of them cannot be read.
    static std::optional<Usage> readProcess();

private:
    Source m_source;
    double m_ticksToNanoseconds = 1;
    std::optional<quint64> m_previousTicks;
    std::optional<quint64> m_previousUptime;
};
