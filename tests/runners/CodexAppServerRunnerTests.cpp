/*
 * Drives CodexAppServerRunner against a scripted server process and checks what the runner sent,
 * what it left in the store and how a send ended. A scenario is a list of steps: the script waits
 * for a line from the runner, answers it, or acts on its own by exiting or starting processes;
 * recorded sessions serve as scenarios too. The fixture's helpers share one temporary store, one
 * conversation and one server, and read the store anew on each call, so they see what the runner
 * has saved by then. The scenario is set before the first send. The tests of a stop keep the
 * send's future, cancel while the turn runs and only then await it.
 */
#include "CodexStandIn.h"
#include "ProcessChecks.h"
#include "TestSupport.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerError.h"
#include "runners/CodexAppServerRunner.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

const std::string kThread = "01a26ba0-0a47-71c1-804d-195e8919e86a"; // of the recorded sessions

QString recording(const char* name) {
    return TestSupport::testData(QStringLiteral("runners/codex/") + QLatin1String(name));
}

// The lines of a recorded session, as scenario steps.
std::vector<json> recordedSteps(const char* name) {
    // Gives an empty list when the recording cannot be opened. Empty lines are skipped because the
    // newline that ends the file leaves an empty last piece after the split, which json::parse
    // would reject with an exception.
    std::vector<json> steps;
    QFile file(recording(name));
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            steps.push_back(json::parse(line.toStdString()));
    return steps;
}

json threadResult(const std::string& id) {
    return {{"thread", {{"id", id}}}};
}
json turnResult(const std::string& id) {
    return {{"turn", {{"id", id}, {"status", "inProgress"}}}};
}
// The extra keys replace top-level parameters whole; they are not merged into them. {"threadId",
// "fresh"} thus overrides kThread, and a caller that passes its own "turn" to add a status must
// repeat the turn's id in it.
json turnNotification(const std::string& method, const std::string& turn, json extra = json::object()) {
    json params = {{"threadId", kThread}, {"turn", {{"id", turn}}}};
    params.update(extra);
    return CodexStandIn::notification(method, params);
}

// A temporary store with one Codex conversation, a stand-in server and the runner.
class CodexRunner : public ::testing::Test {
protected:
    // The order matters: SHELL is set before the runner exists, the conversation needs the open
    // store, and the runner is built over that same store. The old SHELL value is kept for
    // TearDown.
    void SetUp() override {
        m_shell = qgetenv("SHELL");
        qputenv("SHELL", "/bin/sh");
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        conversationId = makeConversation();
        runner = std::make_unique<CodexAppServerRunner>(AgentRunnerTranscript::overStore(persistence));
    }
    void TearDown() override {
        // The runner goes first, so that whatever it still does while it is destroyed happens
        // under the test's SHELL and not the restored one.
        runner.reset();
        qputenv("SHELL", m_shell);
    }

    // The agent's executable is the scripted server, so the runner starts that in place of a real
    // Codex. Only the identifier is handed back; the other helpers use it to look the conversation
    // up in contexts of their own.
    PersistentIdentifier makeConversation() {
        auto context = persistence->makeContext();
        auto* project = context->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/home/user/project")), std::nullopt,
                                      true, 0, QDateTime::currentDateTimeUtc()));
        auto* agent = context->insert(std::make_unique<Agent>(AgentType::codex, server.executable(), true, 0,
                                                              QDateTime::currentDateTimeUtc()));
        auto* conversation = context->insert(std::make_unique<Conversation>(
            project, agent, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()));
        context->save();
        return conversation->id();
    }

    // A thread identifier stored on the conversation by an earlier run.
    void storeThread(const QString& thread) {
        auto context = persistence->makeContext();
        context->object<Conversation>(conversationId)->updateResumedSessionId(thread);
        context->save();
    }

    // The thread to resume is read from the store at the moment of the call. A request built after
    // a send has ended therefore carries the thread which that send stored, while one built
    // earlier would not.
    AgentRunRequest request(const QString& prompt = QStringLiteral("say hi"),
                            std::optional<QString> effort = {}) {
        auto context = persistence->makeContext();
        auto* conversation = context->object<Conversation>(conversationId);
        return AgentRunRequest{prompt,
                               QStringLiteral("fake-model"),
                               std::move(effort),
                               conversationId,
                               QStringLiteral("/home/user/project"),
                               conversation->agentResumedSessionId(),
                               server.executable()};
    }

    // Turns the outcome into text, so that a test can compare it in one line. A send that ends
    // normally gives "no error", which shows up readably in a failed comparison; exceptions of
    // other types pass through to the test.
    std::string sendFailure(AgentRunRequest r) {
        try {
            TestSupport::await(runner->send(std::move(r)));
        } catch (const AgentRunnerError& error) {
            return error.debugText().toStdString();
        }
        return "no error";
    }

    // Reads through a new actor each time, so the entries come from the store and not from
    // anything the runner holds in memory. It can be polled while a turn is still running.
    std::vector<TranscriptEntry> transcript() {
        ConversationItemModelActor actor(persistence);
        return TestSupport::await(actor.loadTranscriptEntries(conversationId));
    }

    std::optional<QString> storedThread() {
        auto context = persistence->makeContext();
        return context->object<Conversation>(conversationId)->agentResumedSessionId();
    }

    // Lines without a method compare as an empty string and drop out. The order of arrival is
    // kept, so index 0 is the first request of its kind, over all starts of the server.
    std::vector<json> sentWith(const std::string& method) {
        std::vector<json> lines;
        for (json& line : server.received())
            if (line.value("method", "") == method)
                lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so the folder, declared first, outlives the server
    // and the store that use it.
    QTemporaryDir dir;
    CodexStandIn server;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier conversationId;
    std::unique_ptr<CodexAppServerRunner> runner;
    QByteArray m_shell;
};

} // namespace

