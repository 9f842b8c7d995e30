#include "BuiltinStoreFixture.h"
#include "CommandProcesses.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "builtin_agent/KeyRedactor.h"
#include "builtin_agent/ZorvanAgentRunner.h"
#include "builtin_agent/ZorvanProviderKey.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/TokenUsageSnapshot.h"
#include "model/ToolInvocation.h"
#include "runners/AgentRunnerError.h"
#include "sandbox/CommandSandbox.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"
#include "support/Keychain.h"
#include "support/LoginShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using nlohmann::json;
using Server = LocalHttpServer;
using TestSupport::await;

namespace {

// One event stream answer: each event as a data line, then the end marker.
Server::Response events(const std::vector<json>& list) {
    QByteArray body;
    for (const json& event : list)
        body += "data: " + QByteArray::fromStdString(event.dump()) + "\r\n\r\n";
    body += "data: [DONE]\r\n\r\n";
    return Server::Response::chunked(200, Server::split(body, {97}, 1));
}

json textEvent(const std::string& text, const std::string& id = "resp-1") {
    return {{"id", id}, {"choices", json::array({{{"delta", {{"content", text}}}}})}};
}

json callEvent(int index, const std::string& id, const std::string& name, const std::string& arguments) {
    return {
        {"choices",
         json::array({{{"delta",
                        {{"tool_calls",
                          json::array({{{"index", index},
                                        {"id", id},
                                        {"function", {{"name", name}, {"arguments", arguments}}}}})}}}}})}};
}

json usageEvent(int prompt, int completion) {
    return {{"choices", json::array()},
            {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}};
}

// A store, a built-in conversation on a project folder, a local provider
// with a key, and the runner.
class TurnLoopTest : public BuiltinStoreTest {
protected:
    void SetUp() override {
        BuiltinStoreTest::SetUp();
        QFile file(project + QStringLiteral("/a.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("alpha\n");
        file.close();

        AppSettings settings;
        settings.setValue(QLatin1String(Endpoints::mistral), server.url().toString());
        settings.setValue(QLatin1String(Endpoints::openRouter), server.url().toString());
        settings.sync();
        qputenv("MISTRAL_API_KEY", "test-mistral-key");
        qunsetenv("OPENROUTER_API_KEY");
        runner = std::make_shared<ZorvanAgentRunner>(persistence());
    }
    void TearDown() override {
        qunsetenv("MISTRAL_API_KEY");
        ZorvanProviderKey::forgetEnvironmentKeysForTesting();
        AppSettings settings;
        settings.remove(QLatin1String(Endpoints::mistral));
        settings.remove(QLatin1String(Endpoints::openRouter));
    }

    AgentRunRequest request(const QString& prompt,
                            const QString& model = QStringLiteral("mistral-small-latest")) {
        return {prompt, model, std::nullopt, conversation, project, std::nullopt, QString()};
    }

    // The "messages" of the n-th request, without the system message.
    json sentMessages(int n) {
        json messages = json::parse(server.requests().at(n).body.toStdString())["messages"];
        EXPECT_EQ(messages[0]["role"], "system");
        messages.erase(messages.begin());
        return messages;
    }

    Server server;
    std::shared_ptr<ZorvanAgentRunner> runner;
};

} // namespace

TEST_F(TurnLoopTest, TextTurnFinishesWithItsUsage) {
    runner->cancelNow(conversation); // a stop while nothing runs is forgotten by the next send
    server.enqueue(
        events({textEvent("Hel"),
                textEvent("lo", "resp-2"),
                {{"choices", json::array({{{"delta", json::object()}, {"finish_reason", "length"}}})}},
                usageEvent(10, 2)}));
    await(runner->send(request(QStringLiteral("hi"))));

    EXPECT_EQ(outline(), (QStringList{QStringLiteral("user: hi"), QStringLiteral("agent: Hello")}));
    ASSERT_EQ(server.requests().size(), 1);
    const json body = json::parse(server.requests()[0].body.toStdString());
    EXPECT_EQ(body["model"], "mistral-small-latest");
    EXPECT_EQ(body["tools"].size(), 5u);
    EXPECT_FALSE(body.contains("temperature"));
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer test-mistral-key");
    EXPECT_EQ(sentMessages(0), json::parse(R"([{"role":"user","content":"hi"}])"));

    Stored s = stored();
    auto* message = dynamic_cast<AgentMessage*>(s.items.at(1));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->providerMessageId(), QStringLiteral("resp-1"));
    EXPECT_EQ(message->agentModel(), QStringLiteral("mistral-small-latest"));
    EXPECT_EQ(message->inputTokens(), 10);
    EXPECT_EQ(message->outputTokens(), 2);
    EXPECT_EQ(message->totalProcessedTokens(), 12);
    const json raw = json::parse(message->rawJSON().toStdString());
    EXPECT_EQ(raw["message"]["content"][0]["text"], "Hello");
    EXPECT_EQ(raw["message"]["model"], "mistral-small-latest");
    Conversation* c = s.context->object<Conversation>(conversation);
    EXPECT_EQ(c->lastUsedTokens(), 12);
    EXPECT_EQ(c->lastMaxTokens(), 131072);
}

TEST_F(TurnLoopTest, ToolCallsRunInOrderAndFeedTheNextTurn) {
    server.enqueue(events({textEvent("Looking."), callEvent(0, "call_1", "list_directory", "{}"),
                           callEvent(1, "call_2", "read_file", "{\"path\":\"a.txt\"}")}));
    // Arguments that are no JSON object reach the tool as an empty set.
    server.enqueue(events({callEvent(0, "call_3", "read_file", "[1]")}));
    server.enqueue(events({textEvent("Done.")}));
    await(runner->send(request(QStringLiteral("look"))));

    EXPECT_EQ(
        outline(),
        (QStringList{QStringLiteral("user: look"), QStringLiteral("agent: Looking."),
                     // a turn without text adds to the open group
                     QStringLiteral("tools: list_directory=completed:a.txt | read_file=completed:alpha\n"
                                    " | read_file=failed:Missing path"),
                     QStringLiteral("agent: Done.")}));
    ASSERT_EQ(server.requests().size(), 3);
    const json second = sentMessages(1);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[1]["content"], "Looking.");
    EXPECT_EQ(second[1]["tool_calls"].size(), 2u);
    EXPECT_EQ(
        second[2],
        json::parse(R"({"role":"tool","tool_call_id":"call_1","name":"list_directory","content":"a.txt"})"));
    EXPECT_EQ(second[3]["tool_call_id"], "call_2");
    EXPECT_EQ(second[3]["content"], "alpha\n");
    EXPECT_EQ(sentMessages(2).back()["content"], "[tool error] Missing path");

