/*
 * Pins down the logging layer from its pure text helpers up to the records it emits. The first
 * tests feed file identifiers and function signatures straight to the helpers, with no log output
 * involved. Later ones log through functions, macros or a measured coroutine while a LogCapture is
 * alive, then read back text, category and level in emission order. Since categories and error
 * suffixes come from file names, the expected strings depend on this source being called
 * LogTests.cpp.
 */
#include "TestSupport.h"
#include "support/Log.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <QThreadPool>
#include <atomic>
#include <stdexcept>

#include <thread>

using TestSupport::LogCapture;

namespace {
// Exists so that the trace macros expand inside member functions. The enclosing anonymous
// namespace must not show up in the traced name, which is expected to begin with plain
// "GitStore.".
struct GitStore {
    void workingTreeStat() { Z_TRACE(); }
    void withDetails(const QString& key) { Z_TRACE_D(key); }
};
// A template, so its signature carries template arguments. The trace still has to read
// "UserDefault.init()", without them.
template <typename T> struct UserDefault {
    void init() { Z_TRACE_D(QStringLiteral("lastSelection")); }
};
// Has no enclosing type, so its trace is expected to have no prefix before the function name.
void freeFunction() {
    Z_TRACE_FREE();
}
} // namespace

TEST(LogCategory, DerivesFromFileIdentifier) {
    // The last non-empty path component decides, so "a//b/" gives "b", and a ".cpp" ending is
    // dropped while ".txt" and ".h" stay. With no component left, as for an empty string or "///",
    // the category falls back to "app".
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Zorvan/GitStore.cpp"), QStringLiteral("GitStore")},
        {QStringLiteral("GitStore.cpp"), QStringLiteral("GitStore")},
        {QString(), QStringLiteral("app")},
        {QStringLiteral("///"), QStringLiteral("app")},
        {QStringLiteral("a//b/"), QStringLiteral("b")},
        {QStringLiteral("Zorvan/Notes.txt"), QStringLiteral("Notes.txt")},
        {QStringLiteral("Zorvan/Header.h"), QStringLiteral("Header.h")},
    };
    for (const auto& [fileID, category] : cases)
        EXPECT_EQ(Log::logCategory(fileID), category) << fileID.toStdString();
}

TEST(LogTrace, TypePrefixRules) {
    EXPECT_EQ(Log::traceTypePrefix(u"UserDefault<QString>"), QStringLiteral("UserDefault."));
    EXPECT_EQ(Log::traceTypePrefix(u"GitStore"), QStringLiteral("GitStore."));
    // These type names give an empty prefix, with or without template arguments, and so does an
    // empty name. A trace from such a type then shows the bare function.
    for (auto skipped : {u"ModifiedContent<A, B>", u"TupleView", u"AnyView", u"Group", u"ForEach<X>",
                         u"Optional<Int>", u"_Private", u""})
        EXPECT_EQ(Log::traceTypePrefix(skipped), QString()) << QString::fromUtf16(skipped).toStdString();
}

TEST(LogTrace, SplitsCompilerSignatures) {
    // The return type has its own "::" and angle brackets, so cutting at the first "::" would pick
    // the wrong type. Namespace, return type and trailing const go; the parameter list stays.
    auto [type, fn] =
        Log::splitSignature(u"QCoro::Task<int> ns::GitStore::refresh(const QString&, int) const");
    EXPECT_EQ(type, QStringLiteral("GitStore"));
    EXPECT_EQ(fn, QStringLiteral("refresh(const QString&, int)"));
    // GCC's spelling, with {anonymous} and a "[with T = int]" tail. The type keeps its "<T>" here,
    // because dropping template arguments is the job of traceTypePrefix.
    auto [t2, f2] = Log::splitSignature(u"void {anonymous}::UserDefault<T>::init() [with T = int]");
    EXPECT_EQ(t2, QStringLiteral("UserDefault<T>"));
    EXPECT_EQ(f2, QStringLiteral("init()"));
    auto [t3, f3] = Log::splitSignature(u"void freeFunction()");
    EXPECT_EQ(t3, QString());
    EXPECT_EQ(f3, QStringLiteral("freeFunction()"));
}

TEST(LogTrace, FormatOnMainThread) {
    LogCapture capture;
    GitStore().workingTreeStat();
    GitStore().withDetails(QStringLiteral("lastSelection"));
    UserDefault<int>().init();
    freeFunction();
    const QStringList texts = capture.texts();
    // An assertion rather than an expectation, as the lines below index into the list and would
    // run past its end if a trace were absent.
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0], QStringLiteral("[main] \u2192 GitStore.workingTreeStat()"));
    // The parentheses hold the parameter types from the signature, not values; the detail passed
    // to the macro follows after a space.
    EXPECT_EQ(texts[1], QStringLiteral("[main] \u2192 GitStore.withDetails(const QString&) lastSelection"));
    EXPECT_EQ(texts[2], QStringLiteral("[main] \u2192 UserDefault.init() lastSelection"));
    EXPECT_EQ(texts[3], QStringLiteral("[main] \u2192 freeFunction()"));
    EXPECT_EQ(capture.records()[0].category, QStringLiteral("LogTests"));
    EXPECT_EQ(capture.records()[0].subsystem, QStringLiteral("io.quintell.zorvan"));
}

