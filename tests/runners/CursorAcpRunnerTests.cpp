/*
 * Each test writes a scenario for a scripted agent process, runs one or more sends through the
 * runner, then compares three records: the log of lines the agent received, the stored transcript
 * items and the captured log messages. A scenario maps a method name to steps, and a step says
 * what the agent emits and with which result or error it answers. The project folder keeps the
 * agent's log across processes, so tests that count messages in a loop delete it first. A runner
 * keeps its agent process between sends, and loops that need a fresh handshake or session replace
 * the runner.
 */
#include "ProcessChecks.h"
// The Cursor runner against the stand-in ACP agent: the connection and its
// framing, the agent's requests, sessions and model selection, and prompt
// turns turned into transcript items.

#include "CursorAcpFixture.h"
#include "runners/CursorAcpConnection.h"

#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>

using nlohmann::json;

namespace {

// The identifier a new session gets in these tests, also when the scenario does not script
// session/new. Updates built without an explicit session are addressed to it.
const char* const kSession = "sess-new";

// Builds a notification: it has no id, so the runner owes no answer. Passing another session lets
// a test address a loaded session, or one the runner does not follow.
json update(const json& body, const char* sessionId = kSession) {
    return {{"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params", {{"sessionId", sessionId}, {"update", body}}}};
}

// One piece of agent text. Consecutive pieces are joined by the runner, so a test can split a
// sentence at any point and expect a single stored message.
json chunk(const char* text) {
    return update(
        {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}});
}

// A prompt step that emits the given messages, then ends the turn.
json promptEmitting(const json& emits, const json& result = {{"stopReason", "end_turn"}}) {
    // The array holds one step, enough for one prompt. A test that scripts two prompts in a row,
    // with a different course for each, writes its own array.
    return {{"session/prompt", json::array({{{"emit", emits}, {"result", result}}})}};
}

} // namespace

// ---------------------------------------------------------------------------
// Connection

TEST_F(CursorAcpFixture, HandshakeSessionAndPromptGoOutInOrder) {
    // The default request names a model but no effort, so exactly one config option is sent
    // between opening the session and the prompt.
    ASSERT_EQ(run(request(QStringLiteral("hello"))), std::nullopt);

    const auto log = agentLog();
    // The process mark plus five messages: initialize, authenticate, session/new, the model
    // selection and the prompt. It is an assertion that stops the test because the lines are
    // indexed below.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(log[0].contains("_start"));
    // The whole message is compared, so any added or changed capability fails here. File access
    // and terminals are declared as unsupported, which agrees with the refusals that the runner
    // sends when an agent asks for them anyway.
    const json expectedInitialize = json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{
        "protocolVersion":1,
        "clientInfo":{"name":"zorvan","title":"Zorvan","version":"0.1.0"},
        "clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false,
                              "_meta":{"parameterizedModelPicker":true}}}})");
    EXPECT_EQ(log[1], expectedInitialize);
    EXPECT_EQ(log[2], json::parse(R"({"jsonrpc":"2.0","id":2,"method":"authenticate",
                                      "params":{"methodId":"cursor_login"}})"));
    // Built in code instead of parsed from text because the working directory is the temporary
    // project folder, known only at run time.
    EXPECT_EQ(log[3], (json{{"jsonrpc", "2.0"},
                            {"id", 3},
                            {"method", "session/new"},
                            {"params", {{"cwd", m_project.toStdString()}, {"mcpServers", json::array()}}}}));
    // Only the position and the number are checked here; which option and value are sent is
    // covered by the test of model and effort.
    EXPECT_EQ(log[4]["method"], "session/set_config_option");
    EXPECT_EQ(log[4]["id"], 4);
    EXPECT_EQ(log[5], json::parse(R"({"jsonrpc":"2.0","id":5,"method":"session/prompt",
        "params":{"sessionId":"sess-new","prompt":[{"type":"text","text":"hello"}]}})"));

    const auto items = transcript();
    // The scripted turn produced no text, and an answer without text leaves no agent item, so the
    // prompt stands alone.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].kind, "user");
    EXPECT_EQ(items[0].text, "hello");
}