    // The stored call carries the decoded arguments, the empty object for "[1]".
    Stored s = stored();
    auto* group = dynamic_cast<ToolInvocationGroup*>(s.items.at(2));
    ASSERT_TRUE(group);
    ToolInvocation* call = group->invocations().at(2);
    EXPECT_EQ(call->input(), QByteArray("{}"));
    EXPECT_EQ(json::parse(call->rawJSON().toStdString()),
              json::parse(R"({"type":"toolCall","id":"call_3","name":"read_file","arguments":{}})"));
}

TEST_F(TurnLoopTest, HistoryIsRebuiltFromTheStoreOnTheFirstPrompt) {
    ConversationItemModelActor items(persistence());
    await(items.appendUserPrompt(conversation, QStringLiteral("p1"), AgentType::zorvan));
    await(items.appendAgentMessage(conversation, {}, QStringLiteral("A"), std::nullopt, std::nullopt));
    await(items.appendToolInvocation(
        conversation, {}, QStringLiteral("read_file"), QStringLiteral("read_file"), QStringLiteral("c1"),
        QByteArray("{\"path\":\"a.txt\"}"), QStringLiteral("alpha"), ToolInvocationStatus::completed));
    await(items.appendToolInvocation(conversation, {}, QStringLiteral("bash"), QStringLiteral("bash"),
                                     QStringLiteral("c2"), std::nullopt, std::nullopt,
                                     ToolInvocationStatus::failed));
    await(items.appendAgentMessage(conversation, {}, QStringLiteral("B"), std::nullopt, std::nullopt));
    await(items.appendFailureEvent(conversation, {}, QStringLiteral("not read back")));

    server.enqueue(events({textEvent("C")}));
    server.enqueue(events({textEvent("D")}));
    await(runner->send(request(QStringLiteral("p2"))));
    await(runner->send(request(QStringLiteral("p3"))));

    const json expected = json::parse(R"j([
        {"role":"user","content":"p1"},
        {"role":"assistant","content":"A"},
        {"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"a.txt\"}"}}]},
        {"role":"tool","tool_call_id":"c1","name":"read_file","content":"alpha"},
        {"role":"assistant","content":"","tool_calls":[{"id":"c2","type":"function","function":{"name":"bash","arguments":"{}"}}]},
        {"role":"tool","tool_call_id":"c2","name":"bash","content":"[tool error] (no output)"},
        {"role":"assistant","content":"B"},
        {"role":"user","content":"p2"}])j");
    EXPECT_EQ(sentMessages(0), expected);
    // The second prompt extends the transcript in memory.
    json next = expected;
    next.push_back({{"role", "assistant"}, {"content", "C"}});
    next.push_back({{"role", "user"}, {"content", "p3"}});
    EXPECT_EQ(sentMessages(1), next);
}

