#include "app/StartupTimeline.h"

#include "support/Log.h"

#include <sys/resource.h>
#include <time.h>

namespace {
double& began() {
    static double at = 0;
    return at;
}
} // namespace

void StartupTimeline::begin() {
    began() = Log::continuousClockMs();
}

void StartupTimeline::mark(const QString& step) {
    const double ms = Log::continuousClockMs() - began();
    // The process's own clock, exact and of every thread, where the tick
    // counts of /proc/<pid>/stat are 10 ms apart.
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpuMs = double(cpu.tv_sec) * 1e3 + double(cpu.tv_nsec) / 1e6;
    Z_LOG_NOTICE(QStringLiteral("start-up: %1 at %2 ms (CPU %3 ms, %4 page faults)")
                     .arg(step, QString::number(ms, 'f', 1), QString::number(cpuMs, 'f', 1))
                     .arg(usage.ru_minflt + usage.ru_majflt));
}