TEST_F(CursorAcpFixture, NewProcessAfterExitNumbersFromOneAndResumesSession) {
    ASSERT_EQ(run(request(QStringLiteral("one"))), std::nullopt);
    // The runner may delete the connection once its process has ended. The QPointer then turns
    // null, and the wait below accepts that as well as a connection that reports it is not
    // running.
    const QPointer<CursorAcpConnection> connection = m_runner->findChild<CursorAcpConnection*>();
    ASSERT_TRUE(connection && connection->isRunning());
    // The first line of the log is the mark of the first process, so this is the pid to kill.
    const auto pid = pid_t(agentLog().front()["_start"].get<int>());
    ::kill(pid, SIGKILL);
    // Its end handled: the connection knows its process is gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !connection || !connection->isRunning(); }, 20000));

    // The next turn gets a fresh process that resumes the session stored on
    // the conversation.
    ASSERT_EQ(run(request(QStringLiteral("two"))), std::nullopt);
    const auto log = agentLog();
    // The search begins after the first line to skip the first process's own mark. If no second
    // process was started, the result is the end of the log and the length check below stops the
    // test before anything is read there.
    auto second =
        std::find_if(log.begin() + 1, log.end(), [](const json& line) { return line.contains("_start"); });
    // Four lines are read from here: the mark, initialize, authenticate and session/load.
    ASSERT_GE(log.end() - second, 4);
    EXPECT_EQ(second[1]["method"], "initialize");
    // Request numbers belong to a connection, not to the runner: the new process sees 1 again
    // although the first one had already received higher numbers.
    EXPECT_EQ(second[1]["id"], 1);
    EXPECT_EQ(second[2]["id"], 2);
    // The new process does not hold the session yet, so it has to be loaded. On a process that is
    // still running, the second send goes straight on without loading.
    EXPECT_EQ(second[3]["method"], "session/load");
    EXPECT_EQ(second[3]["params"]["sessionId"], kSession);
    EXPECT_EQ(transcript().size(), 2u);
}

TEST_F(CursorAcpFixture, LinesAreCutAtLineFeedsWhateverTheChunks) {
    // dump() escapes line feeds inside strings, so each of these is one line and the only
    // separators are those added below.
    const std::string first = chunk("Hel").dump();
    const std::string second = chunk("lo").dump();
    const std::string third = chunk(" world").dump();
    // The first entry is text that is no JSON, an empty line and a JSON value that is no object;
    // all three must be passed over without ending the turn. The third message is cut into
    // characters 0 to 19, 20 to 29 and the rest, with pauses so that the pieces tend to arrive in
    // separate reads.
    scenario(promptEmitting(json::array({
        {{"raw", "not json\n\n[1,2]\n"}},
        {{"raw", first + "\n" + second + "\n"}}, // two messages in one chunk
        {{"raw", third.substr(0, 20)}},          // one message over three chunks
        {{"sleep", 0.1}},
        {{"raw", third.substr(20, 10)}},
        {{"sleep", 0.1}},
        {{"raw", third.substr(30) + "\n"}},
        {{"raw", R"({"jsonrpc":"2.0","id":99,"result":{}})"
                 "\n"}}, // a reply nobody waits for
    })));
    ASSERT_EQ(run(request(QStringLiteral("hi"))), std::nullopt);
    const auto items = transcript();
    // The three pieces form one agent message, which shows that nothing was lost, repeated or
    // split by the uneven chunks.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "Hello world");
}

TEST_F(CursorAcpFixture, ErrorRepliesBecomeRpcErrors) {
    struct Case {
        const char* newReply;
        const char* expected;
    };
    // The first two cases are error objects, with and without a message. The last two end as
    // replies without a usable session identifier: one has no result, the other has a number where
    // a string is needed.
    const Case cases[] = {
        {R"({"error":{"code":-32000,"message":"no workspace"}})", "rpc(no workspace)"},
        {R"({"error":{"code":-32000}})", "rpc(unknown)"},
        // An error that is no object is no error: the empty result lacks the identifier.
        {R"({"error":"oops"})", "rpc(session/new: missing sessionId)"},
        {R"({"result":{"sessionId":7}})", "rpc(session/new: missing sessionId)"},
    };
    for (const Case& c : cases) {
        // A new runner per case starts with its own agent process, so no connection or session of
        // the case before it plays a part.
        m_runner = std::make_unique<CursorAcpRunner>(m_transcripts);
        scenario({{"session/new", json::array({json::parse(c.newReply)})}});
        EXPECT_EQ(run(request(QStringLiteral("x"))), QString::fromUtf8(c.expected)) << c.newReply;
    }
}