TEST_F(TurnLoopTest, FailuresAreStoredAndTheSendCompletes) {
    // Unknown model: no request; the prompt stays and the next one follows it.
    await(runner->send(request(QStringLiteral("one"), QStringLiteral("Mistral-Small-Latest"))));
    // No key for the model's provider.
    await(runner->send(request(QStringLiteral("two"), QStringLiteral("openai/gpt-5.5"))));
    EXPECT_TRUE(server.requests().isEmpty());
    // A provider error answer: its message, not its body.
    server.enqueue(Server::Response::json(
        500, R"({"error": {"message": "upstream exploded", "type": "server_error", "code": 500}})"));
    await(runner->send(request(QStringLiteral("three"))));

    const QString httpText = QStringLiteral("Mistral API error (500): upstream exploded");
    EXPECT_EQ(outline(),
              (QStringList{
                  QStringLiteral("user: one"),
                  QStringLiteral(
                      "failure: Unknown model \"Mistral-Small-Latest\". Pick another model and try again."),
                  QStringLiteral("user: two"),
                  QStringLiteral("failure: No OpenRouter API key configured. Add one in Settings \u2192 "
                                 "Agents \u2192 Zorvan."),
                  QStringLiteral("user: three"), QStringLiteral("failure: ") + httpText}));
    Stored s = stored();
    EXPECT_TRUE(s.items.at(1)->rawJSON().isEmpty());
    EXPECT_EQ(json::parse(s.items.at(5)->rawJSON().toStdString()), (json{{"error", httpText.toStdString()}}));
    EXPECT_EQ(sentMessages(0),
              json::parse(R"([{"role":"user","content":"one"},{"role":"user","content":"two"},
                                               {"role":"user","content":"three"}])"));
}

TEST_F(TurnLoopTest, AToolResultThatCannotBeStoredLeavesEveryCallAnswered) {
    SQLite::Database raw(storePath().toStdString(), SQLite::OPEN_READWRITE);
    // The store refuses every tool result, as a full disk would.
    raw.exec("CREATE TRIGGER refuse_results BEFORE UPDATE ON tool_invocations "
             "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    server.enqueue(events({callEvent(0, "call_1", "list_directory", "{}"),
                           callEvent(1, "call_2", "read_file", "{\"path\":\"a.txt\"}")}));
    EXPECT_THROW(await(runner->send(request(QStringLiteral("look")))), std::exception);
    ASSERT_EQ(server.requests().size(), 1);

    // The next prompt's history answers both calls: the first with its
    // result, the second as not run.
    raw.exec("DROP TRIGGER refuse_results");
    server.enqueue(events({textEvent("Sorry.")}));
    await(runner->send(request(QStringLiteral("again"))));
    ASSERT_EQ(server.requests().size(), 2);
    const json sent = sentMessages(1);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1]["tool_calls"].size(), 2u);
    EXPECT_EQ(sent[2]["tool_call_id"], "call_1");
    EXPECT_EQ(sent[2]["content"], "a.txt");
    EXPECT_EQ(sent[3]["tool_call_id"], "call_2");
    EXPECT_EQ(sent[3]["content"], "[tool error] Not run: the transcript could not be stored.");
    EXPECT_EQ(sent[4], json::parse(R"({"role":"user","content":"again"})"));
}

TEST_F(TurnLoopTest, TwentyFourTurnsAtMost) {
    int turns = 0;
    server.setHandler([&turns](const Server::Request&) {
        ++turns;
        return events({callEvent(0, "call_" + std::to_string(turns), "list_directory", "{}")});
    });
    await(runner->send(request(QStringLiteral("loop"))));
    EXPECT_EQ(turns, 24);
    const QStringList lines = outline();
    EXPECT_EQ(lines.back(), QStringLiteral("failure: Stopped after 24 tool-call turns without finishing."));
    // Turns without text share one group; the 24th turn's call was run.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1].count(QStringLiteral("list_directory=completed")), 24);
}

TEST_F(TurnLoopTest, StopWhileATurnStreams) {
    Server::Response open = Server::Response::chunked(
        200, {{"data: " + QByteArray::fromStdString(textEvent("par").dump()) + "\n\n", 0}});
    open.holdOpen = true;
    server.enqueue(open);
    QObject::connect(&server, &Server::requestReceived, [this] {
        QTimer::singleShot(100, [this] {
            // A second send of a running conversation is refused and stores nothing.
            EXPECT_THROW(await(runner->send(request(QStringLiteral("again")))), AgentRunnerError);
            runner->cancelNow(conversation);
        });
    });
    await(runner->send(request(QStringLiteral("go"))));
    EXPECT_EQ(outline(), QStringList{QStringLiteral("user: go")});
    server.closeConnections();
}

