#include "RecordingTranscript.h"
#include "TestSupport.h"
#include "runners/AgentRunner.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerStore.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <coroutine>
#include <optional>

namespace {

// A runner whose sends can be held open and then completed or failed. As
// every runner does, a cancel ends the conversation's held send (from the
// event loop, never inside the cancel), failing it when `failure` is set.
class FakeRunner : public AgentRunner {
public:
    explicit FakeRunner(QString name, std::shared_ptr<QStringList> journal)
        : m_name(std::move(name)), m_journal(std::move(journal)) {}

    QCoro::Task<> send(AgentRunRequest request) override {
        *m_journal << m_name + QStringLiteral(" send ") + request.prompt;
        ++m_sending;
        const SendEnds ends{&m_sending};
        if (hold) {
            m_waitingFor = request.conversationId;
            co_await Gate{this};
        }
        if (failure)
            std::rethrow_exception(failure);
    }
    QString takeEndNote(const PersistentIdentifier&) override { return std::exchange(endNote, {}); }
    QCoro::Task<> cancel(PersistentIdentifier conversationId) override {
        *m_journal << m_name + QStringLiteral(" cancel ") + conversationId.toText();
        if (m_waiting && m_waitingFor == conversationId)
            QTimer::singleShot(0, this, [this] { release(); });
        co_return;
    }
    void release() {
        if (auto handle = std::exchange(m_waiting, {}))
            handle.resume();
    }
    // Sends begun and not yet ended.
    int sending() const { return m_sending; }

    bool hold = false;
    std::exception_ptr failure;
    QString endNote; // what the turn's end ended, as the runner says it

private:
    struct Gate {
        FakeRunner* runner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { runner->m_waiting = handle; }
        void await_resume() const noexcept {}
    };
    struct SendEnds {
        int* sending;
        ~SendEnds() { --*sending; }
    };
    QString m_name;
    std::shared_ptr<QStringList> m_journal;
    std::coroutine_handle<> m_waiting;
    PersistentIdentifier m_waitingFor;
    int m_sending = 0;
};

class RunStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store->setTranscriptFactory(RecordingTranscript::factory(transcript));
        for (AgentType kind : AgentTypes::all)
            store->setRunnerFactory(kind, [this, kind](const AgentRunnerStore::RunnerContext&) {
                auto runner = std::make_shared<FakeRunner>(
                    AgentTypes::rawValue(kind) + QString::number(++made[kind]), journal);
                runner->hold = holdRuns;
                runner->failure = failRuns;
                runners.push_back(runner);
                return runner;
            });
    }

    // No run outlives the store: when it goes, every send still running is
    // ended by its runner and every run's task ends with it (frames that
    // stayed suspended are what LeakSanitizer reports).
    void TearDown() override {
        store.reset();
        EXPECT_TRUE(QTest::qWaitFor([this] { return sending() == 0; }, 20000))
            << sending() << " sends still running after the store went";
    }
    int sending() const {
        int count = 0;
        for (const auto& runner : runners)
            count += runner->sending();
        return count;
    }

    static PersistentIdentifier conv(qint64 id) { return {QStringLiteral("Conversation"), id}; }
    static AgentRunRequest request(qint64 id, const QString& prompt = QStringLiteral("p")) {
        AgentRunRequest r;
        r.prompt = prompt;
        r.conversationId = conv(id);
        return r;
    }
    QStringList notifications() const {
        QStringList out;
        for (const QList<QVariant>& args : finished)
            out << args.at(0).value<PersistentIdentifier>().toText() + QLatin1Char(' ') +
                       args.at(1).toString();
        return out;
    }

    std::shared_ptr<TranscriptLog> transcript = std::make_shared<TranscriptLog>();
    std::shared_ptr<QStringList> journal = std::make_shared<QStringList>();
    std::map<AgentType, int> made;
    std::vector<std::shared_ptr<FakeRunner>> runners;
    bool holdRuns = false;
    std::exception_ptr failRuns;
    std::optional<AgentRunnerStore> store{std::in_place};
    QSignalSpy finished{&NotificationHub::instance(), &NotificationHub::shellPromptFinished};
};

} // namespace