TEST_F(CursorAcpFixture, AgentRequestsAreAnsweredWithTheirOwnIds) {
    TestSupport::LogCapture logs;
    // The rejecting option comes first and both allowing kinds are offered, so picking by position
    // would give the wrong answer. The id is a string, which the reply must return unchanged and
    // not as a number.
    const json permission =
        json::parse(R"({"jsonrpc":"2.0","id":"perm-1","method":"session/request_permission",
        "params":{"sessionId":"sess-new","toolCall":{"toolCallId":"t1"},"options":[
            {"kind":"reject_once","optionId":"reject","name":"No"},
            {"kind":"allow_once","optionId":"allow-once","name":"Yes"},
            {"kind":"allow_always","optionId":"allow-always","name":"Always"}]}})");
    // The second permission request offers no options, so there is nothing to select and the
    // answer must be a cancelled outcome. The last two ask for things the client declared it
    // cannot do.
    scenario(promptEmitting(json::array({
        permission,
        json::parse(
            R"({"jsonrpc":"2.0","id":41,"method":"session/request_permission","params":{"options":[]}})"),
        json::parse(
            R"({"jsonrpc":"2.0","id":42,"method":"fs/read_text_file","params":{"path":"/etc/passwd"}})"),
        json::parse(R"({"jsonrpc":"2.0","id":43,"method":"terminal/create","params":{"command":"ls"}})"),
    })));
    ASSERT_EQ(run(request(QStringLiteral("go"))), std::nullopt);

    // Keyed by json because ids are both strings and numbers. A line with an id but no method is a
    // reply; the runner's own requests carry both, and its notifications carry no id.
    std::map<json, json> answers;
    for (const json& line : agentLog())
        if (line.contains("id") && !line.contains("method"))
            answers[line["id"]] = line;
    const json methodNotFound = {{"code", -32601}, {"message", "Method not found"}};
    EXPECT_EQ(answers["perm-1"], json::parse(R"({"jsonrpc":"2.0","id":"perm-1",
        "result":{"outcome":{"outcome":"selected","optionId":"allow-once"}}})"));
    EXPECT_EQ(answers[41]["result"], json::parse(R"({"outcome":{"outcome":"cancelled"}})"));
    EXPECT_EQ(answers[42], (json{{"jsonrpc", "2.0"}, {"id", 42}, {"error", methodNotFound}}));
    EXPECT_EQ(answers[43], (json{{"jsonrpc", "2.0"}, {"id", 43}, {"error", methodNotFound}}));

    // Both refusals look the same to the agent and differ only in the log: the file request is a
    // known one, while the terminal request is reported as unhandled.
    EXPECT_TRUE(logs.contains(QStringLiteral("CursorAcp request fs/read_text_file")));
    EXPECT_FALSE(logs.contains(QStringLiteral("CursorAcp unhandled request fs/read_text_file")));
    EXPECT_TRUE(logs.contains(QStringLiteral("CursorAcp unhandled request terminal/create")));
}

TEST_F(CursorAcpFixture, BlankOrMissingExecutableFailsToSpawn) {
    TestSupport::LogCapture logs;
    AgentRunRequest blank = request(QStringLiteral("x"));
    // White space alone counts as no path. The error then has no further description, unlike the
    // failed launches below, and the reason goes to the log.
    blank.binaryPath = QStringLiteral(" \n\t ");
    EXPECT_EQ(run(blank), QStringLiteral("spawnFailed"));
    EXPECT_TRUE(logs.contains(QStringLiteral("no path recorded for cursor-agent")));
    // An agent that had been started would have written its process mark to this file.
    EXPECT_FALSE(QFile::exists(m_project + QStringLiteral("/fake-acp-log.jsonl")));

    // A launch that fails says why.
    AgentRunRequest missing = request(QStringLiteral("x"));
    missing.binaryPath = m_dir.filePath(QStringLiteral("no-such-agent"));
    EXPECT_EQ(run(missing), QStringLiteral("spawnFailed: Cursor could not be started: ") +
                                missing.binaryPath + QStringLiteral(" does not exist."));
    AgentRunRequest plain = request(QStringLiteral("x"));
    // Opening the file for writing creates it without execute permission, so the path exists and
    // the failure must be told apart from a missing file.
    plain.binaryPath = m_dir.filePath(QStringLiteral("not-executable"));
    QFile file(plain.binaryPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(run(plain), QStringLiteral("spawnFailed: Cursor could not be started: ") + plain.binaryPath +
                              QStringLiteral(" is not an executable file."));
    // None of the three failed sends leaves its prompt in the transcript: an agent that cannot be
    // started adds no item.
    EXPECT_TRUE(transcript().empty());
}

TEST_F(CursorAcpFixture, AgentDyingFailsTheWaitingRequestWithItsStderr) {
    TestSupport::LogCapture logs;
    // The agent ends while initialize is still waiting for its reply. The waiting request must
    // fail with what was written to stderr and the exit status, and not hang.
    scenario(
        {{"initialize",
          json::array({{{"emit", json::array({{{"stderr", "fatal: not signed in\n"}}, {{"exit", 3}}})}}})}});
    EXPECT_EQ(run(request(QStringLiteral("x"))),
              QStringLiteral("agentExitedSilently: fatal: not signed in [The agent exited with status 3]"));
    EXPECT_TRUE(logs.contains(QStringLiteral("CursorAcp[stderr]: fatal: not signed in")));

    // The same runner starts another process for this send. With status 0 and no stderr there is
    // nothing to tell, and the words of the first process must not appear in this error.
    scenario({{"initialize", json::array({{{"emit", json::array({{{"exit", 0}}})}}})}});
    EXPECT_EQ(run(request(QStringLiteral("x"))), QStringLiteral("processDied"));
}

TEST_F(CursorAcpFixture, HandshakeFailures) {
    TestSupport::LogCapture logs;
    // A refused login is only logged, and the send goes on to its end. A refused initialize,
    // further down, fails the send.
    scenario(
        {{"authenticate", json::array({{{"error", {{"code", -32000}, {"message", "login required"}}}}})}});
    EXPECT_EQ(run(request(QStringLiteral("x"))), std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("cursor authenticate failed: rpc(login required)")));

    // The first runner still has a connection that is past its handshake, so a new runner is
    // needed for initialize to be sent again.
    m_runner = std::make_unique<CursorAcpRunner>(m_transcripts);
    scenario({{"initialize", json::array({{{"error", {{"code", -32000}, {"message", "bad version"}}}}})}});
    EXPECT_EQ(run(request(QStringLiteral("x"))), QStringLiteral("rpc(bad version)"));
}

