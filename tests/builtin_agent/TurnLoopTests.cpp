#include "BuiltinStoreFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanAgentRunner.h"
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
#include "support/AppSettings.h"
#include "support/Endpoints.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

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
    return {{"choices",
             json::array({{{"delta",
                            {{"tool_calls",
                              json::array({{{"index", index},
                                            {"id", id},
                                            {"function", {{"name", name}, {"arguments", arguments}}}}})}}}}})}};
}

json usageEvent(int prompt, int completion) {
    return {{"choices", json::array()}, {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion}}}};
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
        AppSettings settings;
        settings.remove(QLatin1String(Endpoints::mistral));
        settings.remove(QLatin1String(Endpoints::openRouter));
    }

    AgentRunRequest request(const QString& prompt, const QString& model = QStringLiteral("mistral-small-latest")) {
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
    server.enqueue(events({textEvent("Hel"), textEvent("lo", "resp-2"),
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

    EXPECT_EQ(outline(), (QStringList{QStringLiteral("user: look"), QStringLiteral("agent: Looking."),
                                      // a turn without text adds to the open group
                                      QStringLiteral("tools: list_directory=completed:a.txt | read_file=completed:alpha\n"
                                                     " | read_file=failed:Missing path"),
                                      QStringLiteral("agent: Done.")}));
    ASSERT_EQ(server.requests().size(), 3);
    const json second = sentMessages(1);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(second[1]["content"], "Looking.");
    EXPECT_EQ(second[1]["tool_calls"].size(), 2u);
    EXPECT_EQ(second[2], json::parse(R"({"role":"tool","tool_call_id":"call_1","name":"list_directory","content":"a.txt"})"));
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
    await(items.appendToolInvocation(conversation, {}, QStringLiteral("read_file"), QStringLiteral("read_file"),
                                     QStringLiteral("c1"), QByteArray("{\"path\":\"a.txt\"}"), QStringLiteral("alpha"),
                                     ToolInvocationStatus::completed));
    await(items.appendToolInvocation(conversation, {}, QStringLiteral("bash"), QStringLiteral("bash"),
                                     QStringLiteral("c2"), std::nullopt, std::nullopt, ToolInvocationStatus::failed));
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
    // A provider error answer.
    server.enqueue(Server::Response::json(401, "{\"message\":\"Unauthorized\"}"));
    await(runner->send(request(QStringLiteral("three"))));

    const QString httpText = QStringLiteral("Mistral API error (401): {\"message\":\"Unauthorized\"}");
    EXPECT_EQ(outline(),
              (QStringList{QStringLiteral("user: one"),
                           QStringLiteral("failure: Unknown model \"Mistral-Small-Latest\". Pick another model and try again."),
                           QStringLiteral("user: two"),
                           QStringLiteral("failure: No OpenRouter API key configured. Add one in Settings \u2192 Agents \u2192 Zorvan."),
                           QStringLiteral("user: three"), QStringLiteral("failure: ") + httpText}));
    Stored s = stored();
    EXPECT_TRUE(s.items.at(1)->rawJSON().isEmpty());
    EXPECT_EQ(json::parse(s.items.at(5)->rawJSON().toStdString()), (json{{"error", httpText.toStdString()}}));
    EXPECT_EQ(sentMessages(0), json::parse(R"([{"role":"user","content":"one"},{"role":"user","content":"two"},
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
    Server::Response open = Server::Response::chunked(200, {{"data: " + QByteArray::fromStdString(textEvent("par").dump()) + "\n\n", 0}});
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
    QObject::connect(&server, &Server::requestReceived, [this] {
        QTimer::singleShot(400, [this] { runner->cancelNow(conversation); });
    });
    await(runner->send(request(QStringLiteral("run"))));
    EXPECT_EQ(outline(), (QStringList{QStringLiteral("user: run"),
                                      QStringLiteral("tools: bash=completed:one\n | bash=failed:Cancelled | "
                                                     "bash=failed:Cancelled")}));
    EXPECT_EQ(server.requests().size(), 1);
}
