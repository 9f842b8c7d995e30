// Runs through the run store into a real temporary object store: the
// transcript and the session identifier as the store actors write them.

#include "ProcessChecks.h"
#include "ShellRunnerFixture.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"
#include "runners/AgentRunnerStore.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Plays scripted agent turns through an AgentRunnerStore and then reads the database back to see
// what the turns left there. A test makes a conversation, sets up the numbered turns with
// playTurn() or playFile(), and sends requests; run() sends one and waits for the outcome
// announced on NotificationHub. The reading helpers go through a new context or reader actor on
// the shared persistence, so they see what was stored and not what the run store holds in memory.
// SetUp() must have given the store its container before anything is sent. Tests that play a
// restart of the app build further AgentRunnerStore objects on the same persistence.
class StoreRunTest : public ShellRunnerFixture {
protected:
    void SetUp() override {
        // The base set-up runs first because the next line already asks the fixture for a path;
        // the persistence must then exist before the store is handed it.
        ShellRunnerFixture::SetUp();
        persistence = Persistence::setup(path(QStringLiteral("data/default.store")));
        store.setModelContainer(persistence);
    }

    // The first call in a test inserts the project and the agent row; later calls only add a
    // conversation to them. The agent row therefore keeps the type of that first call: in a test
    // that goes from claude to pi, the pi conversation hangs from the same row, and its run gets
    // its type from the argument of send().
    PersistentIdentifier makeConversation(AgentType agent) {
        // One project and one agent row (paths are unique) hold every conversation.
        auto context = persistence->makeContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Only the identifiers are kept between calls, not the pointers, because the rows were
        // inserted through a context that is local to this call.
        if (!m_project) {
            auto* project = context->insert(std::make_unique<Project>(
                QUrl::fromLocalFile(path(QStringLiteral("project"))), std::nullopt, true, 0, now));
            auto* owner = context->insert(std::make_unique<Agent>(agent, m_agent, true, 0, now));
            context->save();
            m_project = project->id();
            m_owner = owner->id();
        }
        // Project and agent are looked up by identifier in this call's context, so the first call
        // and later ones take the same path and the conversation links to objects of its own
        // context.
        auto* conversation = context->insert(std::make_unique<Conversation>(
            context->object<Project>(*m_project), context->object<Agent>(*m_owner), now, now));
        context->save();
        return conversation->id();
    }

