#pragma once

// Awaiters that resume a coroutine once, from the event loop.
//
// A coroutine resumed inside a signal (a pipe's readyRead, a process's
// finished) may destroy the signal's sender under Qt's feet, so every
// resumption here goes through the event loop of the settling thread.
//
//   Awaiters::OneShot<Reply> reply;               // hand copies to whoever answers
//   pending.insert(id, reply);
//   Reply answer = co_await reply;                // value, or the error rethrown
//   ...
//   pending.take(id).resolve(std::move(answer));  // or .fail(error)
//
// Rules for coroutines with g++ 12 and QCoro 0.8, learnt the hard way:
// - Name every awaitable before awaiting it. A temporary built inside a
//   co_await expression from a braced list or a capturing lambda is destroyed
//   too early or twice ("co_await perform([&] {...})" frees the captures
//   before the lambda runs): write `auto task = perform(...); co_await
//   std::move(task);`.
// - `co_return local;` moves the local, as a plain return would; do not use a
//   local after handing it to co_return.
// - Guard `this` with a QPointer across every co_await: the object may be gone
//   when the coroutine resumes.
// - QCoro::waitFor never returns when the awaited task throws; tests run tasks
//   with TestSupport::await instead.

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Awaiters {

// Resumes the awaiting coroutine on the event loop's next turn, e.g. to leave
// a QProcess's signal before destroying that process.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// A pause that ends after `delay` or when `owner` goes, whichever comes
// first (at once when the owner is already gone). A loop that pauses this way
// ends with its owner instead of waiting for a timer that fires a pass later,
// or never in a process that has stopped turning events; the loop checks its
// owner after the pause, as after every suspension. Name it before awaiting
// it (`const Awaiters::OwnedPause pause{self, delay}; co_await pause;`).
struct OwnedPause {
    QPointer<QObject> owner;
    std::chrono::milliseconds delay;
    bool await_ready() const noexcept { return !owner; }
    void await_suspend(std::coroutine_handle<> loop) const {
        auto* timer = new QTimer(owner.data());
        timer->setSingleShot(true);
        // The owner's end deletes the timer. A plain QObject's pointers read
        // null by then and the loop ends at once; a widget deletes its children
        // while its pointers still name it, half destroyed, so its loop resumes
        // on the event loop's next turn, when they read null.
        const QMetaObject::Connection gone =
            QObject::connect(timer, &QObject::destroyed, [loop, owner = owner] {
                if (!owner)
                    loop.resume();
                else
                    QTimer::singleShot(0, [loop] { loop.resume(); });
            });
        // Resumed from the event loop, never inside the timer's signal.
        QObject::connect(timer, &QTimer::timeout, timer, [timer, gone, loop] {
            QObject::disconnect(gone);
            timer->deleteLater();
            QTimer::singleShot(0, [loop] { loop.resume(); });
        });
        timer->start(delay);
    }
    void await_resume() const noexcept {}
};

// A value (or an error) delivered once to one awaiting coroutine. Copies share
// one state, so a copy may be handed to a signal's handler or kept in a table
// of pending requests. The first resolve or fail settles it, later ones are
// ignored. Awaiting a settled OneShot continues at once; otherwise the waiter
// resumes from the event loop after the settlement, never inside the caller of
// resolve/fail. A OneShot nobody settles leaves its waiter suspended: whoever
// owns the pending copies fails them when it goes away.
template <typename T = void> class OneShot {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    // Declared before Awaiter, which names it (Clang requires that).
    struct State {
        bool settled = false;
        std::optional<Stored> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
    };

public:
    bool isSettled() const { return m_state->settled; }

    template <typename U = T>
    requires std::is_void_v<U>
    void resolve() const { settle(std::monostate{}, nullptr); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void resolve(std::type_identity_t<U> value) const {
        settle(std::move(value), nullptr);
    }

    void fail(std::exception_ptr error) const { settle(std::nullopt, std::move(error)); }
    template <typename E>
    requires(!std::is_same_v<std::decay_t<E>, std::exception_ptr>) void fail(E error) const {
        fail(std::make_exception_ptr(std::move(error)));
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> handle) const noexcept { state->waiting = handle; }
        T await_resume() const {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return std::move(*state->value);
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    void settle(std::optional<Stored> value, std::exception_ptr error) const {
        if (m_state->settled)
            return;
        m_state->settled = true;
        m_state->value = std::move(value);
        m_state->error = std::move(error);
        if (auto handle = std::exchange(m_state->waiting, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace Awaiters
