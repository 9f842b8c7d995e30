#pragma once

// Runs blocking work (a keyring call, a file that may sit on a hung mount)
// on Qt's thread pool and resumes the awaiting coroutine on its own thread,
// from the event loop, with the work's value, or its error rethrown there.
// The work must copy what it reads: the caller may be gone when it ends.
//
//   auto reading = Awaiters::offThread([host, user] { return Keychain::githubToken(host, user); });
//   const std::optional<QString> token = co_await std::move(reading);
//
// Work that may never end (a stat on a mount that stopped answering) runs
// with a time limit on threads nothing waits for, even at quit:
//
//   auto judging = Awaiters::offThreadWithin<Judgement>([folder] { return judge(folder); }, 120s);
//   const std::optional<Judgement> judged = co_await std::move(judging); // none: not within 120 s

#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace Awaiters {

// Threads that neither quitting nor anything else waits for (Qt's own pool
// is waited for as the application goes): a thread held in the kernel by a
// mount that does not answer is left to it, and the process still exits.
inline QThreadPool& unjoinedThreads() {
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool; // never destroyed: that would wait for its threads
        threads->setMaxThreadCount(64);
        return threads;
    }();
    return *pool;
}

// `work`'s value, computed on `pool` (unjoinedThreads() by default); none
// when it has not finished within `limit` (it runs on, and its value is
// dropped). Resumes on the calling thread's event loop.
template <typename T>
QCoro::Task<std::optional<T>> offThreadWithin(std::function<T()> work, std::chrono::milliseconds limit,
                                              QThreadPool* pool = nullptr) {
    using namespace std::chrono_literals;
    QFuture<T> future = QtConcurrent::run(pool ? pool : &unjoinedThreads(), std::move(work));
    if (!future.isFinished()) {
        // The watcher's signal comes through this thread's event loop, so
        // it is not missed between here and the wait.
        QFutureWatcher<T> watcher;
        watcher.setFuture(future);
        auto finished = qCoro(&watcher, &QFutureWatcher<T>::finished, std::max(limit, 1ms));
        co_await std::move(finished);
        if (!future.isFinished())
            co_return std::nullopt;
    }
    co_return future.result();
}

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