TEST_F(CursorAcpFixture, AuthenticateOnlyWithAnOfferedMethod) {
    struct Case {
        const char* name;
        json authMethods;
        size_t authenticates;
    } cases[] = {
        {"none offered", nullptr, 0},
        {"another method", json::parse(R"([{"id":"api_key","name":"API key"}])"), 0},
        {"cursor_login offered", json::parse(R"([{"id":"cursor_login","name":"Cursor login"}])"), 1},
    };
    // The runner is replaced first and the log removed after it, so that the counts below are
    // those of one case only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_runner = std::make_unique<CursorAcpRunner>(m_transcripts);
        QFile::remove(m_project + QStringLiteral("/fake-acp-log.jsonl"));
        // This result is sent in place of the agent's usual one, so the offered login methods are
        // exactly those of the case.
        json result = {{"protocolVersion", 1}, {"agentCapabilities", {{"loadSession", true}}}};
        // A null in the table means that the field is left out altogether, not that it is sent as
        // null.
        if (!c.authMethods.is_null())
            result["authMethods"] = c.authMethods;
        scenario({{"initialize", json::array({{{"result", result}}})}});
        ASSERT_EQ(run(request(QStringLiteral("x"))), std::nullopt);
        EXPECT_EQ(sent("authenticate").size(), c.authenticates);
        // Skipping the login does not stop the turn: the prompt goes out once in each case.
        EXPECT_EQ(sent("session/prompt").size(), 1u);
    }
}

TEST_F(CursorAcpFixture, DeeplyNestedLineIsSkippedAndTheTurnGoesOn) {
    TestSupport::LogCapture logs;
    const std::string depth(100000, '[');
    // Written as text, with every bracket closed, so the line is valid JSON and depth is the only
    // ground for refusing it: 100000 levels against the limit of 512 named in the log message.
    const std::string deep = R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-new",)"
                             R"("update":{"sessionUpdate":"tool_call","toolCallId":"deep","rawInput":{"x":)" +
                             depth + std::string(100000, ']') + "}}}}";
    scenario(promptEmitting(json::array({{{"raw", deep + "\n"}}, chunk("still here")})));
    ASSERT_EQ(run(request(QStringLiteral("x"))), std::nullopt);
    const auto items = transcript();
    // The prompt and the text after the deep line. The skipped tool call leaves no item, and the
    // connection goes on reading at the next line feed.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "still here");
    EXPECT_TRUE(logs.contains(QStringLiteral("JSON nested deeper than 512 levels skipped")));
}

// ---------------------------------------------------------------------------
// Sessions and model selection

TEST_F(CursorAcpFixture, NewSessionIsStoredAndReusedOnTheSameProcess) {
    ASSERT_EQ(run(request(QStringLiteral("one"))), std::nullopt);
    EXPECT_EQ(storedSessionId(), QString::fromUtf8(kSession));
    ASSERT_EQ(run(request(QStringLiteral("two"))), std::nullopt);

    // The second send uses the session already open on the running process, so it neither creates
    // nor loads one.
    EXPECT_EQ(sent("session/new").size(), 1u);
    EXPECT_TRUE(sent("session/load").empty());
    EXPECT_EQ(sent("session/set_config_option").size(), 2u); // the model, before every prompt
    EXPECT_EQ(sent("session/prompt").size(), 2u);
}

