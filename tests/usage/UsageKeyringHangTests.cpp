// A keyring that never answers holds neither a usage fetch nor the removal
// of a web account: the cookies are read and removed on a worker thread, the
// keyring call gives up after Keychain::timeout and the fetch fails saying
// what to do, with nothing sent. The stand-in Secret Service swallows every
// call on a private session bus.

#include "../model/StoreFixture.h"
#include "LocalHttpServer.h"
#include "SilentKeyring.h"
#include "TestSupport.h"

#include "model/AgentUsageAccountModelActor.h"
#include "model/AgentUsageWidgetAccount.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "usage/ClaudeWebUsageFetcher.h"

#include <QTimer>

#include <gtest/gtest.h>

TEST_F(StoreTest, AKeyringThatNeverAnswersHoldsNeitherAUsageFetchNorARemoval) {
    if (SilentKeyring::runInChild())
        return;
    LocalHttpServer server;
    AppSettings().setValue(QLatin1String(Endpoints::claudeWeb), server.url().toString());
    SilentKeyring keyring(std::chrono::milliseconds(300));

    // A tick every 10 ms counts the turns of the event loop while each call waits.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);

    std::optional<KeychainError> failure;
    int ticksWhenFailed = -1;
    auto fetching = [&]() -> QCoro::Task<> {
        ClaudeWebUsageFetcher fetcher(QStringLiteral("claude/u__o"), QStringLiteral("o"));
        try {
            auto fetch = fetcher.fetchUsage();
            co_await std::move(fetch);
            ADD_FAILURE() << "the fetch succeeded";
        } catch (const KeychainError& error) {
            failure = error;
        }
        ticksWhenFailed = ticks;
    };
    TestSupport::await(fetching());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), KeychainError::Reason::TimedOut);
    EXPECT_TRUE(failure->guidance().startsWith(QStringLiteral("The keyring did not answer within 0.3 s.")))
        << failure->guidance().toStdString();
    EXPECT_GT(ticksWhenFailed, 5) << "the event loop did not turn while the cookies were read";
    EXPECT_TRUE(server.requests().isEmpty());

    // The account goes from the store; its session stays in the keyring,
    // which is logged.
    AgentUsageAccountModelActor actor(persistence);
    const std::optional<AgentUsageAccountRef> added = TestSupport::await(
        actor.add(AgentType::cursor, AgentUsageSource::web, QStringLiteral("k"), QStringLiteral("cursor/k")));
    ASSERT_TRUE(added);
    TestSupport::LogCapture log;
    ticks = 0;
    int ticksWhenRemoved = -1;
    auto removing = [&]() -> QCoro::Task<> {
        auto removal = actor.remove(added->modelID);
        co_await std::move(removal);
        ticksWhenRemoved = ticks;
    };
    TestSupport::await(removing());
    EXPECT_GT(ticksWhenRemoved, 5) << "the event loop did not turn while the session was removed";
    EXPECT_TRUE(log.contains(QStringLiteral("clearing the usage session for cursor/k failed")));
    EXPECT_EQ(persistence->makeContext()->count<AgentUsageWidgetAccount>(), 0);

    AppSettings().remove(QLatin1String(Endpoints::claudeWeb));
}
