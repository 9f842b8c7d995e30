#pragma once

// How busy this machine's processors are with other work, read from the
// kernel's counts (/proc/stat), and waiting for a quiet moment: work that
// may run whenever (a measure, a read no window needs) waits for one, so it
// neither meets the machine's load of the moment nor adds to it.
//
//   const auto before = ProcessorLoad::ticks();
//   ... // this thread's own work, `ownMs` of it
//   const auto others = ProcessorLoad::othersShare(before, ProcessorLoad::ticks(), ownMs);

#include <chrono>
#include <functional>
#include <optional>

namespace ProcessorLoad {

// The processors' time since boot, busy and in all, in the kernel's ticks.
struct Ticks {
    double busy = 0;
    double total = 0;
};
// None where the kernel's counts cannot be read.
std::optional<Ticks> ticks();

// The share of the processors' time that went to other work over
// [before, after], this thread's `ownMs` left out; none when unknown.
std::optional<double> othersShare(const std::optional<Ticks>& before, const std::optional<Ticks>& after,
                                  double ownMs);

// Quiet: other work took at most a quarter of the processors.
inline constexpr double quietShare = 0.25;

// Waits `first`, then up to `tries` times for a quarter of a second in which
// the machine is quiet, `next` apart. Whether one came; none when `stopped`
// held first (asked every 50 ms).
std::optional<bool> awaitQuiet(std::chrono::milliseconds first, std::chrono::milliseconds next, int tries,
                               const std::function<bool()>& stopped);

// Waits `duration` unless `stopped` holds first; whether it went on.
bool pauseFor(std::chrono::milliseconds duration, const std::function<bool()>& stopped);

} // namespace ProcessorLoad
