// The heap taken ahead at start-up: what is allocated and written after it
// finds its pages present, and release() gives it back.

#include "app/StartupHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>

namespace {

long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Writes `bytes` in small allocations, as start-up allocates; returns the page faults it took.
long faultsToFill(std::vector<void*>& blocks, std::size_t bytes) {
    constexpr std::size_t size = 512;
    const long before = pageFaults();
    for (std::size_t done = 0; done < bytes; done += size) {
        void* block = std::malloc(size);
        std::memset(block, 1, size);
        blocks.push_back(block);
    }
    return pageFaults() - before;
}

bool kernelFillsPagesAhead() {
#ifdef MADV_POPULATE_WRITE
    void* probe = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    const bool filled = madvise(probe, 4096, MADV_POPULATE_WRITE) == 0;
    munmap(probe, 4096);
    return filled;
#else
    return false;
#endif
}

} // namespace

TEST(StartupHeapTest, AllocationsAfterTheReserveFindTheirPagesPresent) {
    if (!kernelFillsPagesAhead())
        GTEST_SKIP() << "the kernel cannot fill pages ahead";
    constexpr std::size_t reserved = 1024 * 1024;
    StartupHeap::reserve(reserved);
    std::vector<void*> blocks;
    blocks.reserve(4096);
    // Half the reserve, in blocks the arena carves from it: a handful of
    // faults at most (the fill's own bookkeeping), where 128 pages would fault without it.
    EXPECT_LT(faultsToFill(blocks, reserved / 2), 16);
    for (void* block : blocks)
        std::free(block);
    StartupHeap::release();
    StartupHeap::release(); // twice is harmless
}
