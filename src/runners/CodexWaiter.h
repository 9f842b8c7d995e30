#pragma once

// A one-shot suspension of the Codex runner: one coroutine awaits it and is
// resumed exactly once, with a value or with an error. Whoever holds a copy
// may settle it; later settlements are ignored. The awaiting coroutine is
// resumed from the event loop, never inside the caller of resolve/fail (which
// is usually a pipe's signal).

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

template <typename T> class CodexWaiter {
public:
    bool isSettled() const { return m_state->settled; }

    void resolve(T value) {
        if (m_state->settled)
            return;
        m_state->value.emplace(std::move(value));
        settle();
    }

    void fail(std::exception_ptr error) {
        if (m_state->settled)
            return;
        m_state->error = std::move(error);
        settle();
    }

    template <typename E> void fail(E error) { fail(std::make_exception_ptr(std::move(error))); }

    struct Awaiter {
        std::shared_ptr<typename CodexWaiter::State> state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> handle) { state->waiting = handle; }
        T await_resume() {
            if (state->error)
                std::rethrow_exception(state->error);
            return std::move(*state->value);
        }
    };

    Awaiter operator co_await() const { return Awaiter{m_state}; }

private:
    struct State {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiting;
    };

    void settle() {
        m_state->settled = true;
        if (auto handle = std::exchange(m_state->waiting, {}))
            QTimer::singleShot(0, QCoreApplication::instance(), [handle] { handle.resume(); });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};