    // Sends and waits for the run's announcement.
    QString run(const AgentRunRequest& request, AgentType agent) {
        // QSignalSpy::wait() counts only signals that arrive while it waits. The helper therefore
        // relies on the announcement coming through the event loop after send() has returned.
        QSignalSpy finished(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
        store.send(request, agent);
        // After 20 seconds without an announcement the caller gets a text that equals none of the
        // expected outcomes, so its comparison fails with a readable value instead of hanging.
        if (!finished.wait(20000))
            return QStringLiteral("no end");
        // The second argument of the signal is the outcome; the tests here expect "finished",
        // "failed" or "cancelled".
        return finished.last().at(1).toString();
    }

    // Reads through an actor of its own, and blocks until the future has its result.
    std::vector<TranscriptEntry> entries(const PersistentIdentifier& conversation) {
        ConversationItemModelActor reader(persistence);
        return TestSupport::await(reader.loadTranscriptEntries(conversation));
    }

    // Sets no session to resume. A test that wants a certain session puts it into resumedSessionId
    // itself; otherwise it is up to the store to continue the conversation's session.
    AgentRunRequest requestFor(const PersistentIdentifier& conversation, const QString& prompt) const {
        AgentRunRequest r = request(prompt);
        r.conversationId = conversation;
        return r;
    }

    // The fetch asks for no order, which is enough here because the tests expect at most one
    // failure in a conversation.
    QStringList failureTexts(const PersistentIdentifier& conversation) {
        auto context = persistence->makeContext();
        QStringList texts;
        for (FailureEvent* failure :
             context->fetch<FailureEvent>({QStringLiteral("conversation_id = ?"), {conversation.id}}))
            texts << failure->text();
        return texts;
    }

    // Gives nullopt both when the conversation has no row and when its row holds no session
    // identifier. An empty string that was stored comes back as a value, and one test below
    // depends on that difference.
    std::optional<QString> storedSession(const PersistentIdentifier& conversation) {
        auto context = persistence->makeContext();
        const Conversation* stored = context->object<Conversation>(conversation);
        return stored ? stored->agentResumedSessionId() : std::nullopt;
    }

    // Declared before the store, so the store is destroyed first, while this pointer still holds
    // the persistence.
    std::shared_ptr<Persistence> persistence;
    AgentRunnerStore store;
    // Empty until the first makeConversation(). GoogleTest builds a new fixture for each test, so
    // the identifiers do not carry over to another test's database.
    std::optional<PersistentIdentifier> m_project;
    std::optional<PersistentIdentifier> m_owner;
};

// The kernel's name for a process, which changes on exec: a shell that execs sleep reads "sh"
// before and "sleep" after. A pid without a /proc entry gives an empty name, so a polling caller
// simply sees no match yet.
QByteArray commOf(pid_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// Builds the expected entry for a tool call. Names and outputs are compared as the agent wrote
// them: Claude Code's tool is "Bash", pi's is "bash".
TranscriptEntry tool(const QString& callId, const QString& name, const QByteArray& input,
                     const QString& output) {
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::toolInvocation;
    entry.callId = callId;
    entry.name = name;
    entry.input = input;
    entry.output = output;
    return entry;
}

} // namespace

// Two turns in one conversation: the first brings a tool call, an answer, a session and token
// counts, the second only a line of text.
TEST_P(StoreRunTest, ClaudeCodeTranscriptSessionAndWindowReachTheStore) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    playFile(1, TestSupport::testData(QStringLiteral("agents/claude-print-tool-turn.jsonl")));
    // This turn writes neither a session identifier nor a result line. The session and token
    // values checked at the end must therefore come from the first turn and outlast the second.
    playTurn(2, "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m2\",\"content\":[{\"type\":\"text\","
                "\"text\":\"again\"}]}}'\n");
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("say hi")), AgentType::claude),
              QStringLiteral("finished"));
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("more")), AgentType::claude),
              QStringLiteral("finished"));

    // Both turns stand in one transcript in the order they happened, with the tool call between
    // its prompt and the answer.
    EXPECT_EQ(
        entries(conversation),
        (std::vector<TranscriptEntry>{
            TranscriptEntry::user(QStringLiteral("say hi")),
            tool(QStringLiteral("toolu_40f51399e4fa40a6b036"), QStringLiteral("Bash"),
                 R"({"command":"echo hi-from-tool","description":"echo"})", QStringLiteral("hi-from-tool")),
            TranscriptEntry::agent(QStringLiteral("All done: the tool said hi.")),
            TranscriptEntry::user(QStringLiteral("more")),
            TranscriptEntry::agent(QStringLiteral("again")),
        }));
    auto context = persistence->makeContext();
    const Conversation* stored = context->object<Conversation>(conversation);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->agentResumedSessionId(), QStringLiteral("aa15743d-218c-45f9-87d4-c727f2e0f8bb"));
    EXPECT_EQ(stored->lastMaxTokens(), 1000000);
    EXPECT_EQ(stored->lastTotalProcessedTokens(), 168); // with the result line's output count
    // The second request named no session, so finding the identifier among the second start's
    // arguments shows that the store took it from what the first turn had left.
    EXPECT_TRUE(agentArguments(2).contains(QStringLiteral("aa15743d-218c-45f9-87d4-c727f2e0f8bb")));
}

