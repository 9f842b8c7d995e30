// A keyring that never answers holds neither the clients' callers nor the
// reset's: the token or key is read (and removed) on a worker thread, each
// keyring call gives up after Keychain::timeout and fails saying what to do,
// and nothing is sent. The stand-in Secret Service swallows every call on a
// private session bus.

#include "IntegrationStore.h"
#include "LocalHttpServer.h"
#include "SilentKeyring.h"
#include "TestSupport.h"
#include "integrations/GithubClient.h"
#include "integrations/LinearClient.h"
#include "model/PersistenceResetActor.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

struct Outcome {
    std::optional<KeychainError> error;
    int ticksWhenEnded = -1;
};

// Runs `task` to its end, keeping the keychain error it fails with and the
// ticks counted by then.
template <typename T> QCoro::Task<> recording(QCoro::Task<T> task, const int* ticks, Outcome* outcome) {
    try {
        co_await std::move(task);
        ADD_FAILURE() << "the call succeeded";
    } catch (const KeychainError& error) {
        outcome->error = error;
    }
    outcome->ticksWhenEnded = *ticks;
}

} // namespace

TEST_F(IntegrationStore, AKeyringThatNeverAnswersHoldsNeitherTheClientsNorTheReset) {
    if (SilentKeyring::runInChild())
        return;
    LocalHttpServer server;
    AppSettings().setValue(QLatin1String(Endpoints::githubAPI), server.url().toString());
    AppSettings().setValue(QLatin1String(Endpoints::linearGraphQL),
                           server.url(QStringLiteral("/graphql")).toString());
    SilentKeyring keyring(std::chrono::milliseconds(300));

    // A tick every 10 ms counts the turns of the event loop while each call waits.
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
    tick.start(10);

    Outcome github;
    TestSupport::await(recording(
        GithubClient(QStringLiteral("github.com"), QStringLiteral("octo")).currentUser(), &ticks, &github));
    const int callsPerOperation = keyring.calls();
    ticks = 0;
    Outcome linear;
    TestSupport::await(recording(LinearClient(QStringLiteral("acme"), QStringLiteral("ada@acme.io")).viewer(),
                                 &ticks, &linear));
    for (const auto& [name, outcome] : {std::pair{"GitHub", &github}, std::pair{"Linear", &linear}}) {
        ASSERT_TRUE(outcome->error) << name;
        EXPECT_EQ(outcome->error->reason(), KeychainError::Reason::TimedOut) << name;
        EXPECT_TRUE(outcome->error->guidance().startsWith(QStringLiteral(
            "The keyring did not answer within 0.3 s. It may be waiting for a password prompt")))
            << name << ": " << outcome->error->guidance().toStdString();
        EXPECT_GT(outcome->ticksWhenEnded, 5)
            << name << ": the event loop did not turn while the key was read";
    }
    EXPECT_GT(callsPerOperation, 0); // the stand-in was asked, and never answered
    EXPECT_TRUE(server.requests().isEmpty());

    // The reset deletes the rows, then tries the first credential and, once
    // the keyring has not answered in time, leaves the rest.
    auto context = persistence->makeContext();
    for (const char* user : {"ada", "grace"})
        context->insert(std::make_unique<GithubIntegration>(std::nullopt, QLatin1String(user),
                                                            GithubIntegrationSelectedContent::pulls));
    context->insert(std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                                        QStringLiteral("Ada"),
                                                        QStringLiteral("ada@acme.io")));
    context->save();
    const int callsBeforeReset = keyring.calls();
    ticks = 0;
    Outcome reset;
    PersistenceResetActor actor(persistence);
    auto resetting = [&]() -> QCoro::Task<> {
        co_await actor.resetEverything();
        reset.ticksWhenEnded = ticks;
    };
    TestSupport::await(resetting());
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM integrations")), QStringList{QStringLiteral("0")});
    EXPECT_GT(reset.ticksWhenEnded, 5) << "the event loop did not turn while the credentials were removed";
    EXPECT_EQ(keyring.calls() - callsBeforeReset, callsPerOperation);

    AppSettings().remove(QLatin1String(Endpoints::githubAPI));
    AppSettings().remove(QLatin1String(Endpoints::linearGraphQL));
}