TEST_F(CursorAcpFixture, StoredSessionIsLoadedAndItsReplayDropped) {
    storeSessionId(QStringLiteral("old-session"));
    // What an agent repeats while loading: a user message, an answer and a finished tool call.
    // They are emitted before the reply to session/load, and the transcript must not receive them
    // a second time.
    const json replay = json::array({
        update({{"sessionUpdate", "user_message_chunk"}, {"content", {{"text", "earlier"}}}}, "old-session"),
        update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "old answer"}}}},
               "old-session"),
        update({{"sessionUpdate", "tool_call"}, {"toolCallId", "old-t"}, {"status", "completed"}},
               "old-session"),
    });
    // The new answer carries the same session identifier as the replay, so the runner cannot tell
    // them apart by session; what counts is whether they come during the load or during the
    // prompt.
    scenario({{"session/load", json::array({{{"emit", replay}, {"result", json::object()}}})},
              {"session/prompt",
               json::array({{{"emit", json::array({update({{"sessionUpdate", "agent_message_chunk"},
                                                           {"content", {{"text", "new answer"}}}},
                                                          "old-session")})},
                             {"result", {{"stopReason", "end_turn"}}}}})}});
    auto req = request(QStringLiteral("again"));
    req.resumedSessionId = QStringLiteral("old-session");
    ASSERT_EQ(run(req), std::nullopt);

    ASSERT_EQ(sent("session/load").size(), 1u);
    EXPECT_EQ(sent("session/load")[0]["params"], (json{{"cwd", m_project.toStdString()},
                                                       {"mcpServers", json::array()},
                                                       {"sessionId", "old-session"}}));
    EXPECT_TRUE(sent("session/new").empty());
    const auto items = transcript();
    // Only the new prompt and the new answer. Had the replay been taken in, its messages and tool
    // call would add to the count.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "new answer");
    EXPECT_EQ(storedSessionId(), QStringLiteral("old-session"));
}

TEST_F(CursorAcpFixture, FailedLoadStartsAFreshSession) {
    TestSupport::LogCapture logs;
    storeSessionId(QStringLiteral("gone"));
    // The scripted error makes the load fail, but the send must still succeed, with a new session
    // in place of the lost one.
    scenario({{"session/load", json::array({{{"error", {{"code", -32002}, {"message", "not found"}}}}})}});
    auto req = request(QStringLiteral("x"));
    req.resumedSessionId = QStringLiteral("gone");
    ASSERT_EQ(run(req), std::nullopt);

    EXPECT_TRUE(logs.contains(QStringLiteral("session/load failed (rpc(not found)), starting fresh")));
    EXPECT_EQ(sent("session/new").size(), 1u);
    // The new identifier replaces the stored one, so a later send does not try the lost session
    // again.
    EXPECT_EQ(storedSessionId(), QString::fromUtf8(kSession));
    EXPECT_EQ(sent("session/prompt")[0]["params"]["sessionId"], kSession);
}

TEST_F(CursorAcpFixture, ModelAndEffortAreChosenThroughConfigOptions) {
    // The effort values differ in case on purpose: the runner has to send the agent's own
    // spelling, not the one in the request.
    const json options = json::parse(R"([
        {"id":"mode","options":[{"value":"agent"}]},
        {"id":"reasoning","options":[{"value":"low","name":"Low"},{"value":"High","name":"High"}]}])");
    struct Case {
        QString model;
        std::optional<QString> effort;
        json selectReply;             // the model selection's result
        std::vector<json> selections; // the (configId, value) pairs sent
    };
    // In the first case the bracketed part and the trailing blank are cut from the model, leaving
    // gpt-5, and HIGH matches the offered value High. In the third, medium is not offered, so no
    // effort is sent. A blank model in the last case sends nothing, not even the effort.
    const Case cases[] = {
        {QStringLiteral("gpt-5[reasoning=high] "),
         QStringLiteral("HIGH"),
         json::object(),
         {{"model", "gpt-5"}, {"reasoning", "High"}}},
        // options of the selection's reply replace those of the session's opening
        {QStringLiteral("sonnet"),
         QStringLiteral("high"),
         {{"configOptions", json::array()}},
         {{"model", "sonnet"}}},
        {QStringLiteral("sonnet"), QStringLiteral("medium"), json::object(), {{"model", "sonnet"}}},
        {QStringLiteral("sonnet"), std::nullopt, json::object(), {{"model", "sonnet"}}},
        {QStringLiteral("  "), QStringLiteral("high"), json::object(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model.toStdString());
        m_runner = std::make_unique<CursorAcpRunner>(m_transcripts);
        QFile::remove(m_project + QStringLiteral("/fake-acp-log.jsonl"));
        // The session offers the options, and the two steps below answer the model selection and
        // then the effort. An empty result to the first leaves the session's options in force.
        scenario({{"session/new", {{"result", {{"sessionId", kSession}, {"configOptions", options}}}}},
                  {"session/set_config_option",
                   json::array({{{"result", c.selectReply}}, {{"result", json::object()}}})}});
        ASSERT_EQ(run(request(QStringLiteral("x"), c.model, c.effort)), std::nullopt);
        std::vector<json> selections;
        for (const json& line : sent("session/set_config_option")) {
            EXPECT_EQ(line["params"]["sessionId"], kSession);
            selections.push_back({line["params"]["configId"], line["params"]["value"]});
        }
        // Comparing whole lists checks the order too: the model goes first, since its reply can
        // change which efforts exist.
        EXPECT_EQ(selections, c.selections);
    }
}