TEST_P(StoreRunTest, PiTranscriptAndSessionReachTheStore) {
    const PersistentIdentifier conversation = makeConversation(AgentType::pi);
    playFile(1, TestSupport::testData(QStringLiteral("agents/pi-json-tool-turn.jsonl")));
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("say hi")), AgentType::pi),
              QStringLiteral("finished"));
    // The tool output keeps its trailing newline here, while the Claude Code output in the test
    // above is expected without one.
    EXPECT_EQ(entries(conversation),
              (std::vector<TranscriptEntry>{
                  TranscriptEntry::user(QStringLiteral("say hi")),
                  tool(QStringLiteral("call_03b7f8d4d"), QStringLiteral("bash"),
                       R"({"command":"echo hi-from-pi-tool"})", QStringLiteral("hi-from-pi-tool\n")),
                  TranscriptEntry::agent(QStringLiteral("pi finished the job.")),
              }));
    auto context = persistence->makeContext();
    const Conversation* stored = context->object<Conversation>(conversation);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->agentResumedSessionId(), QStringLiteral("01a26b61-006c-77e9-b852-697b93353998"));
    // For pi the check is on the tokens in use; the Claude Code test checks the window size and
    // the processed total instead.
    EXPECT_EQ(stored->lastUsedTokens(), 109);
}

// Covers a path that does not exist, a file that cannot be executed, and the project's own path.
// In these cases no agent starts, so the prompt must come back to the user instead of staying in
// the transcript.
TEST_P(StoreRunTest, AnExecutableThatCannotStartHandsThePromptBack) {
    const QString notExecutable = path(QStringLiteral("plain-file"));
    writeFile(notExecutable, "#!/bin/sh\n");
    // Each problem text begins with a space because it is appended to the path: "Claude Code could
    // not be started: " + ".../missing/claude" + " does not exist."
    const struct {
        QString binary;
        QString problem;
    } cases[] = {
        {path(QStringLiteral("missing/claude")), QStringLiteral(" does not exist.")},
        {notExecutable, QStringLiteral(" is not an executable file.")},
        {path(QStringLiteral("project")), QStringLiteral(" is not an executable file.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary.toStdString());
        // A new conversation for each case keeps the failure rows and the returned prompt of one
        // case out of the next one's checks.
        const PersistentIdentifier conversation = makeConversation(AgentType::claude);
        AgentRunRequest request = requestFor(conversation, QStringLiteral("keep me"));
        request.binaryPath = c.binary;
        // Created anew in each round, so the count of one further down stands for this case alone.
        QSignalSpy returned(&store, &AgentRunnerStore::promptReturned);
        ASSERT_EQ(run(request, AgentType::claude), QStringLiteral("failed"));
        const QString why = QStringLiteral("Claude Code could not be started: ") + c.binary + c.problem;
        // The stored row carries the prefix "The agent run failed: ", while the reason handed back
        // with the prompt is the bare text.
        EXPECT_EQ(failureTexts(conversation), QStringList{QStringLiteral("The agent run failed: ") + why});
        // Nothing was stored of the prompt: it goes back to whoever writes in this conversation.
        for (const TranscriptEntry& entry : entries(conversation))
            EXPECT_NE(entry.kind, TranscriptEntry::Kind::user);
        ASSERT_EQ(returned.size(), 1);
        // The signal is checked only for the conversation it names; the prompt and the reason are
        // then collected with takeReturnedPrompt().
        EXPECT_EQ(returned.first().at(0).value<PersistentIdentifier>(), conversation);
        const auto back = store.takeReturnedPrompt(conversation);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->prompt, QStringLiteral("keep me"));
        EXPECT_EQ(back->why, why);
        // Taking the prompt removes it, so it cannot be put back into the editor twice.
        EXPECT_FALSE(store.takeReturnedPrompt(conversation));
    }
}

TEST_P(StoreRunTest, SilentFailureIsStoredAsAFailureItem) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    // Nothing goes to standard output, so the line on standard error is all the store has to
    // explain the failure.
    playTurn(1, "echo 'Error: not logged in' >&2; exit 1\n");
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("x")), AgentType::claude),
              QStringLiteral("failed"));
    auto context = persistence->makeContext();
    const std::vector<FailureEvent*> failures =
        context->fetch<FailureEvent>({QStringLiteral("conversation_id = ?"), {conversation.id}});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(
        failures.front()->text(),
        QStringLiteral("The agent run failed: The agent exited with status 1 without an answer: Error: not "
                       "logged in"));
    // The JSON holds the reason without the prefix of the shown text. The comparison is byte for
    // byte, so spacing counts as well.
    EXPECT_EQ(
        failures.front()->rawJSON(),
        QByteArray(R"({"error":"The agent exited with status 1 without an answer: Error: not logged in"})"));
    // The prompt was stored before the agent ran: nothing is handed back.
    EXPECT_FALSE(store.takeReturnedPrompt(conversation));
}

