/*
 * Allocates a run of equal blocks, faults in the span they cover, then frees all but the highest,
 * which stays in a shared table until release() empties it. One mutex covers that table for both
 * calls.
 */
#include "app/StartupHeap.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

std::mutex guardsMutex;
// Null marks a free slot; with all four taken, reserve() gives its blocks back and fills nothing.
std::array<void*, 4> guards{};

} // namespace

void StartupHeap::reserve(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    // Blocks below glibc's mmap threshold (128 KiB) come from the arena's
    // heap, one above the other; the last, the highest, stays as the guard.
    constexpr std::size_t block = 96 * 1024;
    std::array<void*, 64> blocks{};
    // 1 MiB gives 10 blocks; the minimum of two leaves one to free below the guard.
    const std::size_t count = std::clamp<std::size_t>(bytes / block, 2, blocks.size());
    const auto taken = blocks.begin() + std::ptrdiff_t(count);
    std::generate(blocks.begin(), taken, [] { return std::malloc(block); });
    const std::lock_guard lock(guardsMutex);
    const auto slot = std::find(guards.begin(), guards.end(), nullptr);
    // After a partial failure the same loop serves, since free(nullptr) does nothing.
    if (std::find(blocks.begin(), taken, nullptr) != taken || slot == guards.end()) {
        std::for_each(blocks.begin(), taken, [](void* b) { std::free(b); });
        return;
    }
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto [lowest, highest] = std::minmax_element(blocks.begin(), taken, std::less<>());
    // madvise needs a page-aligned start: with 4 KiB pages, 0x5010 becomes 0x5000.
    const std::uintptr_t from = std::uintptr_t(*lowest) & ~(page - 1);
    const std::uintptr_t to = (std::uintptr_t(*highest) + block + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    *slot = *highest;
    for (auto b = blocks.begin(); b != taken; ++b)
        if (b != highest)
            std::free(*b);
#else
    (void)bytes;
#endif
}

void StartupHeap::release() {
    const std::lock_guard lock(guardsMutex);
    // Nulling each slot lets reserve() use it again and makes a repeated release() harmless.
    for (void*& guard : guards)
        std::free(std::exchange(guard, nullptr));
}
