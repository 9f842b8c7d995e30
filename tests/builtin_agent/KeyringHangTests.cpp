// A keyring that never answers cannot hold the event loop: the turn reads the
// keys on a worker thread, each keyring call gives up after Keychain::timeout,
// and the failure says so and what to do. The stand-in Secret Service is a
// D-Bus object that owns org.freedesktop.secrets on a private session bus
// and swallows every call without an answer.

#include "BuiltinStoreFixture.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanAgentRunner.h"
#include "builtin_agent/ZorvanProviderKey.h"
#include "support/Keychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

using TestSupport::await;

namespace {

class SilentSecretService : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override {
        ++calls;
        return true; // taken, and never answered
    }
    std::atomic<int> calls{0};
};

constexpr auto childMarker = "ZORVAN_KEYRING_HANG_CHILD";

} // namespace

TEST_F(BuiltinStoreTest, AKeyringThatNeverAnswersFailsInTimeAndTheLoopKeepsAnswering) {
    if (!qEnvironmentVariableIsSet(childMarker)) {
        // The test itself runs again on a private bus of its own.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        env.remove(QStringLiteral("OPENROUTER_API_KEY"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        child.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) +
                         QLatin1Char('.') + QString::fromUtf8(test->name())});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("failure row after "))) << output.toStdString();
        return;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    SilentSecretService service;
    // Every object path, /org/freedesktop/secrets and its collections included.
    ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/"), &service, QDBusConnection::SubPath));
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    Keychain::setTimeoutForTesting(std::chrono::milliseconds(300));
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
    EXPECT_GT(service.calls.load(), 0); // the stand-in was asked, and never answered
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
    Keychain::setTimeoutForTesting(std::chrono::milliseconds(0));
}
