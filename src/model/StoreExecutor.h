#pragma once

// The serial executor of one store actor: a thread of its own, named after
// the actor, that takes queued jobs first come first served. Jobs that can
// be grouped and queue behind each other are handed over together.

#include "model/StoreActor.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class StoreExecutor {
public:
    StoreExecutor(StoreActor* actor, QString name);
    // Runs what is queued, then ends the thread.
    ~StoreExecutor();

    void submit(StoreActor::Job* job);
    // Returns once nothing is queued or running.
    void waitForIdle();

private:
    void loop();

    // The most jobs committed in one transaction.
    static constexpr size_t maxGroup = 256;

    StoreActor* m_actor;
    QString m_name;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<StoreActor::Job*> m_queue;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};