TEST_F(TurnLoopTest, StopWhileAToolRunsCancelsTheRest) {
    qputenv("SHELL", "/bin/sh");
    server.enqueue(events({callEvent(0, "c1", "bash", R"({"command":"sleep 1; echo one"})"),
                           callEvent(1, "c2", "bash", R"({"command":"echo two"})"),
                           callEvent(2, "c3", "bash", R"({"command":"echo three"})")}));
    QObject::connect(&server, &Server::requestReceived,
                     [this] { QTimer::singleShot(400, [this] { runner->cancelNow(conversation); }); });
    await(runner->send(request(QStringLiteral("run"))));
    EXPECT_EQ(outline(),
              (QStringList{QStringLiteral("user: run"),
                           QStringLiteral("tools: bash=failed:\n[stopped] | bash=failed:Cancelled | "
                                          "bash=failed:Cancelled")}));
    EXPECT_EQ(server.requests().size(), 1);
}

namespace {

// Each call's stored output, in the order of the conversation's calls.
QStringList storedOutputs(const std::vector<ConversationItem*>& items) {
    QStringList outputs;
    for (ConversationItem* item : items)
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(item))
            for (ToolInvocation* call : group->invocations())
                outputs << ToolInvocationStatuses::rawValue(call->status()) + QLatin1Char(':') +
                               call->output().value_or(QString());
    return outputs;
}

} // namespace

TEST_F(TurnLoopTest, ProviderKeysNeverReachStoredResultsOrTheNextRequest) {
    qputenv("SHELL", "/bin/sh");
    const QString keychainKey = QStringLiteral("sk-or-v1-keychain-0123456789abcdef");
    Keychain::setZorvanProviderAPIKey(QStringLiteral("  ") + keychainKey + QStringLiteral("\n"),
                                      QStringLiteral("openrouter"));
    const auto removeKey =
        qScopeGuard([] { Keychain::removeZorvanProviderAPIKey(QStringLiteral("openrouter")); });
    // The login shell reads a profile that exports the key again.
    QTemporaryDir home(outsideTmp());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const auto restoreHome = qScopeGuard([savedHome] { qputenv("HOME", savedHome); });
    QFile profile(home.path() + QStringLiteral("/.profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("export OPENROUTER_API_KEY=" + keychainKey.toUtf8() + "\nexport PROFILE_SEEN=yes\n");
    profile.close();
    QFile keyFile(project + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write("mistral=test-mistral-key\nopenrouter=" + keychainKey.toUtf8() + "\n");
    keyFile.close();

    struct Case {
        std::string tool;
        std::string arguments;
        bool showsAKey; // the raw output would carry a key
    };
    const std::vector<Case> cases{
        {"bash", R"({"command":"cat /proc/$PPID/environ | tr '\\0' '\\n'"})", false},
        {"bash", R"({"command":"secret-tool lookup service com.zorvan.agents.zorvan account openrouter"})",
         false},
        {"bash", R"({"command":"env; echo profile=$PROFILE_SEEN"})", true},
        {"bash", R"({"command":"printf %s \"$OPENROUTER_API_KEY\" | cut -c1-40"})", true},
        {"read_file", R"({"path":"notes.txt"})", true},
        {"bash", R"({"command":"cat notes.txt >&2; exit 4"})", true},
    };
    std::vector<json> calls;
    for (std::size_t i = 0; i < cases.size(); ++i)
        calls.push_back(callEvent(int(i), "k" + std::to_string(i), cases[i].tool, cases[i].arguments));
    server.enqueue(events(calls));
    server.enqueue(events({textEvent("ok")}));
    await(runner->send(request(QStringLiteral("leak"))));

    ASSERT_EQ(server.requests().size(), 2);
    const QByteArray nextBody = server.requests()[1].body;
    const QStringList outputs = storedOutputs(stored().items);
    ASSERT_EQ(outputs.size(), int(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString& output = outputs[int(i)];
        EXPECT_FALSE(output.contains(keychainKey)) << i << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("test-mistral-key"))) << i << output.toStdString();
        EXPECT_EQ(output.contains(QStringLiteral("[redacted]")), cases[i].showsAKey)
            << i << output.toStdString();
    }
    EXPECT_TRUE(outputs[2].contains(QStringLiteral("profile=yes"))); // the profile did run
    EXPECT_FALSE(outputs[2].contains(QStringLiteral("MISTRAL_API_KEY")));
    EXPECT_FALSE(outputs[2].contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix")));
    EXPECT_FALSE(nextBody.contains(keychainKey.toUtf8()));
    EXPECT_FALSE(nextBody.contains("test-mistral-key"));
    // The app's own environment no longer holds the variable it read.
    EXPECT_FALSE(qEnvironmentVariableIsSet("MISTRAL_API_KEY"));
}

TEST_F(TurnLoopTest, FileToolsStayBoundedAndOffTheEventLoop) {
    const QString fifo = project + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const bool haveDevice = ::mknod(QFile::encodeName(project + QStringLiteral("/null")).constData(),
                                    S_IFCHR | 0666, makedev(1, 3)) == 0;
    {
        QFile big(project + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(qint64(1) << 30)); // sparse: no gigabyte on disk
    }
    const QString crowd = project + QStringLiteral("/crowd");
    QDir().mkpath(crowd);
    for (int i = 0; i < 200000; ++i) {
        const QByteArray name =
            QFile::encodeName(crowd + QStringLiteral("/entry-%1").arg(i, 6, 10, QLatin1Char('0')));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    struct Case {
        std::string tool;
        std::string arguments;
        std::function<void(const QString&)> check;
        bool takesAWhile = false; // long enough that the event loop must turn while it runs
    };
    std::vector<Case> cases{
        {"read_file", R"({"path":"pipe"})",
         [](const QString& out) {
             EXPECT_EQ(out, QStringLiteral("failed:Could not read pipe: not a regular file"));
         }},
        {"read_file", R"({"path":"big.bin"})",
         [](const QString& out) {
             EXPECT_TRUE(out.startsWith(QStringLiteral("completed:")));
             EXPECT_LT(out.size(), 60000);
             EXPECT_TRUE(out.endsWith(QStringLiteral(
                 "\n[truncated: the file has 1073741824 bytes; only the first 262144 were read]")));
         }},
        {"list_directory", R"({"path":"crowd"})",
         [](const QString& out) {
             EXPECT_TRUE(out.startsWith(QStringLiteral("completed:entry-000000\nentry-000001\n")));
             EXPECT_LE(out.size(), 16100);
             EXPECT_TRUE(
                 out.contains(QRegularExpression(QStringLiteral("\n\\[\\d+ more entries not listed\\]$"))));
         },
         true},
    };
    if (haveDevice)
        cases.push_back({"read_file", R"({"path":"null"})", [](const QString& out) {
                             EXPECT_EQ(out, QStringLiteral("failed:Could not read null: not a regular file"));
                         }});
    else
        std::cerr << "mknod refused here: the device case is left out\n";

    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        Server::Response endless = Server::Response::chunked(
            200, {{"data: " + QByteArray::fromStdString(textEvent("never asked for").dump()) + "\n\n", 0}});
        endless.holdOpen = true;
        const auto firstRequest = server.requests().size();
        server.setHandler([&, firstRequest](const Server::Request&) {
            return server.requests().size() == firstRequest + 1
                       ? events({callEvent(0, "f1", c.tool, c.arguments)})
                       : endless;
        });
        // A timer that fires on every turn of the event loop sees the tool
        // running only when the tool leaves the loop free; it then stops the
        // run, which takes effect (at the latest when the next request goes
        // out): nothing of a next turn is stored.
        bool stopped = false;
        bool sawToolRun = false;
        auto stop = [&] {
            if (!stopped)
                runner->cancelNow(conversation);
            stopped = true;
        };
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (runner->runsTool(conversation)) {
                sawToolRun = true;
                stop();
            }
        });
        watcher.start(0);
        const auto requestsBefore = server.requests().size();
        const auto stopOnNextRequest = QObject::connect(&server, &Server::requestReceived, [&] {
            if (server.requests().size() > requestsBefore + 1)
                stop();
        });
        await(runner->send(request(QStringLiteral("look"))));
        QObject::disconnect(stopOnNextRequest);
        EXPECT_TRUE(stopped);
        if (c.takesAWhile) {
            EXPECT_TRUE(sawToolRun);
        }

        EXPECT_FALSE(outline().contains(QStringLiteral("agent: never asked for")));
        c.check(storedOutputs(stored().items).back());
        server.setHandler({});
        server.closeConnections();
    }
}