// An agent whose session to resume is gone on its side (Claude Code: "No
// conversation found", pi: "No session found") fails that turn once, in its
// own words, and the next prompt starts a session afresh.
TEST_P(StoreRunTest, AMissingSessionFailsOneTurnAndTheNextStartsAfresh) {
    // For each agent, `gone` is the script of the turn that cannot resume and `fresh` the one
    // after it; `resume` is the flag that asks for an old session. The claude script still writes
    // a result line, so its failure reads "status 1: ...", while pi writes only to standard error
    // and gets "status 1 without an answer: ...".
    const struct {
        AgentType agent;
        QByteArray gone;
        QString failure;
        QByteArray fresh;
        QString resume;
    } cases[] = {
        {AgentType::claude,
         "echo '{\"type\":\"result\",\"subtype\":\"error_during_execution\",\"is_error\":true,"
         "\"session_id\":\"gone-1\",\"result\":\"\"}'\n"
         "echo 'No conversation found with session ID: gone-1' >&2; exit 1\n",
         QStringLiteral("The agent run failed: The agent exited with status 1: No conversation found with "
                        "session ID: gone-1"),
         "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"fresh-2\"}'\n"
         "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m2\",\"content\":[{\"type\":\"text\","
         "\"text\":\"hello again\"}]}}'\n",
         QStringLiteral("--resume")},
        {AgentType::pi, "echo \"No session found matching 'gone-1'\" >&2; exit 1\n",
         QStringLiteral("The agent run failed: The agent exited with status 1 without an answer: No session "
                        "found matching 'gone-1'"),
         "echo '{\"type\":\"session\",\"version\":3,\"id\":\"fresh-2\"}'\n"
         "echo "
         "'{\"type\":\"message_end\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"text\","
         "\"text\":\"hello again\"}],\"stopReason\":\"stop\"}}'\n",
         QStringLiteral("--session")},
    };
    // Counts agent starts across the whole test, not within a case: claude takes turns 1 and 2, pi
    // takes 3 and 4.
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(AgentTypes::rawValue(c.agent).toStdString());
        const PersistentIdentifier conversation = makeConversation(c.agent);
        playTurn(++turn, c.gone);
        AgentRunRequest first = requestFor(conversation, QStringLiteral("one"));
        first.resumedSessionId = QStringLiteral("gone-1");
        ASSERT_EQ(run(first, c.agent), QStringLiteral("failed"));
        EXPECT_EQ(failureTexts(conversation), QStringList{c.failure});
        // Comparing an optional with a plain string holds only if there is a value, so the failed
        // turn must leave an empty string behind, not nullopt. In the claude case this also shows
        // that the "gone-1" in the error result was not stored again.
        EXPECT_EQ(storedSession(conversation), QString());
        // Shows that the agent really was asked to resume, so the failure is the missing session
        // and not some other end.
        EXPECT_TRUE(agentArguments(turn).contains(c.resume));

        playTurn(++turn, c.fresh);
        AgentRunRequest second = requestFor(conversation, QStringLiteral("two"));
        // Passes on exactly what the failed turn left, an optional holding an empty string. The
        // store must read that as no session and leave the resume flag out, as checked below.
        second.resumedSessionId = storedSession(conversation);
        ASSERT_EQ(run(second, c.agent), QStringLiteral("finished"));
        EXPECT_FALSE(agentArguments(turn).contains(c.resume));
        EXPECT_EQ(storedSession(conversation), QStringLiteral("fresh-2"));
        EXPECT_EQ(entries(conversation).back(), TranscriptEntry::agent(QStringLiteral("hello again")));
        // Still the one row of the first turn: the fresh turn added no failure.
        EXPECT_EQ(failureTexts(conversation).size(), 1);
    }
}