// Collects a label from each kind of thread into locals captured by reference. Every thread is
// joined or waited for before its string is compared, which keeps those reads free of races and
// the locals alive long enough.
TEST(LogThreadLabel, MainNamedAndUnnamed) {
    EXPECT_EQ(Log::currentThreadLabel(), QStringLiteral("main"));
    QString named, inherited, unnamed, qtUnnamed, pooled;
    std::thread([&] {
        Log::setThreadName(QStringLiteral("worker"));
        named = Log::currentThreadLabel();
        // A thread started here inherits the kernel name "worker" but was given none.
        std::thread([&] { inherited = Log::currentThreadLabel(); }).join();
    }).join();
    std::thread([&] {
        // Sets the kernel's thread name directly, bypassing Log::setThreadName. The label must
        // stay "bg", so it can't be taken from the kernel name alone.
        pthread_setname_np(pthread_self(), "inherited");
        unnamed = Log::currentThreadLabel();
    }).join();
    QThread* thread = QThread::create([&] { qtUnnamed = Log::currentThreadLabel(); });
    thread->start();
    thread->wait();
    // QThread::create hands ownership to the caller, and a QThread must not be destroyed while
    // running, so the wait has to come first.
    delete thread;
    QThreadPool pool;
    pool.start([&] { pooled = Log::currentThreadLabel(); });
    pool.waitForDone();
    EXPECT_EQ(named, QStringLiteral("worker"));
    EXPECT_EQ(inherited, QStringLiteral("bg"));
    EXPECT_EQ(unnamed, QStringLiteral("bg"));
    EXPECT_EQ(qtUnnamed, QStringLiteral("bg"));
    EXPECT_EQ(pooled, QStringLiteral("bg"));
}

TEST(LogRecords, NoticeDebugAndErrorFormats) {
    LogCapture capture;
    // Without an explicit category the file decides, so this lands in "Persistence"; the next call
    // names "Custom", which wins over its file.
    Log::logNotice(QStringLiteral("hello"), std::nullopt, u"Zorvan/Persistence.cpp");
    Log::logDebug(QStringLiteral("{\"a\":1}"), QStringLiteral("Custom"), u"Zorvan/Other.cpp");
    // Percent signs and braces have to come through untouched, so a message is never read as a
    // format string. The suffix names the file, even though the category given is a different one.
    Log::logError(QStringLiteral("save failed: 100% broken {x}"), QStringLiteral("Persistence"),
                  u"Zorvan/ConversationModelActor.cpp", 42);
    // An empty file falls back to "app" for both the category and the suffix, giving
    // "(app.cpp:0)".
    Log::logError(QStringLiteral("m"), std::nullopt, u"", 0);
    // The suffix is the file's derived category plus ".cpp", hence "Notes.txt.cpp", and the line
    // number is printed as given, even when negative.
    Log::logError(QStringLiteral("m"), std::nullopt, u"Zorvan/Notes.txt", -7);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].text, QStringLiteral("[main] hello"));
    EXPECT_EQ(records[0].category, QStringLiteral("Persistence"));
    EXPECT_EQ(records[0].level, Log::Level::Notice);
    EXPECT_EQ(records[1].category, QStringLiteral("Custom"));
    EXPECT_EQ(records[1].text, QStringLiteral("[main] {\"a\":1}"));
    EXPECT_EQ(records[2].category, QStringLiteral("Persistence"));
    EXPECT_EQ(records[2].text,
              QStringLiteral("[main] save failed: 100% broken {x} (ConversationModelActor.cpp:42)"));
    EXPECT_EQ(records[3].text, QStringLiteral("[main] m (app.cpp:0)"));
    EXPECT_EQ(records[3].category, QStringLiteral("app"));
    EXPECT_EQ(records[4].text, QStringLiteral("[main] m (Notes.txt.cpp:-7)"));
}

TEST(LogRecords, MacroErrorNamesThisFileAndLine) {
    LogCapture capture;
    // Must stay directly above the macro call: the +1 stands for the very next line, so anything
    // inserted between them breaks the expected text.
    const int line = __LINE__ + 1;
    Z_LOG_ERROR_CAT(QStringLiteral("Persistence"), QStringLiteral("boom"));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].text, QStringLiteral("[main] boom (LogTests.cpp:%1)").arg(line));
}

