#include "sandbox/ExitGate.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace ExitGate {

namespace {

struct Gate {
    std::mutex lock;
    std::condition_variable ended;
    int passes = 0;
    std::atomic<bool> closing = false;
    std::vector<void (*)()> last;
};

// Never destroyed: work may hold a pass while the process exits.
Gate& gate() {
    static auto* g = new Gate;
    return *g;
}

// Run as the application object goes, before anything of the process is
// destroyed: the work under way is told, and waited for a moment.
void close() {
    Gate& g = gate();
    g.closing = true;
    std::unique_lock guard(g.lock);
    g.ended.wait_for(guard, patience, [&g] { return g.passes == 0; });
    const std::vector<void (*)()> last = g.last;
    guard.unlock();
    for (void (*run)() : last)
        run();
}

void watchExit() {
    static std::once_flag watched;
    std::call_once(watched, [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(close);
    });
}

} // namespace

Pass::Pass() {
    watchExit();
    Gate& g = gate();
    std::lock_guard guard(g.lock);
    ++g.passes;
}

Pass::~Pass() {
    Gate& g = gate();
    std::lock_guard guard(g.lock);
    if (--g.passes == 0)
        g.ended.notify_all();
}

void atLast(void (*last)()) {
    watchExit();
    Gate& g = gate();
    std::lock_guard guard(g.lock);
    g.last.push_back(last);
}

bool closing() {
    return gate().closing || QCoreApplication::closingDown();
}

} // namespace ExitGate
