/*
 * Judges how busy the processors are from the difference between two readings of the kernel's
 * counters. Waits are slept in short steps, so that a stop request ends them early. awaitQuiet
 * joins the two, pausing between its readings; no state is kept between calls.
 */
#include "support/ProcessorLoad.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <thread>

#include <unistd.h>

namespace ProcessorLoad {

std::optional<Ticks> ticks() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> fields = stat.readLine(4096).simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal …
    if (fields.size() < 9 || fields[0] != "cpu")
        return std::nullopt;
    Ticks counted;
    // Stops at steal, since the guest times that follow are already counted in user and nice.
    for (int i = 1; i <= 8; ++i)
        counted.total += fields[i].toDouble();
    counted.busy = counted.total - fields[4].toDouble() - fields[5].toDouble();
    return counted;
}

std::optional<double> othersShare(const std::optional<Ticks>& before, const std::optional<Ticks>& after,
                                  double ownMs) {
    if (!before || !after || after->total <= before->total)
        return std::nullopt;
    // At 100 ticks a second, 100 ms of own work is 10 ticks; with 40 busy of 200 passed, the share
    // is 30 / 200 = 0.15.
    const double ownTicks = ownMs * double(sysconf(_SC_CLK_TCK)) / 1000;
    return (after->busy - before->busy - ownTicks) / (after->total - before->total);
}

bool pauseFor(std::chrono::milliseconds duration, const std::function<bool()>& stopped) {
    constexpr auto step = std::chrono::milliseconds(50);
    for (auto waited = std::chrono::milliseconds(0); waited < duration; waited += step) {
        if (stopped())
            return false;
        // The last sleep is cut to what remains: 120 ms is slept as 50, 50 and 20.
        std::this_thread::sleep_for(std::min(step, duration - waited));
    }
    return !stopped();
}

std::optional<bool> awaitQuiet(std::chrono::milliseconds first, std::chrono::milliseconds next, int tries,
                               const std::function<bool()>& stopped) {
    if (!pauseFor(first, stopped))
        return std::nullopt;
    for (int tried = 0; tried < tries; ++tried) {
        const std::optional<Ticks> before = ticks();
        if (!pauseFor(std::chrono::milliseconds(250), stopped))
            return std::nullopt;
        const std::optional<double> others = othersShare(before, ticks(), 0);
        // An unknown share counts as not quiet and uses up a try.
        if (others && *others <= quietShare)
            return true;
        if (!pauseFor(next, stopped))
            return std::nullopt;
    }
    return false;
}

} // namespace ProcessorLoad
