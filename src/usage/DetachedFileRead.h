#pragma once

// Reads of a file the user's setup names (a CLI's sign-in under its home
// folder), which can block for good: a FIFO, a stalled network or FUSE
// mount. Each runs on a thread of its own that nothing joins, so quitting
// never waits on it; the thread ends when the read returns, or with the
// process. One read of a file runs at a time: a second asked while one
// runs shares its answer.
//
//     auto reading = DetachedFileRead::read(home + "/auth.json", 1 << 20);
//     const std::optional<QByteArray> bytes = co_await std::move(reading);

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace DetachedFileRead {

// Thrown by read() when the read has not ended within its patience; the read
// goes on, and a later read of the file joins it.
struct TakingLong : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The file's bytes; none when it cannot be opened or holds more than
// `maximumBytes`. Resumes on the calling thread's event loop. With a
// patience, throws TakingLong once that has passed without an answer.
QCoro::Task<std::optional<QByteArray>> read(QString path, qint64 maximumBytes,
                                            std::optional<std::chrono::milliseconds> patience = std::nullopt);

// The same read on the calling thread, which it may block for good: for
// callers that are themselves off every thread the app waits for (tests).
std::optional<QByteArray> readHere(const QString& path, qint64 maximumBytes);

// A read of `path` is running.
bool isReading(const QString& path);

} // namespace DetachedFileRead
