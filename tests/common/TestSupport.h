#pragma once

// Small helpers shared by the tests.

#include "support/Log.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace TestSupport {

// Collects the records written while it lives, with debug turned on for
// every Zorvan category.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<Log::Record> records() const;
    QStringList texts() const;
    bool contains(const QString& fragment) const;

private:
    mutable std::mutex m_lock;
    std::vector<Log::Record> m_records;
};

// A file of tests/data/<relative>.
QString testData(const QString& relative);

// Writes an executable script (for stand-in CLIs).
QString writeScript(const QString& path, const QString& body);

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::optional<T>& value, std::exception_ptr& error, bool& done,
                    QEventLoop& loop) {
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<> driveVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done, QEventLoop& loop) {
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a task to its end in a nested event loop and returns its value or
// rethrows its error. (QCoro::waitFor never returns when the task throws.)
template <typename T> T await(QCoro::Task<T> task) {
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    detail::drive(std::move(task), value, error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

inline void await(QCoro::Task<> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    detail::driveVoid(std::move(task), error, done, loop);
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
}

} // namespace TestSupport