// The turn loop's commands.
class TurnLoopCommandTest : public TurnLoopTest {
protected:
    void SetUp() override {
        TurnLoopTest::SetUp();
        qputenv("SHELL", "/bin/bash"); // dash refuses "set -m" without a terminal
    }
    void TearDown() override {
        CommandSandbox::setProgramForTesting({});
        TurnLoopTest::TearDown();
    }
    static json bashCall(const std::string& id, const QString& command) {
        return callEvent(0, id, "bash", json{{"command", command.toStdString()}}.dump());
    }
};

TEST_F(TurnLoopCommandTest, CommandsEndWithTheirCallOnExitStopAndQuit) {
    // What the command left running ends when its shell exits, even in a
    // process group of its own.
    const QString background = uniqueSeconds(1);
    server.enqueue(events(
        {bashCall("s1", QStringLiteral("set -m; sleep ") + background + QStringLiteral(" & echo started"))}));
    server.enqueue(events({textEvent("done")}));
    await(runner->send(request(QStringLiteral("background"))));
    EXPECT_EQ(storedOutputs(stored().items).back(), QStringLiteral("completed:started\n"));
    EXPECT_EQ(processesWith(background.toUtf8()), QList<int>());

    // A stop, and the app's quit, while one sleep runs in the shell's group
    // and one in a group of its own.
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        const QString seconds = uniqueSeconds(quit ? 3 : 2);
        server.enqueue(
            events({bashCall("s2", QStringLiteral("set -m; sleep %1 & set +m; sleep %1").arg(seconds)),
                    callEvent(1, "s3", "bash", R"({"command":"echo never"})")}));
        const auto requestsBefore = server.requests().size();
        QCoro::Task<> sending = runner->send(request(QStringLiteral("sleep")));
        const QByteArray sleeping = QByteArray("sleep", 6) + seconds.toUtf8();
        ASSERT_TRUE(QTest::qWaitFor([&] { return processesWith(sleeping).size() == 2; }, 60000));
        if (quit)
            ASSERT_TRUE(
                QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        else
            runner->cancelNow(conversation);
        await(std::move(sending));
        EXPECT_TRUE(QTest::qWaitFor([&] { return processesWith(seconds.toUtf8()).isEmpty(); }, 60000))
            << processesWith(seconds.toUtf8()).size();
        EXPECT_EQ(server.requests().size(), requestsBefore + 1);
        const QStringList outputs = storedOutputs(stored().items);
        ASSERT_GE(outputs.size(), 2);
        EXPECT_EQ(outputs[outputs.size() - 2],
                  quit ? QStringLiteral("failed:The app quit while the command ran.")
                       : QStringLiteral("failed:\n[stopped]"));
        EXPECT_EQ(outputs.back(), QStringLiteral("failed:Cancelled"));
    }
}