TEST_F(CodexRunner, RecordedToolTurnBecomesTranscriptAndUsage) {
    server.setScenarioFile(recording("tool-turn.jsonl"));
    TestSupport::await(runner->send(request()));

    const auto threadStart = sentWith("thread/start");
    ASSERT_EQ(threadStart.size(), 1u);
    // The thread's commands carry the conversation's mark in their environment.
    json params = threadStart[0]["params"];
    // The mark's value cannot be known beforehand, so only its type and length are checked. The
    // config is then erased from this copy, which lets the comparison below be exact: a parameter
    // beyond the four listed would fail it.
    const json mark = params["config"]["shell_environment_policy"]["set"]["ZORVAN_AGENT_RUN"];
    ASSERT_TRUE(mark.is_string());
    EXPECT_EQ(mark.get<std::string>().size(), 36u);
    params.erase("config");
    EXPECT_EQ(params, (json{{"cwd", "/home/user/project"},
                            {"model", "fake-model"},
                            {"approvalPolicy", "never"},
                            {"sandbox", "danger-full-access"}}));
    const auto turnStart = sentWith("turn/start");
    ASSERT_EQ(turnStart.size(), 1u);
    // The exact comparison also proves that a request without an effort sends no "effort" key at
    // all, not even a null one.
    EXPECT_EQ(turnStart[0]["params"], (json{{"threadId", kThread},
                                            {"input", {{{"type", "text"}, {"text", "say hi"}}}},
                                            {"model", "fake-model"}}));
    EXPECT_EQ(storedThread(), QString::fromStdString(kThread));

    const auto entries = transcript();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], TranscriptEntry::user(QStringLiteral("say hi")));
    // The command line is kept as the call's input, byte for byte, and the command's output as its
    // result, with the closing newline left on.
    EXPECT_EQ(entries[1], (TranscriptEntry{TranscriptEntry::Kind::toolInvocation,
                                           {},
                                           QStringLiteral("call_tool_1"),
                                           QStringLiteral("commandExecution"),
                                           QByteArray("/bin/bash -lc 'echo hi-from-tool'"),
                                           QStringLiteral("hi-from-tool\n"),
                                           false}));
    EXPECT_EQ(entries[2], TranscriptEntry::agent(QStringLiteral("Codex is done.")));

    // The second usage report (after the message) lands on the message and
    // replaces the conversation's figures.
    auto context = persistence->makeContext();
    auto* conversation = context->object<Conversation>(conversationId);
    // Cached tokens are counted apart from the input: 150 input, 50 read from the cache and 12
    // output make up the 212 used. The 424 processed is the running total and not part of that
    // sum.
    EXPECT_EQ(conversation->lastInputTokens(), 150);
    EXPECT_EQ(conversation->lastOutputTokens(), 12);
    EXPECT_EQ(conversation->lastCacheReadTokens(), 50);
    EXPECT_EQ(conversation->lastTotalProcessedTokens(), 424);
    EXPECT_EQ(conversation->lastUsedTokens(), 212);
    EXPECT_EQ(conversation->lastMaxTokens(), 258400);
    // Items that are not agent messages fail the cast, and later matches overwrite earlier ones,
    // so the loop ends with the last agent message.
    AgentMessage* message = nullptr;
    for (ConversationItem* item : conversation->items())
        if (auto* m = dynamic_cast<AgentMessage*>(item))
            message = m;
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->providerMessageId(), QStringLiteral("msg_2"));
    // The model named in the request is not copied onto the message; the field stays empty because
    // the item itself named none.
    EXPECT_EQ(message->agentModel(), std::nullopt);
    EXPECT_EQ(message->inputTokens(), 150);
    EXPECT_EQ(message->totalProcessedTokens(), 424);
}

