#pragma once

// Runs blocking work (a keyring call, a file that may sit on a hung mount)
// on Qt's thread pool and resumes the awaiting coroutine on its own thread,
// from the event loop, with the work's value, or its error rethrown there.
// The work must copy what it reads: the caller may be gone when it ends.
//
//   auto reading = Awaiters::offThread([host, user] { return Keychain::githubToken(host, user); });
//   const std::optional<QString> token = co_await std::move(reading);

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace Awaiters {

template <typename F> QCoro::Task<std::invoke_result_t<F>> offThread(F work) {
    using T = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<T>) {
        QFuture<std::exception_ptr> future = QtConcurrent::run([work]() -> std::exception_ptr {
            try {
                work();
                return {};
            } catch (...) {
                return std::current_exception();
            }
        });
        const std::exception_ptr error = co_await future;
        if (error)
            std::rethrow_exception(error);
    } else {
        using Result = std::pair<std::optional<T>, std::exception_ptr>;
        QFuture<Result> future = QtConcurrent::run([work]() -> Result {
            try {
                return {work(), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        });
        Result result = co_await future;
        if (result.second)
            std::rethrow_exception(result.second);
        co_return std::move(*result.first);
    }
}

} // namespace Awaiters
