/*
 * Plays scripted agent turns through the Claude and Pi shell runners and through AgentRunnerStore,
 * once for each shell in ZORVAN_SHELLS. A test first queues what the agent will print for turn 1,
 * 2 and so on, then sends the prompts, and last compares the calls a recording transcript
 * collected with the arguments the agent was started with. State carried between turns, such as
 * the session id and context window, shows only in the second turn, so most tests send two.
 */
#include "RecordingTranscript.h"
#include "ShellRunnerFixture.h"
#include "runners/AgentRunnerError.h"
#include "runners/AgentRunnerStore.h"
#include "runners/ClaudeCodeShellRunner.h"
#include "runners/PiShellRunner.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>

namespace {

using AgentShellRunnerTest = ShellRunnerFixture;

// The session ids inside the two recordings under agents/. If a recording is replaced, its id here
// must change with it, as must the call counts and positions below.
const QString claudeSession = QStringLiteral("aa15743d-218c-45f9-87d4-c727f2e0f8bb");
const QString piSession = QStringLiteral("01a26b61-006c-77e9-b852-697b93353998");

} // namespace

TEST_P(AgentShellRunnerTest, ClaudeCodeTurnsStoreTheStreamAndResumeTheSession) {
    auto log = std::make_shared<TranscriptLog>();
    ClaudeCodeShellRunner runner(RecordingTranscript::factory(log));
    const QString fixture = TestSupport::testData(QStringLiteral("agents/claude-print-tool-turn.jsonl"));
    // Both turns play the same recording, so a difference between their calls comes from the
    // prompt or from what the runner kept after the first turn.
    playFile(1, fixture);
    playFile(2, fixture);
    TestSupport::await(runner.send(request(QStringLiteral("say hi"))));
    TestSupport::await(runner.send(request(QStringLiteral("and again"))));
    runner.shutdown();

    // Each turn makes 9 calls: 0 to 8 belong to the first and 9 to 17 to the second, so call 12 is
    // the second turn's fourth. The assertion also stops the test before at() could run past the
    // end of a shorter list.
    ASSERT_EQ(log->calls.size(), 18) << log->calls.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(log->calls.at(0), QStringLiteral("prompt claude: say hi"));
    EXPECT_EQ(log->calls.at(1), QStringLiteral("session ") + claudeSession);
    EXPECT_TRUE(log->calls.at(2).startsWith(QStringLiteral("tool Bash call=toolu_40f51399e4fa40a6b036")));
    EXPECT_EQ(log->calls.at(7), QStringLiteral("window 1000000"));
    EXPECT_TRUE(log->calls.at(8).contains(QStringLiteral(" out=13 "))); // from the result line
    EXPECT_EQ(log->calls.at(9), QStringLiteral("prompt claude: and again"));
    // Only a turn's first line is examined; the profile's JSON noise never counts.
    EXPECT_EQ(log->calls.filter(QStringLiteral("session ")).size(), 2);
    EXPECT_TRUE(log->calls.filter(QStringLiteral("from-profile")).isEmpty());
    // The second turn's usage is capped by the window the first turn's result reported.
    EXPECT_TRUE(log->calls.at(12).endsWith(QStringLiteral("used=156 total=156 max=1000000")));

    EXPECT_EQ(agentArguments(1),
              (QStringList{QStringLiteral("-p"), QStringLiteral("--output-format"),
                           QStringLiteral("stream-json"), QStringLiteral("--verbose"),
                           QStringLiteral("--dangerously-skip-permissions"), QStringLiteral("--model"),
                           QStringLiteral("sonnet"), QStringLiteral("--include-partial-messages"),
                           QStringLiteral("--"), QStringLiteral("say hi")}));
    // The same list as for the first turn, with --resume and the recorded session id put in before
    // the `--` that sets the prompt apart from the options.
    EXPECT_EQ(
        agentArguments(2),
        (QStringList{QStringLiteral("-p"), QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                     QStringLiteral("--verbose"), QStringLiteral("--dangerously-skip-permissions"),
                     QStringLiteral("--model"), QStringLiteral("sonnet"),
                     QStringLiteral("--include-partial-messages"), QStringLiteral("--resume"), claudeSession,
                     QStringLiteral("--"), QStringLiteral("and again")}));
}

