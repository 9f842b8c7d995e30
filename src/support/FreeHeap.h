#pragma once

// Gives the heap's free pages back to the system. glibc keeps what a program
// frees for its next allocations; after a burst (start-up, a page that showed
// a reply of megabytes) that is memory the process holds and no one uses.
// Costs a walk of the free lists: a few milliseconds; call it after a burst,
// not in a loop.

namespace FreeHeap {
void release();
} // namespace FreeHeap
