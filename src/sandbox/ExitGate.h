#pragma once

// The sandbox's work on threads nothing waits for (a call's preparation the
// call gave up on, the login environment's reads): such work may run while
// the app exits, when the process's own objects are being destroyed. At the
// exit (as the application object goes) it is asked to end and is waited
// for a moment, bounded: each step of it looks at `closing()` and stops
// there; a thread held in the kernel by a mount that does not answer is not
// waited for beyond the bound.
//
//   ExitGate::Pass pass;            // for as long as the work runs
//   if (ExitGate::closing()) return; // at each step that may take long

#include <chrono>

namespace ExitGate {

// Held while work that the exit must not outrun goes on.
class Pass {
public:
    Pass();
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
};

// Whether the app is exiting: work stops at its next step.
bool closing();

// The longest the exit waits for work still under way.
inline constexpr std::chrono::milliseconds patience{1000};

// Runs `last` at the exit once the work under way has ended or the wait
// for it passed (each once, in the order given; bounded by its own work).
void atLast(void (*last)());

} // namespace ExitGate