TEST_F(CursorAcpFixture, FailedModelSelectionStillSendsThePrompt) {
    TestSupport::LogCapture logs;
    // The request also asks for an effort, so the test can show that it is dropped together with
    // the failed model.
    scenario({{"session/set_config_option",
               json::array({{{"error", {{"code", 1}, {"message", "no such model"}}}}})}});
    ASSERT_EQ(run(request(QStringLiteral("x"), QStringLiteral("nope"), QStringLiteral("high"))),
              std::nullopt);
    EXPECT_TRUE(logs.contains(QStringLiteral("could not select cursor model nope: rpc(no such model)")));
    EXPECT_EQ(sent("session/set_config_option").size(), 1u); // no effort after a failed model
    EXPECT_EQ(sent("session/prompt").size(), 1u);
}

// ---------------------------------------------------------------------------
// Prompt turns

TEST_F(CursorAcpFixture, TextAroundToolCallsBecomesSeparateMessages) {
    // Two pieces of text, a tool call that passes through three states, then more text. The tool
    // call has to close the first message, and the later updates have to change the one stored
    // tool item instead of adding others.
    scenario(promptEmitting(json::array({
        chunk("Look"),
        chunk("ing"),
        update({{"sessionUpdate", "tool_call"},
                {"toolCallId", "t1"},
                {"title", "Read file"},
                {"kind", "read"},
                {"status", "pending"},
                {"rawInput", {{"path", "a.txt"}}}}),
        update({{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "t1"},
                {"status", "in_progress"},
                {"title", "Renamed"},
                {"content", json::array({{{"type", "content"}, {"content", {{"text", "partial"}}}}})}}),
        update({{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "t1"},
                {"status", "completed"},
                {"content", json::array({{{"type", "content"}, {"content", {{"text", "file body"}}}}})}}),
        chunk("Done."),
    })));
    ASSERT_EQ(run(request(QStringLiteral("read it"), QStringLiteral("gpt-5"))), std::nullopt);

    const auto items = transcript();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, "user");
    EXPECT_EQ(items[1].kind, "agent");
    EXPECT_EQ(items[1].text, "Looking");
    // Only the turn's last message carries the model; text that a tool call cuts off is stored
    // without it.
    EXPECT_EQ(items[1].model, std::nullopt);
    EXPECT_EQ(items[2].kind, "tool");
    // The name stays the one from the first report; the title in the later update does not rename
    // the item.
    EXPECT_EQ(items[2].text, "Read file");
    EXPECT_EQ(items[2].toolCallId, "t1");
    // The raw input is stored as compact JSON text.
    EXPECT_EQ(items[2].input, R"({"path":"a.txt"})");
    EXPECT_EQ(items[2].status, "completed");
    // The content of the completing update stands alone, with the earlier partial content not put
    // in front of it.
    EXPECT_EQ(items[2].output, "file body");
    EXPECT_EQ(items[3].kind, "agent");
    EXPECT_EQ(items[3].text, "Done.");
    EXPECT_EQ(items[3].model, "gpt-5");
}