// The exit status alone does not decide the outcome: both pi cases exit with 0 and must still
// fail, one through the error in its message, the other because no answer came.
TEST_P(StoreRunTest, AgentFailuresAfterTheirFirstLineFailTheTurn) {
    // In the scripts `$$` is the agent itself and `$PPID` the shell that started it. With the
    // shell killed, the agent lives on in `sleep 5`, so the turn has two processes to end, "my
    // agent" and "sleep". A pi message with empty content and an error counts as no message, hence
    // 0 there.
    struct Case {
        const char* name;
        AgentType agent;
        QByteArray script;
        QString failure;
        int messages; // agent messages the turn stored
    } cases[] = {
        {"claude killed after a message", AgentType::claude,
         "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"content\":[{\"type\":\"text\","
         "\"text\":\"halfway\"}]}}'\nkill -9 $$\n",
         QStringLiteral("The agent run failed: The agent ended by signal 9 (killed)."), 1},
        {"its shell killed under it", AgentType::claude,
         "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m1\",\"content\":[{\"type\":\"text\","
         "\"text\":\"halfway\"}]}}'\nkill -9 $PPID; sleep 5\n",
         // The agent outlived its shell: the turn ends it.
         QStringLiteral("The agent run failed: The agent's shell ended by signal 9 (killed).\n"
                        "Ended 2 processes the turn had started: my agent, sleep."),
         1},
        {"pi provider unreachable, exit 0", AgentType::pi,
         "echo '{\"type\":\"session\",\"id\":\"p1\"}'\n"
         "echo '{\"type\":\"message_end\",\"message\":{\"role\":\"assistant\",\"content\":[],"
         "\"stopReason\":\"error\",\"errorMessage\":\"Connection error.\"}}'\n"
         "echo '{\"type\":\"agent_end\",\"messages\":[]}'\n",
         QStringLiteral("The agent run failed: Connection error."), 0},
        // Neither an answer nor an error: the turn says so.
        {"pi answers nothing, exit 0", AgentType::pi,
         "echo '{\"type\":\"session\",\"id\":\"p2\"}'\necho '{\"type\":\"agent_end\",\"messages\":[]}'\n",
         QStringLiteral("The agent run failed: The agent ended without an answer and wrote no error."), 0},
        // The error came as a message of the agent's: the failure does not repeat it.
        {"claude error shown as a message", AgentType::claude,
         "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m2\",\"model\":\"<synthetic>\",\"content\":[{"
         "\"type\":\"text\",\"text\":\"API Error: 500 Internal Server Error\"}]}}'\n"
         "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":true,"
         "\"result\":\"API Error: 500 Internal Server Error\"}'\nexit 1\n",
         QStringLiteral("The agent run failed: The agent exited with status 1."), 1},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PersistentIdentifier conversation = makeConversation(c.agent);
        playTurn(++turn, c.script);
        ASSERT_EQ(run(requestFor(conversation, QStringLiteral("go")), c.agent), QStringLiteral("failed"));
        EXPECT_EQ(failureTexts(conversation), QStringList{c.failure});
        // What the agent said before it failed stays, ahead of the failure.
        auto context = persistence->makeContext();
        // In the "halfway" cases the text written before the kill must still be there, giving 1.
        // The cast avoids comparing a signed number with the unsigned size.
        EXPECT_EQ(
            context->fetch<AgentMessage>({QStringLiteral("conversation_id = ?"), {conversation.id}}).size(),
            size_t(c.messages));
    }
}