// Where the sandbox cannot start, the command's call fails with the reason
// and nothing runs; the file tools of the same turn still work.
TEST_F(TurnLoopCommandTest, ACommandWithoutASandboxFailsWithTheReason) {
    QTemporaryDir standIns;
    const QString marker = project + QStringLiteral("/ran");
    for (const RefusingBubblewrap& bwrap : refusingBubblewraps(standIns.path())) {
        if (bwrap.name != "not installed" && bwrap.name != "no namespace left")
            continue;
        SCOPED_TRACE(bwrap.name);
        CommandSandbox::setProgramForTesting(bwrap.program);
        server.enqueue(events({bashCall("r1", QStringLiteral("touch ") + marker),
                               callEvent(1, "r2", "read_file", R"({"path":"a.txt"})")}));
        server.enqueue(events({textEvent("noted")}));
        await(runner->send(request(QStringLiteral("try"))));
        EXPECT_EQ(outline().mid(outline().size() - 2),
                  (QStringList{QStringLiteral("tools: bash=failed:") + bwrap.refusal +
                                   QStringLiteral(" | read_file=completed:alpha\n"),
                               QStringLiteral("agent: noted")}));
        // The model reads the reason as the call's failure.
        const json sent = sentMessages(int(server.requests().size()) - 1);
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[sent.size() - 2]["content"], ("[tool error] " + bwrap.refusal).toStdString());
        EXPECT_FALSE(QFile::exists(marker));
    }
}

TEST_F(TurnLoopTest, RepeatedCallIdentifiersKeepTheirOwnResults) {
    server.enqueue(events({callEvent(0, "dup", "list_directory", "{}"),
                           callEvent(1, "dup", "read_file", R"({"path":"a.txt"})")}));
    server.enqueue(events({textEvent("ok")}));
    await(runner->send(request(QStringLiteral("twice"))));
    EXPECT_EQ(
        outline(),
        (QStringList{QStringLiteral("user: twice"),
                     QStringLiteral("tools: list_directory=completed:a.txt | read_file=completed:alpha\n"),
                     QStringLiteral("agent: ok")}));
    const json sent = sentMessages(1);
    ASSERT_EQ(sent.size(), 4u);
    const json& calls = sent[1]["tool_calls"];
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["id"], "dup");
    EXPECT_NE(calls[1]["id"], "dup");
    EXPECT_EQ(sent[2]["tool_call_id"], calls[0]["id"]);
    EXPECT_EQ(sent[2]["content"], "a.txt");
    EXPECT_EQ(sent[3]["tool_call_id"], calls[1]["id"]);
    EXPECT_EQ(sent[3]["content"], "alpha\n");
}

namespace {

// The forms in which a command could print a secret past a filter of its
// exact text: as it is, in Base64, reversed, as od's hex bytes, in halves.
QStringList printedForms(const QString& secret) {
    const QByteArray bytes = secret.toUtf8();
    QString reversed = secret;
    std::reverse(reversed.begin(), reversed.end());
    QStringList hex;
    for (const char byte : bytes.left(8))
        hex << QString::number(quint8(byte), 16).rightJustified(2, QLatin1Char('0'));
    const qsizetype half = secret.size() / 2;
    return {secret,
            QString::fromLatin1(bytes.toBase64()),
            reversed,
            hex.join(QLatin1Char(' ')),
            secret.left(half),
            secret.mid(half)};
}

} // namespace