// One server process serves both prompts. The first asks for a thread the server does not have,
// gets an error and goes on with a new one; the second must ask for that new thread, which proves
// that the fallback replaced the stored identifier.
TEST_F(CodexRunner, ResumeFallsBackToAFreshThreadThatIsStored) {
    storeThread(QStringLiteral("gone-thread"));
    // The capture has to be in place before the send, since the runner logs the failed resume
    // while the send is running.
    TestSupport::LogCapture log;
    std::vector<json> steps = CodexStandIn::handshake();
    // The real server's answer to a thread it does not know.
    const auto resume = recordedSteps("resume.jsonl");
    steps.push_back(CodexStandIn::sent());
    // The recording ends with the error reply. Its text names the thread of the recorded session,
    // which is why the log line expected below does not mention "gone-thread".
    steps.push_back(resume.back());
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(threadResult("fresh")));
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(turnResult("t1")));
    steps.push_back(turnNotification("turn/completed", "t1", {{"threadId", "fresh"}}));
    // The second prompt resumes the fresh thread; this result names none.
    steps.push_back(CodexStandIn::sent());
    // With no thread in the result, the runner has to go on with the identifier it asked for. The
    // checks on the second turn and on the stored thread cover this.
    steps.push_back(CodexStandIn::reply(json::object()));
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(turnResult("t2")));
    steps.push_back(turnNotification("turn/completed", "t2", {{"threadId", "fresh"}}));
    server.setScenario(steps);

    TestSupport::await(runner->send(request()));
    EXPECT_TRUE(log.contains(QStringLiteral("resume failed (rpc(no rollout found for thread id "
                                            "01a26b62-0000-7000-8000-000000000000)), starting fresh")));
    EXPECT_EQ(storedThread(), QStringLiteral("fresh"));
    // This request is built only after the first send has finished, so it picks up "fresh" from
    // the store.
    TestSupport::await(runner->send(request(QStringLiteral("again"), QStringLiteral("high"))));

    const auto resumes = sentWith("thread/resume");
    ASSERT_EQ(resumes.size(), 2u);
    EXPECT_EQ(resumes[0]["params"]["threadId"], "gone-thread");
    // A resume must repeat the approval and sandbox settings that a thread start carries;
    // otherwise a resumed thread could run under other rules than a new one.
    EXPECT_EQ(resumes[0]["params"]["approvalPolicy"], "never");
    EXPECT_EQ(resumes[0]["params"]["sandbox"], "danger-full-access");
    EXPECT_EQ(resumes[1]["params"]["threadId"], "fresh");
    const auto turns = sentWith("turn/start");
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_FALSE(turns[0]["params"].contains("effort"));
    EXPECT_EQ(turns[1]["params"]["threadId"], "fresh");
    EXPECT_EQ(turns[1]["params"]["effort"], "high");
    EXPECT_EQ(storedThread(), QStringLiteral("fresh"));
}

TEST_F(CodexRunner, SuccessfulResumeLeavesTheStoredThread) {
    storeThread(QString::fromStdString(kThread));
    // The real server's handshake and resume of a thread it knows, then a turn.
    std::vector<json> steps = recordedSteps("resume.jsonl");
    // The recording goes on to a second resume, which fails, so the steps are cut before it and a
    // scripted turn takes its place. The count depends on the recording and has to change with it.
    steps.resize(9); // up to the reply to the first resume
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(turnResult("t1")));
    steps.push_back(turnNotification("turn/completed", "t1"));
    server.setScenario(steps);
    TestSupport::await(runner->send(request()));
    // No thread start at all: a successful resume must not be followed by the fallback.
    EXPECT_EQ(sentWith("thread/start").size(), 0u);
    EXPECT_EQ(sentWith("turn/start")[0]["params"]["threadId"], kThread);
    EXPECT_EQ(storedThread(), QString::fromStdString(kThread));
}

