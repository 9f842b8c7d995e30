#pragma once

// The read-only connections kept between uses for workers that read many
// rows (the palette's candidates): opening one and reading the schema costs
// more than a short read. One given back (clean, without its cache: see
// Persistence::Reader) is kept unless enough wait already; it is closed then.

#include <memory>
#include <mutex>
#include <vector>

class ModelContext;

class ReaderPool {
public:
    // More than the palette uses at once are closed when given back.
    static constexpr size_t maxIdle = 6;
    // Larger than any store read in bulk; only the pages touched are mapped in.
    static constexpr const char* mapSize = "PRAGMA mmap_size = 268435456";

    // An idle connection, or none.
    std::unique_ptr<ModelContext> take();
    void give(std::unique_ptr<ModelContext> context);
    size_t idleCount() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<ModelContext>> m_idle;
};
