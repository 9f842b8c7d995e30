// A keyring that never answers cannot hold the event loop: the turn reads the
// keys on a worker thread, each keyring call gives up after Keychain::timeout,
// and the failure says so and what to do. The stand-in Secret Service is a
// D-Bus object that owns org.freedesktop.secrets on a private session bus
// and swallows every call without an answer.

#include "BuiltinStoreFixture.h"
#include "SilentKeyring.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanAgentRunner.h"
#include "builtin_agent/ZorvanProviderKey.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using TestSupport::await;

TEST_F(BuiltinStoreTest, AKeyringThatNeverAnswersFailsInTimeAndTheLoopKeepsAnswering) {
    // The test itself runs again on a private bus of its own.
    QString output;
    if (SilentKeyring::runInChild(&output)) {
        EXPECT_TRUE(output.contains(QStringLiteral("failure row after "))) << output.toStdString();
        return;
    }
    qunsetenv("OPENROUTER_API_KEY");
    SilentKeyring keyring(std::chrono::milliseconds(300));
    ZorvanProviderKey::forgetEnvironmentKeysForTesting();

    auto runner = std::make_shared<ZorvanAgentRunner>(persistence());
    // Timers queued before the send must fire while it waits on the keyring.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);
    bool sendEnded = false;
    int ticksWhenEnded = 0;
    QElapsedTimer clock;
    clock.start();
    auto sending = [&]() -> QCoro::Task<> {
        auto task = runner->send({QStringLiteral("hi"), QStringLiteral("openai/gpt-5.5"), std::nullopt,
                                  conversation, project, std::nullopt, QString()});
        co_await std::move(task);
        sendEnded = true;
        ticksWhenEnded = ticks;
    };
    await(sending());
    const qint64 elapsed = clock.elapsed();
    tick.stop();

    EXPECT_TRUE(sendEnded);
    EXPECT_GT(keyring.calls(), 0); // the stand-in was asked, and never answered
    EXPECT_GT(ticksWhenEnded, 5) << "the event loop did not turn while the keyring was read";
    EXPECT_LT(elapsed, ZorvanAgentRunner::keyLookupBound().count() + 1000) << elapsed;
    const QStringList lines = outline();
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(
        lines[1].startsWith(QStringLiteral("failure: Couldn't read the OpenRouter API key from the keyring. "
                                           "The keyring did not answer within 0.3 s.")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("OPENROUTER_API_KEY")));
    std::printf("failure row after %lld ms: %s\n", elapsed, qPrintable(lines[1]));
}

// The bound of a lookup is measured beside the keyring, never on the
// caller's thread: a caller that is busy for far longer than the bound (a GUI
// thread laying out a long text) still gets the key the keyring gave in
// time, and a keyring that never answers is late after the bound, however
// busy the caller; either way the answer comes once, not on the caller's
// thread.
TEST(KeyLookupBound, IsTheKeyringsNotTheCallers) {
    struct Keyring {
        std::mutex lock;
        std::condition_variable released;
        bool release = false;
        std::atomic<bool> asked = false;
        std::vector<ZorvanProviderKey::Lookup> answers;
        std::thread::id answeredOn;
    };
    struct Case {
        const char* name;
        bool answers;
        std::chrono::milliseconds bound; // ample for an answer, on a loaded machine too
    };
    for (const Case& c : {Case{"a keyring that answers", true, std::chrono::milliseconds(500)},
                          Case{"a keyring that never answers", false, std::chrono::milliseconds(30)}}) {
        SCOPED_TRACE(c.name);
        const auto keyring = std::make_shared<Keyring>();
        QElapsedTimer clock;
        clock.start();
        ZorvanProviderKey::answerWithin(
            [keyring, answers = c.answers] {
                keyring->asked = true;
                std::unique_lock guard(keyring->lock);
                if (!answers)
                    keyring->released.wait(guard, [&] { return keyring->release; });
                ZorvanProviderKey::Lookup found;
                found.key = QStringLiteral("sk-in-time");
                return found;
            },
            c.bound,
            [keyring](ZorvanProviderKey::Lookup found) {
                std::lock_guard guard(keyring->lock);
                keyring->answers.push_back(std::move(found));
                keyring->answeredOn = std::this_thread::get_id();
            });
        // Busy, as a GUI thread can be: it looks again only well after the bound.
        const auto answered = [&] {
            std::lock_guard guard(keyring->lock);
            return !keyring->answers.empty();
        };
        while (clock.elapsed() < 3 * c.bound.count() || !keyring->asked || !answered())
            std::this_thread::yield();
        std::unique_lock guard(keyring->lock);
        ASSERT_EQ(keyring->answers.size(), 1u);
        EXPECT_NE(keyring->answeredOn, std::this_thread::get_id());
        const ZorvanProviderKey::Lookup& found = keyring->answers.front();
        if (c.answers) {
            EXPECT_EQ(found.key, QStringLiteral("sk-in-time"));
            EXPECT_EQ(found.failure, std::nullopt);
        } else {
            EXPECT_EQ(found.key, std::nullopt);
            ASSERT_TRUE(found.failure);
            EXPECT_TRUE(found.failure->contains(QStringLiteral("did not answer")))
                << found.failure->toStdString();
        }
        keyring->release = true;
        keyring->released.notify_all();
    }
}