TEST_F(CodexRunner, TurnAndStartFailures) {
    // Builds a scenario up to and including the reply to turn/start. Taking that reply as a
    // parameter lets one case spoil it, while the others pass a good one and add the notification
    // that ends the turn.
    const auto upToTurn = [](json turnReply) {
        std::vector<json> steps = CodexStandIn::handshake();
        steps.push_back(CodexStandIn::sent());
        steps.push_back(CodexStandIn::reply(threadResult(kThread)));
        steps.push_back(CodexStandIn::sent());
        steps.push_back(CodexStandIn::reply(std::move(turnReply)));
        return steps;
    };
    const auto ending = [&](json notification) {
        std::vector<json> steps = upToTurn(turnResult("t1"));
        steps.push_back(std::move(notification));
        return steps;
    };
    // The identifier is a number here, and the runner accepts only a string, so this counts as no
    // identifier. The turn case with id 5 below works the same way.
    std::vector<json> noThread = CodexStandIn::handshake();
    noThread.push_back(CodexStandIn::sent());
    noThread.push_back(CodexStandIn::reply({{"thread", {{"id", 7}}}}));

    // Pairs a scenario with the error text it must produce. When the notification carries an error
    // message, that message is the text, as in rpc(boom); without one the method's name takes its
    // place, as in rpc(turn/failed).
    const std::vector<std::pair<std::vector<json>, std::string>> cases = {
        // The real server reports a failed turn as completed with status "failed".
        {recordedSteps("failed-turn.jsonl"),
         R"(rpc({"error": {"message": "model not available", "type": "invalid_request_error"}}))"},
        {ending(turnNotification("turn/failed", "t1")), "rpc(turn/failed)"},
        {ending(turnNotification("turn/failed", "t1", {{"error", {{"message", "boom"}}}})), "rpc(boom)"},
        {ending(turnNotification("turn/aborted", "t1")), "rpc(turn/aborted)"},
        {upToTurn({{"turn", {{"id", 5}}}}), "rpc(turn/start: missing turn id)"},
        {noThread, "rpc(thread/start: missing thread id)"},
    };
    for (const auto& [steps, expected] : cases) {
        // Each case gets its own server and runner, so that no process or thread known from one
        // case reaches the next. The store and its conversation are shared by all of them.
        CodexStandIn caseServer;
        caseServer.setScenario(steps);
        CodexAppServerRunner caseRunner(AgentRunnerTranscript::overStore(persistence));
        AgentRunRequest r = request();
        // request() points at the fixture's server and at whatever thread the conversation holds.
        // Both are changed: the binary to this case's server, and the thread to none, because an
        // earlier case may have stored one and the runner would then ask to resume it, whereas
        // these scenarios answer a thread start.
        r.binaryPath = caseServer.executable();
        r.resumedSessionId.reset();
        try {
            // The failure is recorded without leaving the loop, so the remaining cases still run.
            TestSupport::await(caseRunner.send(r));
            ADD_FAILURE() << "no error for " << expected;
        } catch (const AgentRunnerError& error) {
            EXPECT_EQ(error.debugText().toStdString(), expected);
        }
    }
}

// Two scenarios, one for each start of the server. The first process dies while its turn is
// running; the next send has to start a second process and continue the same thread there.
TEST_F(CodexRunner, DeathMidTurnThenRespawnWithIdsCountingOn) {
    std::vector<json> first = CodexStandIn::handshake();
    first.push_back(CodexStandIn::sent());
    first.push_back(CodexStandIn::reply(threadResult(kThread)));
    first.push_back(CodexStandIn::sent());
    first.push_back(CodexStandIn::reply(turnResult("t1")));
    // The pause keeps the exit apart from the reply before it, so that the process dies in the
    // middle of a turn that has begun. The exit status 1 returns in the expected error text.
    first.push_back({{"sleep", 100}});
    first.push_back({{"exit", 1}});
    server.setScenario(first, 1);
    std::vector<json> second = CodexStandIn::handshake();
    second.push_back(CodexStandIn::sent());
    second.push_back(CodexStandIn::reply(threadResult(kThread)));
    second.push_back(CodexStandIn::sent());
    second.push_back(CodexStandIn::reply(turnResult("t2")));
    second.push_back(turnNotification("turn/completed", "t2"));
    server.setScenario(second, 2);

    EXPECT_EQ(sendFailure(request()), "processDied [The agent exited with status 1]");
    TestSupport::await(runner->send(request()));
    EXPECT_EQ(server.starts(), 2);
    std::vector<qint64> ids;
    for (const json& line : server.received())
        if (line.contains("id"))
            ids.push_back(line["id"]);
    // Each process sees one handshake request, one for the thread and one for the turn: 1 to 3 in
    // the first and 4 to 6 in the second. Starting again at 1 would give 1, 2, 3, 1, 2, 3. Lines
    // without an id are notifications and are left out.
    EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4, 5, 6}));
    // The thread learnt before the death is resumed, not started again.
    EXPECT_EQ(sentWith("thread/resume").size(), 1u);
    EXPECT_EQ(sentWith("thread/resume")[0]["params"]["threadId"], kThread);
}

