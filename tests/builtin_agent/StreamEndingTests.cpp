// How a built-in turn's stream may end, against the loopback provider, and
// what is stored for each: only "[DONE]" or a "finish_reason" make a
// complete answer; every other ending keeps the text so far and says, in a
// failure row, that the answer was cut off and why.

#include "BuiltinStoreFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "builtin_agent/ChatCompletionsClient.h"
#include "builtin_agent/ZorvanAgentRunner.h"
#include "builtin_agent/ZorvanProviderKey.h"
#include "model/AgentMessage.h"
#include "support/AppSettings.h"
#include "support/Endpoints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using nlohmann::json;
using Server = LocalHttpServer;
using TestSupport::await;

namespace {

QByteArray dataLine(const json& event) {
    return "data: " + QByteArray::fromStdString(event.dump()) + "\n\n";
}

json text(const std::string& t) {
    return {{"id", "r"}, {"choices", json::array({{{"delta", {{"content", t}}}}})}};
}

json finished(const std::string& reason) {
    return {{"choices", json::array({{{"delta", json::object()}, {"finish_reason", reason}}})}};
}

class StreamEndingTest : public BuiltinStoreTest {
protected:
    void SetUp() override {
        BuiltinStoreTest::SetUp();
        AppSettings settings;
        settings.setValue(QLatin1String(Endpoints::mistral), server.url().toString());
        settings.sync();
        qputenv("MISTRAL_API_KEY", "test-mistral-key");
        runner = std::make_shared<ZorvanAgentRunner>(persistence());
        // Only a row about silence allows little of it (see below): every
        // other ending must come first however slowly a loaded machine
        // carries the reply.
        runner->setSilenceTimeoutForTesting(std::chrono::minutes(1));
    }
    void TearDown() override {
        qunsetenv("MISTRAL_API_KEY");
        ZorvanProviderKey::forgetEnvironmentKeysForTesting();
        AppSettings settings;
        settings.remove(QLatin1String(Endpoints::mistral));
    }
    // The items one prompt adds, as outline lines.
    QStringList itemsOf(const QString& prompt) {
        const qsizetype before = outline().size();
        await(runner->send({prompt, QStringLiteral("mistral-small-latest"), std::nullopt, conversation,
                            project, std::nullopt, QString()}));
        return outline().mid(before);
    }

    Server server;
    std::shared_ptr<ZorvanAgentRunner> runner;
};

const QString cutShort = QStringLiteral(
    "failure: The answer was cut off: the provider's stream ended before the answer was complete.");

} // namespace

TEST_F(StreamEndingTest, EachEndingStoresWhatItSays) {
    struct Case {
        const char* name;
        Server::Response response;
        QStringList expected; // after the "user:" line; a line ending in "*" is a prefix
        // The silence allowed: short only where the silence is what ends the
        // stream (a megabyte's line may take longer than that to arrive).
        std::chrono::milliseconds silence = std::chrono::minutes(1);
    };
    Server::Response cutBody = Server::Response::chunked(200, {{dataLine(text("Hello")), 0}});
    cutBody.framing = Server::Response::Framing::ContentLength;
    cutBody.dropAfterBody = true;
    Server::Response closedMidEvent = Server::Response::chunked(
        200, {{dataLine(text("Hello")) + "data: {\"choices\":[{\"delta\":{\"content\":\"wor", 0}});
    closedMidEvent.framing = Server::Response::Framing::UntilClose;
    QList<Server::Step> pings;
    for (int i = 0; i < 100; ++i) // 3 s of pings every 30 ms, far past the 300 ms of silence allowed
        pings.append({": ping\n\n", i == 0 ? 0 : 30});
    Server::Response pingsOnly = Server::Response::chunked(200, pings);
    pingsOnly.holdOpen = true;
    const Case cases[] = {
        {"[DONE]",
         Server::Response::chunked(200,
                                   {{dataLine(text("Hel")) + dataLine(text("lo")) + "data: [DONE]\n\n", 0}}),
         {QStringLiteral("agent: Hello")}},
        {"finish_reason without [DONE]",
         Server::Response::chunked(200, {{dataLine(text("Hello")) + dataLine(finished("stop")), 0}}),
         {QStringLiteral("agent: Hello")}},
        {"closed mid-event", closedMidEvent, {QStringLiteral("agent: Hello"), cutShort}},
        {"cut body",
         cutBody,
         {QStringLiteral("agent: Hello"), QStringLiteral("failure: The answer was cut off: *")}},
        {"no [DONE] and no finish_reason",
         Server::Response::chunked(200, {{dataLine(text("Hello")), 0}}),
         {QStringLiteral("agent: Hello"), cutShort}},
        {"pings only",
         pingsOnly,
         {QStringLiteral("failure: The answer was cut off: the provider sent no complete event for 300 ms.")},
         std::chrono::milliseconds(300)},
        {"an over-long line",
         Server::Response::chunked(
             200, {{dataLine(text("Hi")), 0},
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"" +
                        QByteArray(ChatCompletionsClient::lineLimit + 1024, 'x') + "\"}}]}\n\n",
                    0},
                   {"data: [DONE]\n\n", 0}}),
         {QStringLiteral("agent: Hi"),
          QStringLiteral("failure: The provider sent a line too long to read.")}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner->setSilenceTimeoutForTesting(c.silence);
        server.enqueue(c.response);
        const QString prompt = QStringLiteral("p%1").arg(++n);
        const QStringList items = itemsOf(prompt);
        ASSERT_EQ(items.size(), c.expected.size() + 1) << items.join('\n').toStdString();
        EXPECT_EQ(items[0], QStringLiteral("user: ") + prompt);
        for (qsizetype i = 0; i < c.expected.size(); ++i) {
            const QString& want = c.expected[i];
            if (want.endsWith(QLatin1Char('*')))
                EXPECT_TRUE(items[i + 1].startsWith(want.chopped(1))) << items[i + 1].toStdString();
            else
                EXPECT_EQ(items[i + 1], want);
        }
        server.closeConnections();
    }
}

// A reply past the limit keeps its first 4 MiB of text and says it was cut.
TEST_F(StreamEndingTest, AReplyPastTheLimitEndsWithAFailure) {
    QList<Server::Step> steps;
    const std::string piece(1000 * 1000, 'a');
    for (int i = 0; i < 6; ++i) // 6 M characters, past the 4 MiB limit
        steps.append({dataLine(text(piece)), 0});
    steps.append({"data: [DONE]\n\n", 0});
    server.enqueue(Server::Response::chunked(200, steps));
    const QStringList items = itemsOf(QStringLiteral("long"));
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].size(), QStringLiteral("agent: ").size() + ChatCompletionsClient::replyLimit);
    EXPECT_EQ(items[2],
              QStringLiteral("failure: The answer passed the limit of a reply (4 MiB of text) and was "
                             "cut off there."));
}