TEST_F(RunStoreTest, SendWithoutContainerDoesNothing) {
    TestSupport::LogCapture logs;
    AgentRunnerStore bare;
    QSignalSpy changed(&bare, &AgentRunnerStore::activeConversationsChanged);
    EXPECT_FALSE(bare.send(request(1), AgentType::claude));
    EXPECT_TRUE(bare.activeConversations().isEmpty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(notifications().isEmpty());
    EXPECT_TRUE(logs.contains(QStringLiteral("modelContainer not configured")));
}

TEST_F(RunStoreTest, RunIsActiveUntilItFinishesAndASecondPromptIsDropped) {
    TestSupport::LogCapture logs;
    holdRuns = true;
    QSignalSpy changed(&*store, &AgentRunnerStore::activeConversationsChanged);
    QSignalSpy started(&*store, &AgentRunnerStore::conversationsStarted);
    QSignalSpy stopped(&*store, &AgentRunnerStore::conversationsStopped);
    EXPECT_TRUE(store->send(request(1, QStringLiteral("first")), AgentType::claude));
    EXPECT_FALSE(store->send(request(1, QStringLiteral("second")), AgentType::claude));
    EXPECT_TRUE(store->isActive(conv(1)));
    EXPECT_TRUE(logs.contains(QStringLiteral("AgentRunnerStore.send agent=claude conv=Conversation/1")));
    EXPECT_TRUE(logs.contains(QStringLiteral("AgentRunnerStore.send skipped \u2014 already active")));
    EXPECT_EQ(*journal, QStringList{QStringLiteral("claude1 send first")});
    runners.at(0)->release();
    EXPECT_FALSE(store->isActive(conv(1)));
    EXPECT_EQ(changed.count(), 2);
    // Listeners learn which conversation started and stopped, once each.
    ASSERT_EQ(started.count(), 1);
    EXPECT_EQ(started.at(0).at(0).value<QSet<PersistentIdentifier>>(), QSet<PersistentIdentifier>{conv(1)});
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.at(0).at(0).value<QSet<PersistentIdentifier>>(), QSet<PersistentIdentifier>{conv(1)});
    EXPECT_EQ(notifications(), QStringList{QStringLiteral("Conversation/1 finished")});
    EXPECT_TRUE(transcript->calls.isEmpty());
}

TEST_F(RunStoreTest, FailedRunsAreStoredAsFailureItems) {
    TestSupport::LogCapture logs;
    failRuns = std::make_exception_ptr(AgentRunnerError::processDied());
    store->send(request(1), AgentType::pi);
    failRuns = std::make_exception_ptr(std::runtime_error("disk I/O error"));
    holdRuns = true;
    store->send(request(2), AgentType::codex);
    // What the failed turn's end ended follows the failure.
    runners.back()->endNote = QStringLiteral("Ended 1 process the turn had started: sleep.");
    runners.back()->release();
    EXPECT_EQ(
        transcript->calls,
        (QStringList{
            QStringLiteral("failure The agent run failed: The agent's process ended unexpectedly. "
                           "raw={\"error\":\"The agent's process ended unexpectedly.\"}"),
            QStringLiteral("failure The agent run failed: disk I/O error\nEnded 1 process the turn "
                           "had started: sleep. raw={\"error\":\"disk I/O error\",\"processes\":\"Ended 1 "
                           "process the turn had started: sleep.\"}")}));
    holdRuns = false;
    EXPECT_TRUE(logs.contains(QStringLiteral("AgentRunnerStore.send failed: processDied")));
    // A failure item that cannot be stored is logged; the run still ends.
    transcript->failOn = QStringLiteral("failure");
    store->send(request(3), AgentType::claude);
    EXPECT_TRUE(logs.contains(QStringLiteral("couldn't record failure: store failed")));
    EXPECT_EQ(notifications(),
              (QStringList{QStringLiteral("Conversation/1 failed"), QStringLiteral("Conversation/2 failed"),
                           QStringLiteral("Conversation/3 failed")}));
    EXPECT_TRUE(store->activeConversations().isEmpty());
}