TEST_F(CodexRunner, StopInterruptsTheRunningTurn) {
    server.setScenarioFile(recording("interrupted-turn.jsonl"));
    // Nothing runs yet: nothing is sent.
    TestSupport::await(runner->cancel(conversationId));

    // The send is held and not awaited, so the turn goes on while the wait below processes events.
    auto send = runner->send(request());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // A stop has nothing to interrupt until the turn is known, so the cancel is repeated
            // until an interrupt has reached the server. The loop ends with the first one, and the
            // count below confirms that no second was sent.
            TestSupport::await(runner->cancel(conversationId));
            return !sentWith("turn/interrupt").empty();
        },
        20000));
    TestSupport::await(std::move(send)); // "interrupted" ends the send normally
    const auto interrupts = sentWith("turn/interrupt");
    ASSERT_EQ(interrupts.size(), 1u);
    const auto turn = recordedSteps("interrupted-turn.jsonl");
    // These identifiers come from the recording and differ from kThread, so the runner must have
    // taken them from the server's answers.
    EXPECT_EQ(interrupts[0]["params"]["threadId"], "01a26ba0-59b2-7793-bec8-e50cb58c938c");
    EXPECT_EQ(interrupts[0]["params"]["turnId"], "01a26ba0-5abe-73b1-9141-ba1389eaea08");
}

TEST_F(CodexRunner, StopEndsTheCommandsTheTurnLeftRunning) {
    std::vector<json> steps = CodexStandIn::handshake();
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(threadResult(kThread)));
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(turnResult("t1")));
    // Starts a real process below the server and writes its process id to the named file in the
    // server's folder, where the test finds it.
    steps.push_back({{"spawn", "command.pid"}});
    steps.push_back(CodexStandIn::notification("item/started", {{"threadId", kThread},
                                                                {"turnId", "t1"},
                                                                {"item",
                                                                 {{"type", "commandExecution"},
                                                                  {"id", "cmd1"},
                                                                  {"command", "sleep 40"},
                                                                  {"status", "inProgress"},
                                                                  {"aggregatedOutput", nullptr}}}}));
    steps.push_back(CodexStandIn::sent()); // turn/interrupt
    steps.push_back(CodexStandIn::reply(json::object()));
    steps.push_back(
        turnNotification("turn/completed", "t1", {{"turn", {{"id", "t1"}, {"status", "interrupted"}}}}));
    // Keeps the script reading after the turn has ended, because the clean request arrives only
    // then.
    steps.push_back({{"until", "thread/backgroundTerminals/clean"}});
    server.setScenario(steps);

    auto send = runner->send(request());
    const QString pidFile = server.folder() + QStringLiteral("/command.pid");
    // The started command shows as running before it ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transcript().size() == 2 && QFile::exists(pidFile); }, 20000));
    EXPECT_EQ(transcript().back().name, QStringLiteral("commandExecution"));
    const pid_t command = ProcessChecks::pidFrom(pidFile);
    // Without this check, a command that had never run would pass the last expectation too.
    ASSERT_TRUE(ProcessChecks::runs(command));

    TestSupport::await(runner->cancel(conversationId));
    TestSupport::await(std::move(send));
    // The clean request may still be on its way when the send ends. Six lines are due: two of the
    // handshake, then thread/start, turn/start, turn/interrupt and the clean request.
    ASSERT_TRUE(server.waitForReceived(6));
    const auto cleans = sentWith("thread/backgroundTerminals/clean");
    ASSERT_EQ(cleans.size(), 1u);
    EXPECT_EQ(cleans[0]["params"], json({{"threadId", kThread}}));
    // Nothing the turn started is left once the stop is done.
    EXPECT_FALSE(ProcessChecks::alive(command));
}