TEST(LogRecords, ErrorTextsLoseUrlSecrets) {
    LogCapture capture;
    // User info and query are cut from the URL while scheme, host, path and the word after it
    // remain, so the error still tells which request failed.
    Z_LOG_ERROR(QStringLiteral("request failed: https://user:pw@api.example.com/v1/x?token=abc rest"));
    ASSERT_EQ(capture.records().size(), 1u);
    const QString text = capture.records()[0].text;
    EXPECT_FALSE(text.contains(QStringLiteral("pw")));
    EXPECT_FALSE(text.contains(QStringLiteral("token=abc")));
    EXPECT_TRUE(text.contains(QStringLiteral("https://api.example.com/v1/x rest")));
}

TEST(LogRecords, DisabledLevelNeverEvaluatesMessage) {
    LogCapture capture;
    // Rules are separated by newlines and apply to the whole process. Debug goes off for all
    // categories under the prefix and critical for Gate alone, which leaves Gate's notices on.
    QLoggingCategory::setFilterRules(
        QStringLiteral("io.quintell.zorvan.*.debug=false\nio.quintell.zorvan.Gate.critical=false"));
    // Counts how often a message is built. Three callables are passed, but just the notice is
    // enabled, so the total must be 1.
    int produced = 0;
    Log::logDebug(
        [&] {
            ++produced;
            return QStringLiteral("x");
        },
        QStringLiteral("Gate"), u"f.cpp");
    Log::logError(
        [&] {
            ++produced;
            return QStringLiteral("x");
        },
        QStringLiteral("Gate"), u"f.cpp", 1);
    Log::logNotice(
        [&] {
            ++produced;
            return QStringLiteral("shown");
        },
        QStringLiteral("Gate"), u"f.cpp");
    EXPECT_EQ(produced, 1);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].text, QStringLiteral("[main] shown"));
}

// Eight threads log to the same 50 categories, 400 calls in all, yet the count may grow by 50
// only. The Concurrent names must not have been used earlier in the process, or the growth would
// be smaller.
TEST(LogRecords, OneLoggerPerCategoryAcrossThreads) {
    const int before = Log::loggerCountForTesting();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i)
                Log::logNotice(QString(), QStringLiteral("Concurrent%1").arg(i), u"x.cpp");
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Log::loggerCountForTesting(), before + 50);
}

namespace {
QCoro::Task<int> waitAndReturn(int ms, int value) {
    QTimer timer;
    timer.setSingleShot(true);
    // Qt's default coarse timer may be off by 5 percent, so 200 ms could end at 190 and fail the
    // lower bound of 199 checked below.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(ms);
    // Suspends until the timeout, so an event loop has to run meanwhile; the timer lives in the
    // coroutine frame and survives the suspension.
    co_await timer;
    co_return value;
}
QCoro::Task<int> failing() {
    // Suspends once before throwing, so the exception arises after a resumption rather than during
    // the first synchronous stretch.
    co_await waitAndReturn(1, 0);
    throw std::runtime_error("operation failed");
}
} // namespace

// One decimal is always shown: 12.34 becomes 12.3 and 0.04 becomes 0.0. Long times stay in
// milliseconds, without a thousands separator.
TEST(LogMeasure, TextRoundsToOneDecimal) {
    EXPECT_EQ(Log::measureText(u"workingCopyStat", 12.34),
              QStringLiteral("workingCopyStat took 12.3 ms elapsed, waiting included"));
    EXPECT_EQ(Log::measureText(u"x", 0.04), QStringLiteral("x took 0.0 ms elapsed, waiting included"));
    EXPECT_EQ(Log::measureText(u"x", 1250.0), QStringLiteral("x took 1250.0 ms elapsed, waiting included"));
}

TEST(LogMeasure, CountsWaitingReturnsValueAndRethrows) {
    LogCapture capture;
    const int value = TestSupport::await(Log::measure(QStringLiteral("workingCopyStat"), std::nullopt,
                                                      QStringLiteral("Zorvan/GitStore.cpp"),
                                                      [] { return waitAndReturn(200, 7); }));
    EXPECT_EQ(value, 7);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].category, QStringLiteral("GitStore"));
    const QString text = records[0].text;
    const double ms = text.section(QStringLiteral(" took "), 1).section(QLatin1Char(' '), 0, 0).toDouble();
    EXPECT_GE(ms, 199.0) << text.toStdString();

    // The exception must reach the awaiting caller unchanged in type, and the duration must be
    // logged all the same.
    EXPECT_THROW(
        TestSupport::await(Log::measure(QStringLiteral("failing"), QStringLiteral("Custom"),
                                        QStringLiteral("Zorvan/GitStore.cpp"), [] { return failing(); })),
        std::runtime_error);
    records = capture.records();
    // The capture still holds the earlier record, so the failed run is the second one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].category, QStringLiteral("Custom"));
    EXPECT_TRUE(records[1].text.contains(QStringLiteral("failing took ")));
}
