#pragma once

// The base of the store actors: a serial executor (one thread of its own,
// named after the actor, first come first served) and a ModelContext of the
// actor's own.
//
// Every operation of a store actor runs on that executor as one write
// transaction and is saved before it returns; a failure leaves the store as
// it was. Stored objects never leave the actor: callers pass and get
// persistent identifiers and plain values. Instances over one Persistence are
// independent and share only what has been saved.
//
// The context keeps what it has loaded between operations (the conversation
// an append goes to, say); when another connection has committed since the
// last operation, it starts again from what is saved. Operations marked
// groupable that queue while another runs are committed together, in one
// transaction: each caller still resumes only once its own work is stored.
// When the group cannot be stored (the work of one throws, or the commit
// fails), it is rolled back and each runs again in a transaction of its own,
// so exactly the callers whose work fails learn of a failure.
//
// The caller resumes on its own thread (which needs a Qt event loop).
//
// Name the work lambda before awaiting it (auto work = [=](ModelContext&) {…};
// co_await perform(std::move(work))): g++ 12 frees the captures of a lambda
// temporary written inside a co_await expression too early.

#include "model/ModelContext.h"
#include "model/Persistence.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class StoreExecutor;

class StoreActor {
public:
    StoreActor(std::shared_ptr<Persistence> persistence, const QString& name);
    virtual ~StoreActor();
    StoreActor(const StoreActor&) = delete;
    StoreActor& operator=(const StoreActor&) = delete;

    enum class Access { write, read };

    // One queued operation, as the executor sees it.
    class Job {
    public:
        virtual ~Job() = default;
        Access access = Access::write;
        bool groupable = false;
        // Runs the work; may throw.
        virtual void run(ModelContext& context) = 0;
        // The outcome is known; resumes the caller. The job may be gone after.
        void finish(std::exception_ptr error);

    protected:
        virtual void setError(std::exception_ptr error) = 0;
        friend class StoreActor;
        std::coroutine_handle<> m_waiter;
        QObject* m_resumer = nullptr;
    };

protected:
    // Runs `work(context)` on the executor, inside one write transaction
    // (Access::read: without one) that is saved when it returns normally.
    template <typename F>
    auto perform(F work, Access access = Access::write, bool groupable = false)
        -> QCoro::Task<std::invoke_result_t<F, ModelContext&>> {
        using R = std::invoke_result_t<F, ModelContext&>;
        using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
        struct Work final : Job {
            F work;
            std::optional<Value> value;
            std::exception_ptr error;
            explicit Work(F&& w) : work(std::move(w)) {}
            void run(ModelContext& context) override {
                if constexpr (std::is_void_v<R>) {
                    work(context);
                    value.emplace(true);
                } else {
                    value.emplace(work(context));
                }
            }
            void setError(std::exception_ptr e) override {
                value.reset();
                error = e;
            }
        };
        Work job(std::move(work));
        job.access = access;
        job.groupable = groupable && access == Access::write;
        Submission submission{this, &job};
        co_await submission;
        if (job.error)
            std::rethrow_exception(job.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*job.value);
    }

    // Waits for queued work; a subclass with state of its own calls it first
    // thing in its destructor.
    void drain();

    std::shared_ptr<Persistence> m_persistence;

private:
    friend class StoreExecutor;
    struct Submission {
        StoreActor* actor;
        Job* job;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter);
        void await_resume() const noexcept {}
    };
    // On the executor: one job, or a group of them in one transaction.
    void runJobs(std::vector<Job*>& jobs);
    void runAlone(Job* job);
    void forgetWhenStale();

    std::unique_ptr<ModelContext> m_context;
    std::unique_ptr<StoreExecutor> m_executor;
    qint64 m_dataVersion = -1;
};