// The agent killed mid-tool (its own error line written, a tool left in a
// session of its own), or exiting with a status of its own: the failure says
// how it ended in its words alone, nothing it started runs 2 s later, and no
// call stays running.
TEST_P(StoreRunTest, AnAgentThatDiesMidToolLeavesNothingRunning) {
    // Opens call "c1" and no result for it ever follows. The script echoes this line inside single
    // quotes, so it must not contain one itself.
    const QByteArray toolLine =
        R"({"type":"assistant","session_id":"s1","message":{"id":"m1","content":[{"type":"tool_use","id":"c1","name":"Bash","input":{"command":"sleep 30"}}]}})";
    // `end` is the script's last command. The expected text joins how the agent ended, its line
    // from standard error and, on a second line, what the turn had to end: here the one sleep.
    const struct {
        QByteArray end;
        QString failure;
    } cases[] = {
        {"kill -9 $$", QStringLiteral("The agent run failed: The agent ended by signal 9 (killed): Error: "
                                      "lost the tool\nEnded 1 process the turn had started: sleep.")},
        {"exit 3",
         QStringLiteral("The agent run failed: The agent exited with status 3: Error: lost the tool\n"
                        "Ended 1 process the turn had started: sleep.")},
    };
    int turn = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end.toStdString());
        const PersistentIdentifier conversation = makeConversation(AgentType::claude);
        // A file for each turn, so the second case cannot pick up the pid of the first case's
        // tool.
        const QString pidFile = path(QStringLiteral("tool-%1.pid").arg(++turn));
        const QByteArray quoted = LoginShell::quote(pidFile).toUtf8();
        // The tool starts under setsid, outside the agent's session and process group. Its `$$`
        // sits in single quotes, so the inner shell writes its own pid, and exec keeps that pid
        // for sleep. The loop holds the agent until the file has content and the process is named
        // sleep; if it died sooner, the failure row could name "sh" instead.
        playTurn(turn, "echo '" + toolLine + "'\nsetsid sh -c 'echo $$ > " + quoted +
                           "; exec sleep 30' &\nwhile [ ! -s " + quoted + " ] || [ \"$(cat /proc/$(cat " +
                           quoted +
                           ")/comm)\" != sleep ]; do sleep 0.05; done\necho 'Error: lost the tool' >&2\n" +
                           c.end + "\n");
        ASSERT_EQ(run(requestFor(conversation, QStringLiteral("go")), AgentType::claude),
                  QStringLiteral("failed"));
        EXPECT_EQ(failureTexts(conversation), QStringList{c.failure});
        const pid_t tool = ProcessChecks::pidFrom(pidFile);
        // Without a real pid the next check would say nothing about the tool.
        ASSERT_GT(tool, 0);
        // Polls with the event loop running, for at most 2 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::runs(tool); }, 2000));
        auto context = persistence->makeContext();
        // A tool call refers to its group and not to the conversation, so the query goes through
        // the conversation items to find the calls of this conversation.
        const std::vector<ToolInvocation*> calls = context->fetch<ToolInvocation>(
            {QStringLiteral(
                 "parent_group_id IN (SELECT id FROM conversation_items WHERE conversation_id = ?)"),
             {conversation.id}});
        ASSERT_EQ(calls.size(), 1u);
        // The agent never reported a result, so closing the call falls to the store, which gives
        // it a fixed text as output.
        EXPECT_EQ(calls.front()->status(), ToolInvocationStatus::failed);
        EXPECT_EQ(calls.front()->output(), AgentRunnerStore::failedRunCallText());
    }
}

// Calls a run of an earlier start left running (the app quit or crashed
// under it) are closed once the store is given to the runs: none is shown
// running for ever. A call made since is no earlier run's.
TEST_P(StoreRunTest, CallsLeftRunningByAnEarlierStartAreClosed) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    ConversationItemModelActor writer(persistence);
    // Stands for the call of an earlier start: written straight to the database as running, with
    // no run behind it.
    TestSupport::await(writer.appendToolInvocation(
        conversation, "{}", QStringLiteral("Bash"), QStringLiteral("Bash"), QStringLiteral("old"),
        std::nullopt, std::nullopt, ToolInvocationStatus::running));
    // Puts at least a full millisecond between the old call and the new store. Taken at .100, the
    // mark is .101 and the wait ends at .102 or later, so the two cannot share a timestamp.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentDateTimeUtc() > before; }, 1000));
    AgentRunnerStore restarted;
    restarted.setModelContainer(persistence);
    // Written right after the store got its container, perhaps while the closing is still under
    // way, and it must be spared all the same.
    TestSupport::await(writer.appendToolInvocation(
        conversation, "{}", QStringLiteral("Bash"), QStringLiteral("Bash"), QStringLiteral("new"),
        std::nullopt, std::nullopt, ToolInvocationStatus::running));
    // Opens a new context on each call so that polling sees what another actor has written
    // meanwhile. A call that is not found gives nullopt, which equals no status.
    const auto status = [&](const char* id) {
        auto context = persistence->makeContext();
        const auto calls =
            context->fetch<ToolInvocation>({QStringLiteral("tool_call_id = ?"), {QString::fromLatin1(id)}});
        return calls.empty() ? std::optional<ToolInvocationStatus>() : calls.front()->status();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return status("old") == ToolInvocationStatus::failed; }, 20000));
    // Checked only after the old call was closed, when the clean-up has shown that it ran.
    EXPECT_EQ(status("new"), ToolInvocationStatus::running);
    auto context = persistence->makeContext();
    EXPECT_EQ(context->fetch<ToolInvocation>({QStringLiteral("tool_call_id = 'old'")}).front()->output(),
              AgentRunnerStore::interruptedCallText());
}

