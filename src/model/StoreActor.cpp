#include "model/StoreActor.h"

#include "model/StoreExecutor.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {

// Resumes awaiting coroutines on the thread they awaited on: a posted event
// costs far less than a queued call through a future watcher.
class ResumeEvent final : public QEvent {
public:
    static QEvent::Type type() {
        static const int registered = QEvent::registerEventType();
        return QEvent::Type(registered);
    }
    explicit ResumeEvent(std::coroutine_handle<> waiter) : QEvent(type()), waiter(waiter) {}
    std::coroutine_handle<> waiter;
};

class Resumer final : public QObject {
public:
    bool event(QEvent* event) override {
        if (event->type() != ResumeEvent::type())
            return QObject::event(event);
        static_cast<ResumeEvent*>(event)->waiter.resume();
        return true;
    }

    // The resumer of the current thread, made on first use; it goes with the thread.
    static QObject* current() {
        thread_local QObject* resumer = nullptr;
        if (!resumer) {
            resumer = new Resumer;
            QCoreApplication* app = QCoreApplication::instance();
            if (QThread* thread = QThread::currentThread(); thread && (!app || thread != app->thread()))
                QObject::connect(thread, &QThread::finished, resumer, &QObject::deleteLater);
        }
        return resumer;
    }
};

// After this many loaded objects an actor starts again from what is saved,
// so a long-lived actor does not keep a whole transcript in memory.
constexpr size_t loadedLimit = 512;

} // namespace

void StoreActor::Job::finish(std::exception_ptr error) {
    if (error)
        setError(error);
    QCoreApplication::postEvent(m_resumer, new ResumeEvent(m_waiter));
}

void StoreActor::Submission::await_suspend(std::coroutine_handle<> waiter) {
    job->m_waiter = waiter;
    job->m_resumer = Resumer::current();
    actor->m_executor->submit(job);
}

StoreActor::StoreActor(std::shared_ptr<Persistence> persistence, const QString& name)
    : m_persistence(std::move(persistence)), m_context(m_persistence->makeContext()),
      m_executor(std::make_unique<StoreExecutor>(this, name)) {
    Z_TRACE();
}

StoreActor::~StoreActor() {
    drain();
    m_executor.reset();
}

void StoreActor::drain() {
    if (m_executor)
        m_executor->waitForIdle();
}

void StoreActor::forgetWhenStale() {
    // data_version moves when another connection commits; our own commits leave it.
    const qint64 version = m_context->dataVersion();
    if (version != m_dataVersion || m_context->loadedCount() > loadedLimit)
        m_context->reset();
    m_dataVersion = version;
}

void StoreActor::runAlone(Job* job) {
    try {
        if (job->access == Access::write)
            m_context->write([&] { job->run(*m_context); });
        else
            job->run(*m_context);
    } catch (...) {
        job->finish(std::current_exception());
        return;
    }
    job->finish(nullptr);
}

void StoreActor::runJobs(std::vector<Job*>& jobs) {
    try {
        forgetWhenStale();
    } catch (...) {
        m_context->reset();
        m_dataVersion = -1;
    }
    if (jobs.size() == 1) {
        runAlone(jobs.front());
        return;
    }
    try {
        m_context->write([&] {
            for (Job* job : jobs)
                job->run(*m_context);
        });
    } catch (...) {
        // Rolled back: each runs again in a transaction of its own, so only
        // the callers whose work cannot be stored learn of a failure.
        for (Job* job : jobs)
            runAlone(job);
        return;
    }
    for (Job* job : jobs)
        job->finish(nullptr);
}
