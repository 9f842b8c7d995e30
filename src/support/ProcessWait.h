#pragma once

// Waiting for a child's output without blocking the event loop: the awaiting
// coroutine resumes on a later event-loop turn (never inside QProcess's own
// signals) once there is something to do.

#include <QCoro/QCoroTask>

#include <chrono>

class QProcess;

namespace ProcessWait {

enum class Outcome { output, finished, timedOut };

// Resumes when the process has new standard output, has finished (or is
// destroyed), or `timeout` has passed (negative: no limit). A process that is
// not running resumes at once with `finished`.
QCoro::Task<Outcome> forOutput(QProcess* process, std::chrono::milliseconds timeout);

// Resumes once the process is no longer running (or is destroyed).
QCoro::Task<> forFinished(QProcess* process);

} // namespace ProcessWait
