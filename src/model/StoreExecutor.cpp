/*
 * Hands queued jobs to the actor's runJobs() on one thread. m_lock guards the queue and both flags
 * but is not held while jobs run, so callers can go on submitting.
 */
#include "model/StoreExecutor.h"

#include "support/Log.h"

StoreExecutor::StoreExecutor(StoreActor* actor, QString name) : m_actor(actor), m_name(std::move(name)) {
    m_thread = std::thread([this] { loop(); });
}

StoreExecutor::~StoreExecutor() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StoreExecutor::submit(StoreActor::Job* job) {
    {
        std::lock_guard guard(m_lock);
        m_queue.push_back(job);
    }
    m_wake.notify_one();
}

void StoreExecutor::waitForIdle() {
    std::unique_lock guard(m_lock);
    m_idle.wait(guard, [this] { return m_queue.empty() && !m_running; });
}

void StoreExecutor::loop() {
    Log::setThreadName(m_name);
    std::vector<StoreActor::Job*> jobs;
    for (;;) {
        {
            std::unique_lock guard(m_lock);
            m_running = false;
            if (m_queue.empty())
                m_idle.notify_all();
            m_wake.wait(guard, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping ends the loop only once the queue is empty, so jobs already submitted still
            // run.
            if (m_queue.empty())
                return;
            jobs.clear();
            jobs.push_back(m_queue.front());
            m_queue.pop_front();
            // Only neighbours are grouped, which keeps the order: two groupable jobs, a plain one
            // and a groupable one run as three batches.
            while (jobs.front()->groupable && !m_queue.empty() && m_queue.front()->groupable &&
                   jobs.size() < maxGroup) {
                jobs.push_back(m_queue.front());
                m_queue.pop_front();
            }
            // Set under the same lock as the pops, so waitForIdle() cannot mistake an emptied
            // queue for idleness.
            m_running = true;
        }
        m_actor->runJobs(jobs);
    }
}
