/*
 * Measures what this process uses by difference: each sample asks the source for running totals,
 * compares them with the totals kept from the sample before, and then keeps the new ones. The
 * first sample has nothing to compare with and reports 0 percent beside a real memory figure. The
 * default source reads two system clocks and the process status in /proc, and gives nothing unless
 * all three succeed.
 */
#include "sidebar/AppResourceSampler.h"

#include "support/Log.h"

#include <QByteArray>
#include <QFile>

#include <time.h>

namespace {

std::optional<quint64> clockNanoseconds(clockid_t clock) {
    timespec now{};
    if (clock_gettime(clock, &now) != 0)
        return std::nullopt;
    return quint64(now.tv_sec) * 1'000'000'000ull + quint64(now.tv_nsec);
}

// The footprint's nearest counterpart on Linux: resident anonymous and shared
// pages plus what went to swap, in bytes.
std::optional<quint64> footprintBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Files in /proc report a size of zero, so the read asks for a fixed amount.
    const QByteArray text = status.read(64 * 1024);
    quint64 kilobytes = 0;
    int found = 0;
    for (const QByteArray& line : text.split('\n')) {
        for (const char* key : {"RssAnon:", "RssShmem:", "VmSwap:"})
            if (line.startsWith(key)) {
                bool ok = false;
                // From "RssAnon:   1234 kB" this drops the key and the padding, then takes "1234"
                // from before the space.
                const quint64 value = line.mid(qstrlen(key)).trimmed().split(' ').value(0).toULongLong(&ok);
                if (!ok)
                    return std::nullopt;
                kilobytes += value;
                ++found;
            }
    }
    // RssAnon and RssShmem are always there; VmSwap only with swap support.
    if (found < 2)
        return std::nullopt;
    return kilobytes * 1024;
}

} // namespace

AppResourceSampler::AppResourceSampler() : AppResourceSampler(&AppResourceSampler::readProcess, 1.0) {}

AppResourceSampler::AppResourceSampler(Source source, double ticksToNanoseconds)
    : m_source(std::move(source)), m_ticksToNanoseconds(ticksToNanoseconds) {
    Z_TRACE();
}

std::optional<AppResourceSampler::Reading> AppResourceSampler::sample() {
    Z_TRACE();
    const std::optional<Usage> usage = m_source ? m_source() : std::nullopt;
    if (!usage)
        return std::nullopt;
    double percent = 0;
    // The totals are unsigned, so both are compared before subtracting: a smaller new value would
    // wrap to a huge one. With a factor of 1, 500000000 ticks over 2000000000 nanoseconds give 25.
    if (m_previousTicks && m_previousUptime && usage->uptimeNanoseconds > *m_previousUptime &&
        usage->cpuTicks >= *m_previousTicks)
        percent = m_ticksToNanoseconds * double(usage->cpuTicks - *m_previousTicks) /
                  double(usage->uptimeNanoseconds - *m_previousUptime) * 100.0;
    m_previousTicks = usage->cpuTicks;
    m_previousUptime = usage->uptimeNanoseconds;
    return Reading{percent >= 0 ? percent : 0.0, usage->memoryBytes};
}

std::optional<AppResourceSampler::Usage> AppResourceSampler::readProcess() {
    const std::optional<quint64> cpu = clockNanoseconds(CLOCK_PROCESS_CPUTIME_ID);
    const std::optional<quint64> uptime = clockNanoseconds(CLOCK_MONOTONIC);
    const std::optional<quint64> memory = footprintBytes();
    if (!cpu || !uptime || !memory)
        return std::nullopt;
    return Usage{*cpu, *uptime, *memory};
}