TEST_P(AgentShellRunnerTest, PiTurnsStoreTheStreamAndResumeTheSession) {
    auto log = std::make_shared<TranscriptLog>();
    PiShellRunner runner(RecordingTranscript::factory(log));
    const QString fixture = TestSupport::testData(QStringLiteral("agents/pi-json-tool-turn.jsonl"));
    playFile(1, fixture);
    // The shell dies after the first lines (no sentinel): the turn fails,
    // saying so, and its usage is still applied at its end.
    playTurn(2, "head -n 31 " + LoginShell::quote(fixture).toUtf8() + "; kill -9 $PPID\n");
    // $PPID is the shell that started the agent, so the turn loses its shell, not just its agent,
    // with the recording cut off after 31 lines.
    TestSupport::await(runner.send(request(QStringLiteral("say hi"))));
    try {
        TestSupport::await(runner.send(request(QStringLiteral("more"))));
        ADD_FAILURE() << "the turn of a dead shell completed";
    } catch (const AgentRunnerError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("The agent's shell ended by signal 9 (killed)."));
    }

    // 100 in and 9 out give the 109 used; max=- because no context window is known. The broken
    // turn ends with the same figures as the whole one, since they were already read when the
    // shell died. Its calls are 9 to 15, which makes 16 in all.
    const QString usage = QStringLiteral("in=100 out=9 read=0 write=0 used=109 total=109 max=-");
    ASSERT_EQ(log->calls.size(), 16) << log->calls.join(QLatin1Char(10)).toStdString();
    EXPECT_EQ(log->calls.at(0), QStringLiteral("prompt pi: say hi"));
    EXPECT_EQ(log->calls.at(1), QStringLiteral("session ") + piSession);
    EXPECT_EQ(log->calls.at(8), QStringLiteral("usage id=- ") + usage);
    EXPECT_EQ(log->calls.at(9), QStringLiteral("prompt pi: more"));
    EXPECT_EQ(log->calls.last(), QStringLiteral("usage id=- ") + usage);
    EXPECT_EQ(agentArguments(2),
              (QStringList{QStringLiteral("--mode"), QStringLiteral("json"), QStringLiteral("-p"),
                           QStringLiteral("--model"), QStringLiteral("sonnet"), QStringLiteral("--session"),
                           piSession, QStringLiteral("more")}));
}

TEST_P(AgentShellRunnerTest, RunStoreRecordsASilentFailureAndStopsARun) {
    auto log = std::make_shared<TranscriptLog>();
    AgentRunnerStore store;
    store.setTranscriptFactory(RecordingTranscript::factory(log));
    QSignalSpy finished(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
    // Nothing goes to standard output, so the failure text can take its reason only from the exit
    // status and standard error.
    playTurn(1, "echo 'Invalid API key' >&2; exit 1\n");
    store.send(request(QStringLiteral("x")), AgentType::claude);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(finished.last().at(1).toString(), QStringLiteral("failed"));
    EXPECT_EQ(log->calls.last(),
              QStringLiteral(
                  "failure The agent run failed: The agent exited with status 1 without an answer: Invalid "
                  "API key raw={\"error\":\"The agent exited with status 1 without an answer: Invalid API "
                  "key\"}"));

    playTurn(2, "echo '{\"type\":\"system\"}'; sleep 60\n");
    store.send(request(QStringLiteral("y")), AgentType::claude);
    // Cancelling must hit a running agent. Its recorded arguments show that it has started, and
    // the sleep keeps it there; events have to be processed meanwhile for the runner to make
    // progress.
    while (agentArguments(2).isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    auto* runner = dynamic_cast<ShellSessionRunner*>(store.shellRunner(request({}).conversationId).get());
    ASSERT_NE(runner, nullptr);
    // Read before the cancel, as the runner pointer is not used after it.
    const qint64 group = runner->shellProcessId();
    TestSupport::await(store.cancelRunner(request({}).conversationId));
    // Checked without another wait: when cancelRunner completes, the notification must have been
    // sent and the run must be inactive. The processes may take longer to go, hence the polling
    // below.
    EXPECT_EQ(finished.last().at(1).toString(), QStringLiteral("cancelled"));
    EXPECT_FALSE(store.isActive(request({}).conversationId));
    QElapsedTimer clock;
    clock.start();
    while (groupAlive(group) && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(groupAlive(group));
}

// The shell's name becomes the end of each test's name, so it must be unique and hold only
// letters, digits and underscores. Tests defined further down are included too, because the suite
// is expanded when the tests are registered at start-up.
INSTANTIATE_TEST_SUITE_P(Shells, AgentShellRunnerTest, ZORVAN_SHELLS,
                         [](const auto& info) { return info.param.toStdString(); });

// The limit is 64 MiB, 67108864 bytes, and the line has 100000000. The reader must discard the
// rest of it up to the line feed that `echo` adds, and take up the next line as a whole; were the
// tail kept, it would spoil the message behind it.
TEST_P(AgentShellRunnerTest, OversizedLineIsDroppedAndTheTurnGoesOn) {
    TestSupport::LogCapture logs;
    auto log = std::make_shared<TranscriptLog>();
    ClaudeCodeShellRunner runner(RecordingTranscript::factory(log));
    // A first line, 100 MB without a line feed, then the agent's message.
    playTurn(1, "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s1\"}'\n"
                "head -c 100000000 /dev/zero | tr '\\0' x; echo\n"
                "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"content\":[{\"type\":\"text\","
                "\"text\":\"after the long line\"}]}}'\n");
    TestSupport::await(runner.send(request(QStringLiteral("go"))));
    runner.shutdown();
    EXPECT_TRUE(logs.contains(QStringLiteral("dropped a line of more than 67108864 bytes")));
    ASSERT_FALSE(log->calls.isEmpty());
    EXPECT_TRUE(log->calls.last().startsWith(QStringLiteral("message after the long line")))
        << log->calls.join(QLatin1Char(10)).toStdString();
}
