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

// A copy of a list, taken under a lock, read while it is held. An element
// of a temporary copy comes out as a value of its own, so a reference bound
// to it lives as long as the reference (`const T& first =
// capture.records()[0];` cannot dangle); a loop over the copy a function
// returns holds the copy.
template <typename T> class Snapshot {
public:
    explicit Snapshot(std::vector<T> items) : m_items(std::move(items)) {}
    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const T& operator[](size_t i) const& { return m_items.at(i); }
    T operator[](size_t i) const&& { return m_items.at(i); }
    auto begin() const& { return m_items.cbegin(); }
    auto end() const& { return m_items.cend(); }
    void begin() const&& = delete;
    void end() const&& = delete;

private:
    std::vector<T> m_items;
};

// Collects the records written while it lives, with debug turned on for
// every Zorvan category.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    Snapshot<Log::Record> records() const;
    QStringList texts() const;
    bool contains(const QString& fragment) const;
    // A record of `category` whose text holds `fragment`.
    bool contains(const QString& category, const QString& fragment) const;

private:
    mutable std::mutex m_lock;
    std::vector<Log::Record> m_records;
};

// A file of tests/data/<relative>.
QString testData(const QString& relative);

// Writes an executable script (for stand-in CLIs).
QString writeScript(const QString& path, const QString& body);

// A keyring fault, which a test shows in a child process of its own (the
// bus connection is process-wide once made, and a lock cannot be undone).
enum class ChildKeyring {
    noSecretService, // the session bus is an address nobody listens on
    ownKeyring,      // a D-Bus session, unlocked keyring and scratch HOME of its own
};
struct ChildRun {
    bool passed = false;
    QString output; // standard output and error
};
// Runs the test that is running now again, alone, in a child process of
// this program with `marker` set in its environment (by which the test
// knows it is the child).
ChildRun rerunCurrentTest(const char* marker, ChildKeyring keyring);

// Runs the test now running again in both children, without a Secret
// Service (with `noServiceMarker` set) and with a keyring of its own (with
// `ownKeyringMarker`), and expects each to pass and to print `proof`.
void expectPassesInKeyringChildren(const char* noServiceMarker, const char* ownKeyringMarker,
                                   const QString& proof);

// Locks the login collection of the session's keyring, as the Secret
// Service's own Lock does; false when the service refused.
bool lockKeyring();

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

// A value of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 where it
// cannot be read.
long residentKiB(const char* key);
// Starts the highest resident size ("VmHWM") again from what is resident now.
void resetPeakResident();

// `target` (absolute, existing or not) written in git's `~name/` form, as
// git and the shells expand it through the password database: the home of
// a user the system knows (this process's own first) followed by the way
// from there to `target`. Empty where no user's home can be searched.
QString viaUsersHome(const QString& target);

} // namespace TestSupport
