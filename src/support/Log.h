#pragma once

// The application-wide log facility.
//
// Records go to Qt logging categories named "io.quintell.zorvan.<Category>",
// so QT_LOGGING_RULES can turn levels on and off ("io.quintell.zorvan.*.debug=true").
// Debug is off by default, notice and error are on. Records are written to
// standard error as one line each.
//
// Call sites use the macros at the end of this header, which pass the file
// identifier ("Zorvan/<file name>") and, for traces, the calling type and
// function taken from the compiler.

#include <QString>
#include <QStringView>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include <QCoro/QCoroTask>

class QLoggingCategory;

namespace Log {

enum class Level { Debug, Notice, Error };

// One written record, as handed to the sink.
struct Record {
    Level level;
    QString subsystem;
    QString category;
    QString text; // the formatted record: "[label] message" and so on
};

// The process-wide subsystem: the application's identifier.
const QString& logSubsystem();

// Rule A: the category a file identifier stands for.
QString logCategory(QStringView fileID);

// Rule D: the trace prefix of a calling type's display name ("" or "Name.").
QString traceTypePrefix(QStringView typeName);

// Rule E: "main", the current thread's name, or "bg". Only a name given
// through setThreadName (or a QThread's objectName) counts: the kernel name
// of a thread is inherited from whichever thread created it.
QString currentThreadLabel();
// Names the current thread for log records (and for the kernel, cut to 15 bytes).
void setThreadName(const QString& name);

// The level gate of a category (creating its logger on first use).
bool isEnabled(Level level, const QString& category);

// Number of loggers created so far (one per category).
int loggerCountForTesting();

// Replaces where records go (standard error by default). Pass an empty
// function to restore the default. For tests.
void setSinkForTesting(std::function<void(const Record&)> sink);

namespace detail {
const QLoggingCategory& logger(const QString& category);
bool enabled(const QLoggingCategory& logger, Level level);
void write(const QLoggingCategory& logger, Level level, const QString& category, const QString& text);
QString locationText(QStringView fileID, long long line);
QString resolveCategory(const std::optional<QString>& category, QStringView fileID);
// Error texts may quote URLs; their user-info and query never reach a log.
QString redact(const QString& text);

template <typename M> QString produce(M&& message) {
    if constexpr (std::is_invocable_v<M>)
        return QString(std::forward<M>(message)());
    else
        return QString(std::forward<M>(message));
}
} // namespace detail

// Trace record: "[label] → Type.function details". `typeName` may be empty
// (free functions). `details` is appended after one blank when not empty.
void trace(QStringView typeName, const std::optional<QString>& category, QStringView fileID,
           QStringView function, const QString& details = {});

// Trace taking the compiler's pretty function text ("R Type::name(args)"),
// split into type and function only when the record is written.
void traceFromSignature(const char* prettyFunction, bool member, QStringView fileID,
                        const QString& details = {});

// Splits a pretty function text into the calling type and "name(args)".
std::pair<QString, QString> splitSignature(QStringView prettyFunction);

// Plain records. The message may be a string or a callable producing one;
// a callable is only called when the level is enabled.
template <typename M>
void logNotice(M&& message, const std::optional<QString>& category, QStringView fileID) {
    const QString cat = detail::resolveCategory(category, fileID);
    const QLoggingCategory& lg = detail::logger(cat);
    if (!detail::enabled(lg, Level::Notice))
        return;
    detail::write(lg, Level::Notice, cat,
                  QLatin1Char('[') + currentThreadLabel() + QLatin1String("] ") +
                      detail::produce(std::forward<M>(message)));
}

template <typename M> void logDebug(M&& message, const std::optional<QString>& category, QStringView fileID) {
    const QString cat = detail::resolveCategory(category, fileID);
    const QLoggingCategory& lg = detail::logger(cat);
    if (!detail::enabled(lg, Level::Debug))
        return;
    detail::write(lg, Level::Debug, cat,
                  QLatin1Char('[') + currentThreadLabel() + QLatin1String("] ") +
                      detail::produce(std::forward<M>(message)));
}

// Error record: "[label] message (File.cpp:line)". The location always names
// the calling file, whatever category is given.
template <typename M>
void logError(M&& message, const std::optional<QString>& category, QStringView fileID, long long line) {
    const QString fileName = logCategory(fileID);
    const QString cat = category ? *category : fileName;
    const QLoggingCategory& lg = detail::logger(cat);
    if (!detail::enabled(lg, Level::Error))
        return;
    detail::write(lg, Level::Error, cat,
                  QLatin1Char('[') + currentThreadLabel() + QLatin1String("] ") +
                      detail::redact(detail::produce(std::forward<M>(message))) + QLatin1Char(' ') +
                      detail::locationText(fileID, line));
}

// Milliseconds since an arbitrary start on a clock that keeps counting while
// the process waits or the machine sleeps.
double continuousClockMs();

// The debug message of a timed interval: "<name> took 12.3 ms elapsed, waiting included".
QString measureText(QStringView name, double milliseconds);

// Times one asynchronous operation and writes a debug record with its
// duration, waiting included. When the operation throws, the record is still
// written and the error is passed on.
template <typename Op>
auto measure(QString name, std::optional<QString> category, QString fileID, Op operation)
    -> std::invoke_result_t<Op> {
    const QString cat = detail::resolveCategory(category, fileID);
    const double start = continuousClockMs();
    std::exception_ptr failure;
    using Task = std::invoke_result_t<Op>;
    using T = typename Task::value_type;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await operation();
        } catch (...) {
            failure = std::current_exception();
        }
        logDebug(measureText(name, continuousClockMs() - start), cat, fileID);
        if (failure)
            std::rethrow_exception(failure);
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await operation());
        } catch (...) {
            failure = std::current_exception();
        }
        logDebug(measureText(name, continuousClockMs() - start), cat, fileID);
        if (failure)
            std::rethrow_exception(failure);
        co_return std::move(*value);
    }
}

} // namespace Log

#define ZORVAN_FILE_ID (QStringLiteral("Zorvan/" __FILE_NAME__))

// Entry trace of a member function: the type and function come from the compiler.
#define Z_TRACE() ::Log::traceFromSignature(__PRETTY_FUNCTION__, true, ZORVAN_FILE_ID)
#define Z_TRACE_D(details) ::Log::traceFromSignature(__PRETTY_FUNCTION__, true, ZORVAN_FILE_ID, (details))
// Entry trace of a free function (no calling type).
#define Z_TRACE_FREE() ::Log::traceFromSignature(__PRETTY_FUNCTION__, false, ZORVAN_FILE_ID)

#define Z_LOG_NOTICE(msg) ::Log::logNotice([&] { return (msg); }, std::nullopt, ZORVAN_FILE_ID)
#define Z_LOG_NOTICE_CAT(cat, msg) ::Log::logNotice([&] { return (msg); }, QString(cat), ZORVAN_FILE_ID)
#define Z_LOG_DEBUG(msg) ::Log::logDebug([&] { return (msg); }, std::nullopt, ZORVAN_FILE_ID)
#define Z_LOG_DEBUG_CAT(cat, msg) ::Log::logDebug([&] { return (msg); }, QString(cat), ZORVAN_FILE_ID)
#define Z_LOG_ERROR(msg) ::Log::logError([&] { return (msg); }, std::nullopt, ZORVAN_FILE_ID, __LINE__)
#define Z_LOG_ERROR_CAT(cat, msg)                                                                            \
    ::Log::logError([&] { return (msg); }, QString(cat), ZORVAN_FILE_ID, __LINE__)
