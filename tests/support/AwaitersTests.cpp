/*
 * Checks awaitable helpers by running small coroutines to their end while zero timers settle them
 * from the event loop. Copies of a one-shot share one state, so a test can hand one copy to a
 * coroutine and settle another.
 */
#include "TestSupport.h"
#include "support/Awaiters.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The flag is set only after a normal resumption; an error leaves co_await as an exception and
// skips it.
QCoro::Task<int> awaitValue(Awaiters::OneShot<int> shot, bool* resumed) {
    const int value = co_await shot;
    *resumed = true;
    co_return value;
}

QCoro::Task<> awaitVoid(Awaiters::OneShot<> shot) {
    co_await shot;
}

} // namespace

TEST(Awaiters, OneShotResumesFromTheEventLoopWithTheFirstValue) {
    Awaiters::OneShot<int> shot;
    bool resumed = false;
    // Starts as true, so that false at the end proves that the callback ran and that resolve
    // returned before the coroutine went on.
    bool resumedInsideResolve = true;
    QTimer::singleShot(0, [&] {
        shot.resolve(7);
        resumedInsideResolve = resumed;
        // Already settled with 7, so neither this value nor the error after it has an effect.
        shot.resolve(8);
        shot.fail(std::runtime_error("late"));
    });
    EXPECT_EQ(TestSupport::await(awaitValue(shot, &resumed)), 7);
    EXPECT_FALSE(resumedInsideResolve);
    EXPECT_TRUE(shot.isSettled());
}

TEST(Awaiters, OneShotRethrowsItsErrorAndContinuesWhenSettledBefore) {
    Awaiters::OneShot<int> failing;
    QTimer::singleShot(0, [failing] { failing.fail(std::runtime_error("gone")); });
    bool resumed = false;
    EXPECT_THROW(TestSupport::await(awaitValue(failing, &resumed)), std::runtime_error);

    Awaiters::OneShot<int> settled;
    settled.resolve(3);
    EXPECT_EQ(TestSupport::await(awaitValue(settled, &resumed)), 3);

    Awaiters::OneShot<> done;
    QTimer::singleShot(0, [done] { done.resolve(); });
    TestSupport::await(awaitVoid(done));
    EXPECT_TRUE(done.isSettled());
}

TEST(Awaiters, NextEventLoopTurnLetsQueuedWorkRunFirst) {
    bool queuedRan = false;
    // The captures live in the lambda object and not in the coroutine's frame, so it is kept in a
    // variable that outlives the await.
    auto task = [&]() -> QCoro::Task<bool> {
        QTimer::singleShot(0, [&] { queuedRan = true; });
        Awaiters::NextEventLoopTurn turn;
        co_await turn;
        co_return queuedRan;
    };
    EXPECT_TRUE(TestSupport::await(task()));
}