// A turn cut off by Zorvan's end (a quit, a crash) says so at the next start.
TEST_P(StoreRunTest, ATurnCutOffByTheAppsEndSaysSoAtTheNextStart) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    const QString started = path(QStringLiteral("started"));
    playTurn(1, "touch " + LoginShell::quote(started).toUtf8() + "; sleep 40\n");
    // Held by pointer so that the test can destroy it in the middle of the turn.
    auto first = std::make_unique<AgentRunnerStore>();
    first->setModelContainer(persistence);
    ASSERT_TRUE(first->send(requestFor(conversation, QStringLiteral("go")), AgentType::claude));
    // The file is the script's first act, so from here on the agent is surely running; its sleep
    // of 40 seconds outlasts the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(started); }, 20000));
    // Destroying the store while the agent sleeps plays the end of the app. The next line shows
    // that this writes no failure itself; the row comes only with the next start.
    first.reset();
    EXPECT_TRUE(failureTexts(conversation).isEmpty());
    AgentRunnerStore restarted;
    restarted.setModelContainer(persistence);
    // The row is written some time after setModelContainer() returns, so the test polls for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failureTexts(conversation).isEmpty(); }, 20000));
    EXPECT_EQ(failureTexts(conversation), QStringList{AgentRunnerStore::cutOffTurnText()});
    // Told once.
    AgentRunnerStore again;
    again.setModelContainer(persistence);
    // A row that should not appear gives no event to wait for, so a third start simply gets 200 ms
    // in which it could have added one.
    QTest::qWait(200);
    EXPECT_EQ(failureTexts(conversation).size(), 1);
}