TEST_F(CodexRunner, TurnEndingInTheSameReadAsItsStartDoesNotHang) {
    // The end is handled before the send has resumed from the reply.
    std::vector<json> steps = CodexStandIn::handshake();
    steps.push_back(CodexStandIn::sent());
    steps.push_back(CodexStandIn::reply(threadResult(kThread)));
    steps.push_back(CodexStandIn::sent());
    // Both messages go out in one write. A notification step wraps its message in "received", and
    // "together" takes bare messages, hence the lookup at the end. If the runner noted a turn's
    // end only once the send had resumed, this end would be lost and the await below would not
    // return.
    steps.push_back(
        {{"together",
          {{{"id", 0}, {"result", turnResult("t1")}}, turnNotification("turn/failed", "t1")["received"]}}});
    server.setScenario(steps);
    EXPECT_EQ(sendFailure(request()), "rpc(turn/failed)");
}

// A stop ends what its turn started: a command, and a job that dropped the
// thread's mark from its environment (an orphan of the server's commands,
// which comes to the shell below the app). What runs below a job an earlier
// turn left (a window the user opened in that turn's server while this one
// ran) is not this turn's, though it carries the thread's mark and began
// during it; the server stays too.
TEST_F(CodexRunner, AStopEndsItsTurnsProcessesAndNothingBelowAnEarlierTurnsJob) {
    std::vector<json> steps = CodexStandIn::handshake();
    steps.push_back(CodexStandIn::sent()); // thread/start
    steps.push_back(CodexStandIn::reply(threadResult(kThread)));
    steps.push_back(CodexStandIn::sent()); // turn/start
    steps.push_back(CodexStandIn::reply(turnResult("t1")));
    // This job belongs to the first turn and outlives it. It writes server.pid, then waits for
    // server.go before it opens the process recorded in server.window.
    steps.push_back({{"job", "server"}});
    steps.push_back(
        turnNotification("turn/completed", "t1", {{"turn", {{"id", "t1"}, {"status", "completed"}}}}));
    steps.push_back(CodexStandIn::sent()); // thread/resume
    steps.push_back(CodexStandIn::reply(threadResult(kThread)));
    steps.push_back(CodexStandIn::sent()); // turn/start
    steps.push_back(CodexStandIn::reply(turnResult("t2")));
    // The second turn's own two processes: one directly below the server, and one that has lost
    // its parent. Both have to be gone after the stop.
    steps.push_back({{"spawn", "command.pid"}});
    steps.push_back({{"orphan", "orphan.pid"}});
    steps.push_back(CodexStandIn::notification("turn/started", {{"threadId", kThread}, {"turnId", "t2"}}));
    steps.push_back(CodexStandIn::sent()); // turn/interrupt
    steps.push_back(CodexStandIn::reply(json::object()));
    steps.push_back(
        turnNotification("turn/completed", "t2", {{"turn", {{"id", "t2"}, {"status", "interrupted"}}}}));
    steps.push_back({{"until", "thread/backgroundTerminals/clean"}});
    server.setScenario(steps);

    TestSupport::await(runner->send(request(QStringLiteral("one"))));
    storeThread(QString::fromStdString(kThread));
    auto second = runner->send(request(QStringLiteral("two")));
    const auto file = [this](const char* name) {
        return server.folder() + QLatin1Char('/') + QLatin1String(name);
    };
    // The size is checked and not mere existence, because a file can be there before the process
    // id has been written into it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return QFileInfo(file("command.pid")).size() > 0 && QFileInfo(file("orphan.pid")).size() > 0 &&
                   QFileInfo(file("server.pid")).size() > 0;
        },
        20000));
    // Creating this file lets the earlier job start its child now, while the second turn is
    // running. The child's start time therefore falls within that turn, and only its parentage
    // sets it apart.
    QFile go(file("server.go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(file("server.window")).size() > 0; }, 20000));

    TestSupport::await(runner->cancel(conversationId));
    TestSupport::await(std::move(second));
    // The note counts just the two processes of the stopped turn. Had the earlier job or its child
    // been ended as well, the number would be higher.
    EXPECT_EQ(runner->takeEndNote(conversationId),
              QStringLiteral("Ended 2 processes the turn had started: sleep (2)."));
    for (const char* name : {"command.pid", "orphan.pid"})
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(file(name)))) << name;
    // These two must survive the stop, so nothing else will end them; the test kills them itself
    // once it has seen them running.
    for (const char* name : {"server.pid", "server.window"}) {
        const pid_t pid = ProcessChecks::pidFrom(file(name));
        EXPECT_TRUE(ProcessChecks::runs(pid)) << name;
        ::kill(pid, SIGKILL);
    }
}
