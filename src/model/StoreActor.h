#pragma once

// The base of the store actors: a serial executor (one worker thread,
// first come first served) and a ModelContext of the actor's own.
//
// Every operation of a store actor runs on that executor as one write
// transaction and is saved before it returns; a failure leaves the store as
// it was. Stored objects never leave the actor: callers pass and get
// persistent identifiers and plain values. Instances over one Persistence are
// independent and share only what has been saved.
//
// Name the work lambda before awaiting it (auto work = [=](ModelContext&) {…};
// co_await perform(std::move(work))): g++ 12 frees the captures of a lambda
// temporary written inside a co_await expression too early.

#include "model/ModelContext.h"
#include "model/Persistence.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

class StoreActor {
public:
    explicit StoreActor(std::shared_ptr<Persistence> persistence);
    virtual ~StoreActor();
    StoreActor(const StoreActor&) = delete;
    StoreActor& operator=(const StoreActor&) = delete;

protected:
    enum class Access { write, read };

    // Runs `work(context)` on the executor, inside one write transaction
    // (Access::read: without one) that is saved when it returns normally.
    // Work starts from what is saved: objects loaded by earlier operations
    // are forgotten first.
    template <typename F>
    auto perform(F work, Access access = Access::write)
        -> QCoro::Task<std::invoke_result_t<F, ModelContext&>> {
        using R = std::invoke_result_t<F, ModelContext&>;
        using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
        struct Outcome {
            std::optional<Value> value;
            std::exception_ptr error;
        };
        ModelContext* context = m_context.get();
        QFuture<Outcome> future =
            QtConcurrent::run(m_executor.get(), [context, access, work = std::move(work)]() mutable {
                Outcome outcome;
                try {
                    context->reset();
                    auto body = [&] {
                        if constexpr (std::is_void_v<R>) {
                            work(*context);
                            return true;
                        } else {
                            return work(*context);
                        }
                    };
                    outcome.value.emplace(access == Access::write ? context->write(body) : body());
                } catch (...) {
                    outcome.error = std::current_exception();
                }
                return outcome;
            });
        Outcome outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<R>)
            co_return std::move(*outcome.value);
    }

    // Waits for queued work; a subclass with state of its own calls it first
    // thing in its destructor.
    void drain();

    std::shared_ptr<Persistence> m_persistence;

private:
    std::unique_ptr<ModelContext> m_context;
    std::unique_ptr<QThreadPool> m_executor;
};