TEST_P(StoreRunTest, StopEndsRunningToolCallsAsCancelledAndSaysSo) {
    // The last case has no tool line: the stop then comes before the agent has written anything,
    // and must give the same outcome and row.
    struct Case {
        const char* name;
        AgentType agent;
        QByteArray toolLine; // opens call "c1"
    } cases[] = {
        {"claude", AgentType::claude,
         R"({"type":"assistant","session_id":"s1","message":{"id":"m1","content":[{"type":"tool_use","id":"c1","name":"Bash","input":{"command":"sleep 40"}}]}})"},
        {"pi", AgentType::pi,
         R"({"type":"message_end","message":{"role":"assistant","content":[{"type":"toolCall","id":"c1","name":"bash","arguments":{"command":"sleep 40"}}],"stopReason":"toolUse"}})"},
        {"before any output", AgentType::claude, QByteArray()},
    };
    int turn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PersistentIdentifier conversation = makeConversation(c.agent);
        // The counter goes up only at playTurn() below, hence the + 1 to give the files this
        // turn's number.
        const QString pidFile = path(QStringLiteral("tool-%1.pid").arg(turn + 1));
        // And one in a session of its own, as the agents start their tools.
        const QString sessionPidFile = path(QStringLiteral("session-tool-%1.pid").arg(turn + 1));
        QByteArray script;
        if (!c.toolLine.isEmpty())
            script += "echo '" + c.toolLine + "'\n";
        script +=
            "setsid sh -c 'echo $$ > " + LoginShell::quote(sessionPidFile).toUtf8() + "; exec sleep 40' &\n";
        // `$!` is the pid of the sleep just put in the background. The agent then waits, so the
        // turn consists of three processes: the agent and its two sleeps.
        script += "sleep 40 & echo $! > " + LoginShell::quote(pidFile).toUtf8() + "; wait\n";
        playTurn(++turn, script);

        // run() would wait for the end of the turn, but this test has to act in the middle of it,
        // so it watches the announcement itself.
        QSignalSpy finished(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
        ASSERT_TRUE(store.send(requestFor(conversation, QStringLiteral("go")), c.agent));
        // The run's task holds its runner to its end, whatever the end adds.
        const std::weak_ptr<AgentRunner> runner = store.shellRunner(conversation);
        // If the runner were gone already, the later wait for its end would pass without having
        // shown anything.
        ASSERT_FALSE(runner.expired());
        // With a tool line there must also be two entries, the prompt and the call, so that the
        // stop finds an open call in the database to close.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // Both jobs are sleeps by now, as the stop's row names them.
                return commOf(ProcessChecks::pidFrom(pidFile)) == "sleep" &&
                       commOf(ProcessChecks::pidFrom(sessionPidFile)) == "sleep" &&
                       (c.toolLine.isEmpty() || entries(conversation).size() == 2);
            },
            20000));
        // The checks after this do not poll: once the cancellation has completed, the processes
        // must already be gone.
        TestSupport::await(store.cancelRunner(conversation));
        // The stopped agent's group is gone, and its end adds nothing.
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(pidFile)));
        // This one left the agent's process group through setsid, so a signal to that group alone
        // would not have reached it.
        EXPECT_FALSE(ProcessChecks::alive(ProcessChecks::pidFrom(sessionPidFile)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return runner.expired(); }, 20000));
        // The stopped shell has ended and been reaped, and is deleted with it.
        ASSERT_TRUE(QTest::qWaitFor([] { return !ProcessChecks::hasChildren(); }, 20000));
        // Objects handed to deleteLater() wait for the event loop to delete them; this carries out
        // the pending deletions now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Counted after the runner and its processes are gone, so a second announcement from the
        // process's own end would show up here.
        ASSERT_EQ(finished.size(), 1);
        EXPECT_EQ(finished.at(0).at(1).toString(), QStringLiteral("cancelled"));
        // The stopped turn says so in a row of its own, with what the stop ended.
        const QStringList rows = failureTexts(conversation);
        ASSERT_EQ(rows.size(), 1) << rows.join(u'|').toStdString();
        EXPECT_TRUE(rows[0].startsWith(AgentRunnerStore::stoppedTurnText() +
                                       QStringLiteral("\nEnded 3 processes the turn had started: ")))
            << rows[0].toStdString();
        // The two sleeps are grouped as "sleep (2)", but their place in the list is left open: "my
        // agent, sleep (2)." passes by the first form, a list that goes on after them by the
        // second.
        EXPECT_TRUE(rows[0].endsWith(QStringLiteral("sleep (2).")) ||
                    rows[0].contains(QStringLiteral("sleep (2), ")))
            << rows[0].toStdString();
        auto context = persistence->makeContext();
        // The fetch has no filter, so later rounds also look at the calls of earlier cases, which
        // must still be closed in the same way.
        for (ToolInvocation* call : context->fetch<ToolInvocation>()) {
            if (call->toolCallId() != QStringLiteral("c1"))
                continue;
            // A stopped call has the same status as a failed one; its output is what tells them
            // apart.
            EXPECT_EQ(call->status(), ToolInvocationStatus::failed);
            EXPECT_EQ(call->output(), QStringLiteral("cancelled"));
        }
        // The loop above checks nothing when there are no rows, so a case that opened a call also
        // demands that one exists.
        if (!c.toolLine.isEmpty()) {
            EXPECT_FALSE(context->fetch<ToolInvocation>().empty());
        }
    }
}

// The parameter is the shell the tests run under, and it also ends each test's name, as in
// "/bash". GoogleTest accepts only letters, digits and underscores there, so a value with a slash,
// such as a path, would need another naming function.
INSTANTIATE_TEST_SUITE_P(Shells, StoreRunTest, ::testing::Values(QStringLiteral("bash")),
                         [](const auto& info) { return info.param.toStdString(); });
