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

#include <optional>

namespace DetachedFileRead {

// The file's bytes; none when it cannot be opened or holds more than
// `maximumBytes`. Resumes on the calling thread's event loop.
QCoro::Task<std::optional<QByteArray>> read(QString path, qint64 maximumBytes);

// A read of `path` is running.
bool isReading(const QString& path);

} // namespace DetachedFileRead