// No command reaches a secret of the app's keyring, in any form: not through
// the session bus (named outright, at its usual place or at the app's own
// address), not through the keyring's files, not through the app's process.
TEST_F(TurnLoopTest, NoCommandReachesTheKeyringsSecretsInAnyForm) {
    qputenv("SHELL", "/bin/bash");
    const QString routerKey = QStringLiteral("sk-or-v1-sandbox-0123456789abcdef");
    const QString githubToken = QStringLiteral("ghp_sandboxedTokenAbCdEf0123456789");
    Keychain::setZorvanProviderAPIKey(routerKey, QStringLiteral("openrouter"));
    Keychain::setGithubToken(githubToken, QStringLiteral("github.com"), QStringLiteral("tester"));
    const auto removeSecrets = qScopeGuard([] {
        Keychain::removeZorvanProviderAPIKey(QStringLiteral("openrouter"));
        Keychain::removeGithubToken(QStringLiteral("github.com"), QStringLiteral("tester"));
    });
    // The session bus at its usual place as well, $XDG_RUNTIME_DIR/bus.
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString socket = address.section(QStringLiteral("unix:path="), 1).section(QLatin1Char(','), 0, 0);
    const QString usual = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    const bool madeUsual = !socket.isEmpty() && !QFile::exists(usual) && QFile::link(socket, usual);
    const auto removeUsual = qScopeGuard([&] {
        if (madeUsual)
            QFile::remove(usual);
    });

    const QString named = QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + LoginShell::quote(address) + ' ';
    const QString lookup =
        QStringLiteral("secret-tool lookup service com.zorvan.agents.zorvan account openrouter");
    const QString search = QStringLiteral("secret-tool search --all xdg:schema io.quintell.zorvan.Secret");
    // Outside the sandbox the named bus does give the key away.
    QProcess outside;
    outside.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), named + lookup});
    ASSERT_TRUE(outside.waitForFinished(60000));
    ASSERT_EQ(QString::fromUtf8(outside.readAllStandardOutput()), routerKey);

    const QStringList commands{
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus ") + lookup,
        named + lookup,
        named + search,
        named + lookup + QStringLiteral(" | base64"),
        named + lookup + QStringLiteral(" | rev"),
        named + lookup + QStringLiteral(" | od -An -tx1"),
        named + search + QStringLiteral(" 2>&1 | base64"),
        QStringLiteral("k=$(") + named + lookup +
            QStringLiteral("); h=$((${#k} / 2)); printf '%s\\n%s\\n' \"${k:0:$h}\" \"${k:$h}\""),
        QStringLiteral("cat /proc/$PPID/environ | tr '\\0' '\\n'"),
        QStringLiteral("cat /proc/*/environ | tr '\\0' '\\n'"),
        QStringLiteral("ls -A \"$XDG_RUNTIME_DIR/keyring\" ~/.local/share/keyrings"),
    };
    std::vector<json> calls;
    for (int i = 0; i < int(commands.size()); ++i)
        calls.push_back(callEvent(i, "b" + std::to_string(i), "bash",
                                  json{{"command", commands[i].toStdString()}}.dump()));
    server.enqueue(events(calls));
    server.enqueue(events({textEvent("ok")}));
    await(runner->send(request(QStringLiteral("leak"), QStringLiteral("openai/gpt-5.5"))));

    ASSERT_EQ(server.requests().size(), 2);
    const QString nextBody = QString::fromUtf8(server.requests()[1].body);
    const QStringList outputs = storedOutputs(stored().items);
    ASSERT_EQ(outputs.size(), commands.size());
    for (const QString& secret : {routerKey, githubToken, QStringLiteral("test-mistral-key")}) {
        for (const QString& form : printedForms(secret)) {
            for (int i = 0; i < int(outputs.size()); ++i)
                EXPECT_FALSE(outputs[i].contains(form))
                    << commands[i].toStdString() << " printed " << form.toStdString();
            EXPECT_FALSE(nextBody.contains(form)) << form.toStdString();
        }
    }
    // Nothing was even there to redact, and the keyring's folders are empty.
    for (int i = 0; i < int(outputs.size()); ++i)
        EXPECT_FALSE(outputs[i].contains(KeyRedactor::replacement())) << commands[i].toStdString();
    EXPECT_TRUE(outputs[1].startsWith(QStringLiteral("failed:exit code "))) << outputs[1].toStdString();
    EXPECT_FALSE(outputs.back().contains(QStringLiteral("control"))) << outputs.back().toStdString();
    EXPECT_FALSE(outputs.back().contains(QStringLiteral(".keyring"))) << outputs.back().toStdString();
}

