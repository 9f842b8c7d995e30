#pragma once

// Quitting ends the process within a bound, whatever it still waits for: a
// thread held in the kernel by a mount that stopped answering (a stat, an
// open of a folder the store names) would otherwise keep the process, its
// window gone, until the mount answers, and a next start would wait behind
// it. Past the bound the process ends at once, as a crash would end it: the
// store keeps every transaction it committed (SQLite's journal), and the
// kernel lets go of the single-instance lock.
//
//   QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { QuitDeadline::arm(); });

#include <chrono>

namespace QuitDeadline {

// How long quitting may take once the application is about to quit: far
// longer than closing the store and the windows takes, within the 2 s a
// user waits for Quit.
inline constexpr std::chrono::milliseconds bound{1500};

// From now on the process ends within `limit` (the first call counts).
void arm(std::chrono::milliseconds limit = bound);

} // namespace QuitDeadline
