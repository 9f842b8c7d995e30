#include "app/StartupTimeline.h"

#include "support/Log.h"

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
    Z_LOG_NOTICE(QStringLiteral("start-up: %1 at %2 ms").arg(step, QString::number(ms, 'f', 1)));
}