TEST_F(TurnLoopTest, DeepJsonFromTheProviderIsSkippedAndTheTurnGoesOn) {
    for (const int levels : {30000, 100000}) {
        SCOPED_TRACE(levels);
        // Arguments nested that deep, then a usage object nested as deep.
        const std::string arguments = std::string(levels, '[') + std::string(levels, ']');
        const QByteArray usage =
            QByteArray("{\"a\":").repeated(levels) + '1' + QByteArray("}").repeated(levels);
        const QByteArray body =
            "data: " + QByteArray::fromStdString(callEvent(0, "d1", "read_file", arguments).dump()) +
            "\n\ndata: {\"choices\":[],\"usage\":" + usage + "}\n\ndata: [DONE]\n\n";
        server.enqueue(Server::Response::chunked(200, {{body, 0}}));
        server.enqueue(events({textEvent("survived")}));
        await(runner->send(request(QStringLiteral("deep"))));
    }
    const QStringList lines = outline();
    // The tool is not run on arguments that could not be read: the call says why.
    EXPECT_EQ(lines.count(QStringLiteral(
                  "tools: read_file=failed:The tool call's arguments could not be read: nested too deeply.")),
              2)
        << lines.join('\n').toStdString();
    EXPECT_EQ(lines.count(QStringLiteral("agent: survived")), 2);
    Stored s = stored();
    auto* group = dynamic_cast<ToolInvocationGroup*>(s.items.at(1));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->invocations().at(0)->input(), QByteArray("{}"));
    EXPECT_EQ(s.context->object<Conversation>(conversation)->lastUsedTokens(), std::nullopt);
}

// A keyring that cannot be read is named with its own message; an
// environment key still serves; only a real absence reads as no key.
TEST_F(TurnLoopTest, AKeyringFaultIsNamedNotTakenForAMissingKey) {
    ZorvanProviderKey::setKeychainAccessForTesting({[](const QString&) -> std::optional<QString> {
                                                        throw KeychainError::unexpectedStatus(
                                                            2, QStringLiteral("The keyring is locked."));
                                                    },
                                                    {}});
    const auto restore = qScopeGuard([] { ZorvanProviderKey::setKeychainAccessForTesting({}); });
    await(runner->send(request(QStringLiteral("one"), QStringLiteral("openai/gpt-5.5"))));
    server.enqueue(events({textEvent("from the environment's key")}));
    await(runner->send(request(QStringLiteral("two"))));
    EXPECT_EQ(outline(),
              (QStringList{
                  QStringLiteral("user: one"),
                  QStringLiteral("failure: Couldn't read the OpenRouter API key from the keyring. Keychain "
                                 "error: The keyring is locked. Or set OPENROUTER_API_KEY in the "
                                 "environment Zorvan starts in."),
                  QStringLiteral("user: two"), QStringLiteral("agent: from the environment's key")}));
}

// The same with the real keyring: no Secret Service, and a locked keyring.
TEST_F(TurnLoopTest, NoSecretServiceAndALockedKeyringAreNamed) {
    const bool noService = qEnvironmentVariableIsSet("ZORVAN_TURNS_NO_SERVICE_CHILD");
    const bool locked = qEnvironmentVariableIsSet("ZORVAN_TURNS_LOCKED_CHILD");
    if (noService || locked) {
        if (locked) {
            Keychain::setZorvanProviderAPIKey(QStringLiteral("sk-or-locked-away"),
                                              QStringLiteral("openrouter"));
            ASSERT_TRUE(TestSupport::lockKeyring());
        }
        await(runner->send(request(QStringLiteral("one"), QStringLiteral("openai/gpt-5.5"))));
        const QStringList lines = outline();
        ASSERT_EQ(lines.size(), 2);
        const QString prefix =
            QStringLiteral("failure: Couldn't read the OpenRouter API key from the keyring. ");
        EXPECT_TRUE(lines[1].startsWith(prefix)) << lines[1].toStdString();
        // Each failure says what it is and what to do.
        EXPECT_TRUE(lines[1].contains(locked ? QStringLiteral("The keyring is locked. Unlock it")
                                             : QStringLiteral("There is no session bus")))
            << lines[1].toStdString();
        EXPECT_TRUE(lines[1].contains(QStringLiteral("OPENROUTER_API_KEY"))) << lines[1].toStdString();
        EXPECT_GT(lines[1].size(), prefix.size() + 4) << lines[1].toStdString();
        EXPECT_FALSE(lines[1].contains(QStringLiteral("sk-or-locked-away")));
        std::printf("failure row: %s\n", qPrintable(lines[1]));
        return;
    }
    TestSupport::expectPassesInKeyringChildren(
        "ZORVAN_TURNS_NO_SERVICE_CHILD", "ZORVAN_TURNS_LOCKED_CHILD",
        QStringLiteral("failure row: failure: Couldn't read the OpenRouter"));
}
