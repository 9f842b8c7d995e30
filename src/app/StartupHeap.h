#pragma once

// The heap that start-up fills before its first paint, taken from the system
// in one call. Each first touch of a fresh heap page is a page fault of its
// own, and on a virtual machine a fault costs tens of microseconds: start-up
// touches a few hundred of them. reserve() takes that much heap in the
// calling thread's arena and has the kernel fill its pages at once; the
// allocations that follow are carved from them. A guard block above them
// keeps free() from handing them back before they are used, until release().

#include <cstddef>

namespace StartupHeap {
// Takes about `bytes` of the calling thread's heap, its pages present. Where
// the kernel cannot fill pages ahead (before Linux 5.14) they fault in as
// they are used, as without it.
void reserve(std::size_t bytes);
// Lets the heaps shrink again: what start-up left unused goes back with the
// next trim.
void release();
} // namespace StartupHeap
