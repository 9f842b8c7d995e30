#pragma once

// Where start-up spends its time: each step is logged with the milliseconds
// since main's entry, and the CPU time and page faults of the whole process
// since its exec ("start-up: <step> at <ms> ms (CPU <ms> ms, <n> page
// faults)"), so a slow start can be read from the log alone.

#include <QString>

namespace StartupTimeline {
// Call first thing in main(); the steps count from here.
void begin();
// Logs the step with the time since begin() and the process's own counts.
void mark(const QString& step);
} // namespace StartupTimeline
