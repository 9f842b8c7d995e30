#include "BuiltinStoreFixture.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanAgentTranscript.h"
#include "model/AgentMessage.h"
#include "model/ConversationItemModelActor.h"
#include "model/TokenUsageSnapshot.h"

#include <gtest/gtest.h>

using nlohmann::json;
using TestSupport::await;
namespace T = ZorvanAgentTranscript;

TEST(ZorvanAgentTranscript, UsageSnapshotFromTheUsageReport) {
    struct Case {
        const char* name;
        std::optional<json> usage;
        std::optional<qint64> window;
        std::optional<TokenUsageSnapshot> expected;
    };
    const std::vector<Case> cases{
        {"counts and window", json{{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}},
         131072, TokenUsageSnapshot(10, 2, 0, 0, 12, 12, 131072)},
        {"total is the sum when absent", json{{"prompt_tokens", 10}, {"completion_tokens", 5}}, std::nullopt,
         TokenUsageSnapshot(10, 5, 0, 0, 15, 15, std::nullopt)},
        {"used capped by the window", json{{"prompt_tokens", 900}, {"completion_tokens", 200}}, 1000,
         TokenUsageSnapshot(900, 200, 0, 0, 1000, 1100, 1000)},
        {"all zero", json{{"prompt_tokens", 0}, {"completion_tokens", 0}}, 1000, std::nullopt},
        {"no report", std::nullopt, 1000, std::nullopt},
        {"not integers", json{{"prompt_tokens", "10"}, {"completion_tokens", 1.5}}, 1000, std::nullopt},
        {"cached prompt tokens",
         json{{"prompt_tokens", 1384},
              {"completion_tokens", 20},
              {"prompt_tokens_details", {{"cached_tokens", 301}, {"audio_tokens", 0}}}},
         std::nullopt, TokenUsageSnapshot(1384, 20, 301, 0, 1404, 1404, std::nullopt)},
        {"cached count unreadable",
         json{{"prompt_tokens", 10},
              {"completion_tokens", 2},
              {"prompt_tokens_details", {{"cached_tokens", "5"}}}},
         std::nullopt, TokenUsageSnapshot(10, 2, 0, 0, 12, 12, std::nullopt)},
        {"details not an object",
         json{{"prompt_tokens", 10}, {"completion_tokens", 2}, {"prompt_tokens_details", 5}}, std::nullopt,
         TokenUsageSnapshot(10, 2, 0, 0, 12, 12, std::nullopt)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T::usageSnapshot(c.usage, c.window), c.expected) << c.name;
}

TEST(ZorvanAgentTranscript, RehydrationOrder) {
    TranscriptEntry read;
    read.kind = TranscriptEntry::Kind::toolInvocation;
    read.callId = QStringLiteral("c1");
    read.name = QStringLiteral("read_file");
    read.input = QByteArray("{\"path\":\"a\"}");
    read.output = QStringLiteral("text");
    TranscriptEntry failed = read;
    failed.callId = QStringLiteral("c2");
    failed.input = QByteArray("\xff\xfe");
    failed.output.reset();
    failed.failed = true;

    const QList<ZorvanMessage> messages = T::rehydratedTranscript(
        {TranscriptEntry::user(QStringLiteral("p")), TranscriptEntry::agent(QStringLiteral("A")), read,
         failed, TranscriptEntry::agent(QStringLiteral("B"))});
    const QList<ZorvanMessage> expected{
        ZorvanMessage::user(QStringLiteral("p")),
        ZorvanMessage::assistant(QStringLiteral("A")),
        ZorvanMessage::assistant(
            {}, {{QStringLiteral("c1"), QStringLiteral("read_file"), QStringLiteral("{\"path\":\"a\"}")}}),
        ZorvanMessage::toolResult(QStringLiteral("c1"), QStringLiteral("read_file"), QStringLiteral("text"),
                                  false),
        ZorvanMessage::assistant({},
                                 {{QStringLiteral("c2"), QStringLiteral("read_file"), QStringLiteral("{}")}}),
        ZorvanMessage::toolResult(QStringLiteral("c2"), QStringLiteral("read_file"),
                                  QStringLiteral("(no output)"), true),
        ZorvanMessage::assistant(QStringLiteral("B")),
    };
    EXPECT_EQ(messages, expected);
    EXPECT_TRUE(T::rehydratedTranscript({}).isEmpty());
}

namespace {
class PersistTurnTest : public BuiltinStoreTest {
protected:
    ChatTurn turn(const QString& text, QList<ZorvanToolCall> calls, std::optional<json> usage = std::nullopt,
                  std::optional<QString> responseId = std::nullopt) {
        ChatTurn t;
        t.text = text;
        t.toolCalls = std::move(calls);
        t.usage = std::move(usage);
        t.responseId = std::move(responseId);
        return t;
    }
    void persist(const ChatTurn& t) {
        await(T::persistAssistantTurn(t, QStringLiteral("mistral-large-latest"), conversation, actor));
    }
    ConversationItemModelActor actor{persistence()};
};
} // namespace

TEST_F(PersistTurnTest, TextTurnCarriesItsUsage) {
    persist(turn(QStringLiteral(" Hi"), {},
                 json{{"prompt_tokens", 10},
                      {"completion_tokens", 2},
                      {"total_tokens", 12},
                      {"prompt_tokens_details", {{"cached_tokens", 7}}}},
                 QStringLiteral("resp-9")));
    Stored s = stored();
    ASSERT_EQ(s.items.size(), 1u);
    auto* message = dynamic_cast<AgentMessage*>(s.items[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), QStringLiteral(" Hi"));
    EXPECT_EQ(message->providerMessageId(), QStringLiteral("resp-9"));
    EXPECT_EQ(message->agentModel(), QStringLiteral("mistral-large-latest"));
    EXPECT_EQ(message->inputTokens(), 10);
    EXPECT_EQ(message->outputTokens(), 2);
    EXPECT_EQ(message->cacheReadTokens(), 7);
    EXPECT_EQ(message->usedTokens(), 12);
    EXPECT_EQ(json::parse(message->rawJSON().toStdString()),
              json::parse(
                  R"({"type":"message","message":{"role":"assistant","content":[{"type":"text","text":" Hi"}],
                               "model":"mistral-large-latest"}})"));
    Conversation* c = s.context->object<Conversation>(conversation);
    EXPECT_EQ(c->lastInputTokens(), 10);
    EXPECT_EQ(c->lastTotalProcessedTokens(), 12);
    EXPECT_EQ(c->lastMaxTokens(), 131072);
}

