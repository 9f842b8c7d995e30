/*
 * Holds one process-wide shared pointer behind a mutex; readers receive their own shared
 * reference, which keeps the sources alive even if a later install replaces them.
 */
#include "model/AgentModelSources.h"

#include <mutex>

namespace {
std::mutex sourcesLock;
std::shared_ptr<AgentModelSources>& current() {
    static std::shared_ptr<AgentModelSources> sources;
    return sources;
}
} // namespace

std::shared_ptr<AgentModelSources> AgentModelSources::installed() {
    std::lock_guard guard(sourcesLock);
    return current();
}

void AgentModelSources::install(std::shared_ptr<AgentModelSources> sources) {
    std::lock_guard guard(sourcesLock);
    current() = std::move(sources);
}
