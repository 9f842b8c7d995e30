/*
 * Keeps idle connections as a stack behind one mutex, so the one given back last is taken first.
 */
#include "model/ReaderPool.h"

#include "model/ModelContext.h"

std::unique_ptr<ModelContext> ReaderPool::take() {
    const std::lock_guard lock(m_lock);
    if (m_idle.empty())
        return nullptr;
    std::unique_ptr<ModelContext> context = std::move(m_idle.back());
    m_idle.pop_back();
    return context;
}

void ReaderPool::give(std::unique_ptr<ModelContext> context) {
    const std::lock_guard lock(m_lock);
    // A connection over the limit stays in the parameter and is destroyed with it.
    if (m_idle.size() < maxIdle)
        m_idle.push_back(std::move(context));
}

size_t ReaderPool::idleCount() const {
    const std::lock_guard lock(m_lock);
    return m_idle.size();
}

void ReaderPool::clear() {
    // Swapped out so that the connections close after the lock is released and no take or give
    // waits for that.
    std::vector<std::unique_ptr<ModelContext>> idle;
    {
        const std::lock_guard lock(m_lock);
        idle.swap(m_idle);
    }
}