TEST_F(PersistTurnTest, CallsOfTextlessTurnsShareAGroup) {
    persist(turn({},
                 {{QStringLiteral("c1"), QStringLiteral("read_file"), QStringLiteral("not json")},
                  {QStringLiteral("c2"), QStringLiteral("bash"), QStringLiteral("{\"command\":\"ls\"}")}},
                 json{{"prompt_tokens", 5}, {"completion_tokens", 1}}, QStringLiteral("resp-1")));
    persist(turn({}, {{QStringLiteral("c3"), QStringLiteral("list_directory"), QString()}}));
    persist(turn(QStringLiteral("After"),
                 {{QStringLiteral("c4"), QStringLiteral("bash"), QStringLiteral("{}")}}));

    Stored s = stored();
    EXPECT_EQ(
        outline(s),
        (QStringList{QStringLiteral("tools: read_file=running:- | bash=running:- | list_directory=running:-"),
                     QStringLiteral("agent: After"), QStringLiteral("tools: bash=running:-")}));
    auto* group = dynamic_cast<ToolInvocationGroup*>(s.items[0]);
    ToolInvocation* first = group->invocations()[0];
    EXPECT_EQ(first->toolCallId(), QStringLiteral("c1"));
    EXPECT_EQ(first->text(), QStringLiteral("read_file"));
    EXPECT_EQ(first->input(), QByteArray("{}"));
    EXPECT_EQ(json::parse(first->rawJSON().toStdString()),
              json::parse(R"({"type":"toolCall","id":"c1","name":"read_file","arguments":{}})"));
    EXPECT_EQ(json::parse(group->invocations()[1]->input()->toStdString()),
              json::parse(R"({"command":"ls"})"));
    // Without an agent message of its own, the usage goes to the conversation only.
    EXPECT_EQ(s.context->object<Conversation>(conversation)->lastUsedTokens(), 6);
}
