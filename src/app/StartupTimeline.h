#pragma once

// Where start-up spends its time: each step is logged with the milliseconds
// since main's entry ("start-up: <step> at <ms> ms"), so a slow start can be
// read from the log alone.

#include <QString>

namespace StartupTimeline {
// Call first thing in main(); the steps count from here.
void begin();
// Logs the step with the time since begin().
void mark(const QString& step);
} // namespace StartupTimeline