TEST_F(RunStoreTest, ShellRunnersPerConversationAndSharedRunnersPerKind) {
    store->send(request(1), AgentType::claude);
    store->send(request(2), AgentType::claude);
    store->send(request(1), AgentType::claude);
    store->send(request(3), AgentType::codex);
    store->send(request(4), AgentType::codex);
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("claude1 send p"), QStringLiteral("claude2 send p"),
                                     QStringLiteral("claude1 send p"), QStringLiteral("codex1 send p"),
                                     QStringLiteral("codex1 send p")}));
    EXPECT_NE(store->shellRunner(conv(1)), store->shellRunner(conv(2)));
}

TEST_F(RunStoreTest, StopCancelsShellThenSharedRunnersAndAnnouncesCancelled) {
    holdRuns = true;
    store->send(request(5), AgentType::cursor); // makes the shared Cursor runner
    store->send(request(6), AgentType::codex);  // and the Codex one
    store->send(request(1), AgentType::claude);
    journal->clear();
    // The stop ends the agent's process: its send fails, once the stop is done.
    runners.at(2)->failure = std::make_exception_ptr(AgentRunnerError::processDied());
    runners.at(2)->endNote = QStringLiteral("Ended 2 processes the turn had started: claude, sleep.");
    TestSupport::await(store->cancelRunner(conv(1)));
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("claude1 cancel Conversation/1"),
                                     QStringLiteral("codex1 cancel Conversation/1"),
                                     QStringLiteral("cursor1 cancel Conversation/1")}));
    EXPECT_FALSE(store->isActive(conv(1)));
    EXPECT_EQ(store->shellRunner(conv(1)), nullptr);
    EXPECT_EQ(notifications(), QStringList{QStringLiteral("Conversation/1 cancelled")});

    // The stopped run ends later and announces nothing; its failure (the
    // stop's own consequence) adds no failure item after "cancelled". The
    // runs the stop did not touch go on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runners.at(2)->sending() == 0; }, 20000));
    EXPECT_EQ(runners.at(0)->sending() + runners.at(1)->sending(), 2);
    EXPECT_TRUE(store->isActive(conv(5)) && store->isActive(conv(6)));
    EXPECT_EQ(notifications(), QStringList{QStringLiteral("Conversation/1 cancelled")});
    // The stopped turn says so in a row of its own, with what the stop ended.
    EXPECT_EQ(transcript->calls,
              QStringList{QStringLiteral(
                  "failure The turn was stopped.\nEnded 2 processes the turn had started: "
                  "claude, sleep. raw={\"ended\":\"The turn was stopped.\",\"processes\":\"Ended 2 "
                  "processes the turn had started: claude, sleep.\"}")})
        << transcript->calls.join(u'|').toStdString();

    // A stop of a conversation that never ran still reaches the shared runners and is announced.
    journal->clear();
    TestSupport::await(store->cancelRunner(conv(9)));
    EXPECT_EQ(*journal, (QStringList{QStringLiteral("codex1 cancel Conversation/9"),
                                     QStringLiteral("cursor1 cancel Conversation/9")}));
    EXPECT_EQ(notifications().last(), QStringLiteral("Conversation/9 cancelled"));

    // The next send of the stopped conversation gets a new shell runner.
    journal->clear();
    store->send(request(1), AgentType::claude);
    EXPECT_EQ(*journal, QStringList{QStringLiteral("claude2 send p")});
}

TEST_F(RunStoreTest, AStoreThatGoesStopsTheRunsStillGoing) {
    holdRuns = true;
    store->send(request(1), AgentType::claude);
    store->send(request(2), AgentType::codex);
    journal->clear();
    store.reset();
    // Each runner is told to end its conversation's turn, as a stop tells it,
    // and the runs end without a word: nobody is left to hear one.
    QStringList cancels = *journal;
    cancels.sort();
    EXPECT_EQ(cancels, (QStringList{QStringLiteral("claude1 cancel Conversation/1"),
                                    QStringLiteral("codex1 cancel Conversation/1"),
                                    QStringLiteral("codex1 cancel Conversation/2")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sending() == 0; }, 20000));
    EXPECT_TRUE(notifications().isEmpty());
    EXPECT_TRUE(transcript->calls.isEmpty());
}
