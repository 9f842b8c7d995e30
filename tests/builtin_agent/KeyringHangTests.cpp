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

#include <cstdio>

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