TEST_F(CursorAcpFixture, ToolCallFirstSeenTerminalIsStoredAtOnce) {
    // The first call is seen only through an update and has no title, so its kind becomes the
    // name. The second has neither and falls back to "tool". The third cannot be tracked without
    // an identifier and is dropped. The last gives no status and counts as running.
    scenario(promptEmitting(json::array({
        update({{"sessionUpdate", "tool_call_update"},
                {"toolCallId", "a"},
                {"status", "failed"},
                {"kind", "edit"}}),
        update({{"sessionUpdate", "tool_call"}, {"toolCallId", "b"}, {"status", "completed"}}),
        update({{"sessionUpdate", "tool_call"}, {"status", "completed"}}), // no identifier
        update({{"sessionUpdate", "tool_call"}, {"toolCallId", "c"}}),
    })));
    ASSERT_EQ(run(request(QStringLiteral("x"))), std::nullopt);
    const auto items = transcript();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].text, "edit");
    EXPECT_EQ(items[1].status, "failed");
    EXPECT_EQ(items[2].text, "tool");
    EXPECT_EQ(items[2].status, "completed");
    // The end of the turn does not settle a call for which no final status ever came.
    EXPECT_EQ(items[3].status, "running");
}

TEST_F(CursorAcpFixture, ChunksThatAreNoTextAreDropped) {
    TestSupport::LogCapture logs;
    // The first two pieces hold only white space and a known stream error with blanks around it.
    // The others are thoughts, a plan, an unknown kind, text for another session and content
    // without text; none may become an item.
    scenario(promptEmitting(json::array({
        chunk("  \n"),
        chunk("\n Error: RetriableError: WritableIterable is closed \n"),
        update({{"sessionUpdate", "agent_thought_chunk"}, {"content", {{"text", "thinking"}}}}),
        update({{"sessionUpdate", "plan"}, {"entries", json::array()}}),
        update({{"sessionUpdate", "mystery_update"}}),
        update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", "elsewhere"}}}},
               "other-session"),
        update({{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}}}}),
    })));
    ASSERT_EQ(run(request(QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(transcript().size(), 1u); // the prompt only
    EXPECT_TRUE(logs.contains(QStringLiteral("CursorAcp unhandled update mystery_update")));
    // Plans and thoughts are dropped silently as known kinds; only a kind the runner does not know
    // is logged as unhandled.
    EXPECT_FALSE(logs.contains(QStringLiteral("CursorAcp unhandled update plan")));
    EXPECT_FALSE(logs.contains(QStringLiteral("CursorAcp unhandled update agent_thought_chunk")));

    // The same words inside a longer text are the agent's.
    scenario(
        promptEmitting(json::array({chunk("It said Error: RetriableError: WritableIterable is closed")})));
    ASSERT_EQ(run(request(QStringLiteral("y"))), std::nullopt);
    const auto items = transcript();
    // Two prompts and one answer: the first turn left nothing but its prompt.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].text, "It said Error: RetriableError: WritableIterable is closed");
}

TEST_F(CursorAcpFixture, StopReasons) {
    TestSupport::LogCapture logs;
    struct Case {
        json result;
        std::optional<QString> error;
        const char* notice;
    };
    // A missing reason or one that is no string counts as a normal end, as do both limits.
    // Cancelled and refusal also succeed but leave a log line, while an unknown reason fails the
    // send and is named in the error.
    const Case cases[] = {
        {{{"stopReason", "end_turn"}}, std::nullopt, nullptr},
        {json::object(), std::nullopt, nullptr},
        {{{"stopReason", 5}}, std::nullopt, nullptr},
        {{{"stopReason", "max_tokens"}}, std::nullopt, nullptr},
        {{{"stopReason", "max_turn_requests"}}, std::nullopt, nullptr},
        {{{"stopReason", "cancelled"}}, std::nullopt, "cursor turn ended: cancelled"},
        {{{"stopReason", "refusal"}}, std::nullopt, "cursor turn ended: refusal"},
        {{{"stopReason", "overloaded"}}, QStringLiteral("rpc(session/prompt: overloaded)"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.dump());
        scenario(promptEmitting(json::array({chunk("text")}), c.result));
        // Runner and transcript are kept through the loop, so each case is measured by what it
        // adds.
        const size_t before = transcript().size();
        EXPECT_EQ(run(request(QStringLiteral("x"))), c.error);
        const auto items = transcript();
        ASSERT_EQ(items.size(), before + 2); // the prompt and the turn's text, also on failure
        EXPECT_EQ(items.back().text, "text");
        if (c.notice) {
            EXPECT_TRUE(logs.contains(QString::fromUtf8(c.notice)));
        }
    }
    EXPECT_FALSE(logs.contains(QStringLiteral("cursor turn ended: max_tokens")));
}

TEST_F(CursorAcpFixture, CancelAsksTheAgentToEndTheTurn) {
    TestSupport::await(m_runner->cancel(m_conversation)); // never ran here: nothing to send

    // The agent sends its text and then holds the turn open until the cancel message arrives, so
    // the turn cannot end by itself before the test cancels it.
    scenario({{"session/prompt",
               json::array({{{"emit", json::array({chunk("partial"), {{"waitFor", "session/cancel"}}})},
                             {"result", {{"stopReason", "cancelled"}}}}})}});
    // The send writes to these two through references, so they are declared before the task and
    // outlive it.
    std::optional<QString> error;
    bool done = false;
    auto sending = runInto(request(QStringLiteral("long job")), error, done);
    // Cancelling before the prompt has reached the agent would test something else, so the test
    // waits until the agent has logged it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sent("session/prompt").empty(); }, 20000));
    TestSupport::await(m_runner->cancel(m_conversation));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    // A turn stopped on request ends without an error.
    EXPECT_EQ(error, std::nullopt);

    const auto cancels = sent("session/cancel");
    // Exactly one: the cancel at the top of the test, made before any send, put nothing on the
    // wire.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(
        cancels[0],
        json::parse(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-new"}})"));
    const auto items = transcript();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "partial");
}

// What a turn leaves running: after an answer, what the agent started on
// purpose stays; a stopped turn ends everything it started, and says what.
// What an earlier turn left is no later turn's.
TEST_F(CursorAcpFixture, AStoppedTurnEndsWhatItStartedAndANormalOneLeavesIt) {
    // setsid moves the job into a session of its own, and the redirections detach it from the
    // agent's pipes. The shell writes its pid and then becomes the sleep through exec, so the
    // number in the file stays valid for the job.
    const auto job = [this](const char* name) {
        const QString file = m_project + QLatin1Char('/') + QLatin1String(name);
        return QStringLiteral("setsid -f sh -c 'echo $$ > %1; exec sleep 300' </dev/null >/dev/null 2>&1")
            .arg(file)
            .toStdString();
    };
    // Two steps for two sends on one runner: the first ends normally, the second waits for a
    // cancel. Each starts a job that writes its own pid file.
    scenario(
        {{"session/prompt",
          json::array(
              {{{"emit", json::array({{{"shell", job("kept.pid")}}, chunk("one")})},
                {"result", {{"stopReason", "end_turn"}}}},
               {{"emit",
                 json::array({{{"shell", job("gone.pid")}}, chunk("two"), {{"waitFor", "session/cancel"}}})},
                {"result", {{"stopReason", "cancelled"}}}}})}});
    EXPECT_EQ(run(request(QStringLiteral("one"))), std::nullopt);
    // A turn that ends normally stops nothing, so there is no note to take.
    EXPECT_EQ(m_runner->takeEndNote(m_conversation), QString());
    // The shell creates the file before it writes the pid, so the test waits for content and not
    // just for the file to exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(m_project + QStringLiteral("/kept.pid")).size() > 0; },
                                20000));
    const pid_t kept = ProcessChecks::pidFrom(m_project + QStringLiteral("/kept.pid"));
    ASSERT_TRUE(ProcessChecks::runs(kept));

    std::optional<QString> error;
    bool done = false;
    auto sending = runInto(request(QStringLiteral("two")), error, done);
    // The second job must be running before the cancel, or there would be nothing of this turn to
    // end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(m_project + QStringLiteral("/gone.pid")).size() > 0; },
                                20000));
    TestSupport::await(m_runner->cancel(m_conversation));
    // Named as the kernel names them at that moment: the tool's shell may
    // not have left yet, nor the job's shell become its sleep.
    const QString note = m_runner->takeEndNote(m_conversation);
    // The pattern allows one to three processes because the count depends on how far the shells
    // have got; only the wording is fixed.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Ended [1-3] process(es)? the turn had started: [a-z ,()0-9]+\\.$"))
                    .match(note)
                    .hasMatch())
        << note.toStdString();
    const pid_t gone = ProcessChecks::pidFrom(m_project + QStringLiteral("/gone.pid"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::alive(gone); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    // The first turn's job has outlived the stop of the second. It is killed by hand afterwards,
    // or its sleep would go on after the test.
    EXPECT_TRUE(ProcessChecks::runs(kept));
    ::kill(kept, SIGKILL);
}

TEST_F(CursorAcpFixture, TextCollectedBeforeTheAgentDiesIsKept) {
    // The agent dies during the prompt, after part of an answer but before any reply to the
    // request.
    scenario(
        promptEmitting(json::array({chunk("half an ans"), {{"stderr", "segfault\n"}}, {{"exit", 139}}})));
    EXPECT_EQ(run(request(QStringLiteral("x"))),
              QStringLiteral("agentExitedSilently: segfault [The agent exited with status 139]"));
    // The send fails, yet the collected text is stored, and as the turn's last message it carries
    // the model.
    const auto items = transcript();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].text, "half an ans");
    EXPECT_EQ(items[1].model, "gpt-5");
}
