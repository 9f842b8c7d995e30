/*
 * Feeds server notifications to CodexItemIngestor one at a time and checks the messages, tool
 * calls and token figures that end up in a temporary SQLite store. The ingestor writes through an
 * AgentRunnerTranscript, while the tests read back through a separate actor or a new context, so
 * only saved data counts. The order of calls is part of what is tested: a usage report applies to
 * messages stored before it, a completion closes a call opened earlier, and a flush stores
 * messages that were updated but not completed. One test replays a recorded session, and one locks
 * the store to see that ingestion carries on.
 */
#include "TestSupport.h"
#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerTranscript.h"
#include "runners/CodexItemIngestor.h"

#include "model/ToolInvocation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <SQLiteCpp/Database.h>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

TranscriptEntry tool(const char* callId, const char* name, std::optional<QByteArray> input,
                     std::optional<QString> output, bool failed) {
    // The fields are filled by position; the empty second one is the text, which tool calls leave
    // blank.
    return {TranscriptEntry::Kind::toolInvocation,
            {},
            QString::fromLatin1(callId),
            QString::fromLatin1(name),
            std::move(input),
            std::move(output),
            failed};
}

// A temporary store with one conversation and an ingestor writing into it.
class CodexIngestion : public ::testing::Test {
protected:
    void SetUp() override {
        // A short busy time-out, so that a locked store fails fast.
        persistence = Persistence::setup(storePath(), std::chrono::milliseconds(100));
        auto context = persistence->makeContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* project = context->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(QStringLiteral("/home/user/project")), std::nullopt, true, 0, now));
        auto* agent = context->insert(std::make_unique<Agent>(AgentType::codex, QString(), true, 0, now));
        auto* conversation = context->insert(std::make_unique<Conversation>(project, agent, now, now));
        context->save();
        conversationId = conversation->id();
        actor = std::make_unique<ConversationItemModelActor>(persistence);
        // overStore returns a factory, and the extra parentheses call it once to get a writer. The
        // ingestor works on that writer, which is declared before it and so is destroyed after it.
        writer = AgentRunnerTranscript::overStore(persistence)();
        ingestor = std::make_unique<CodexItemIngestor>(*writer);
    }

    // Wraps an item the way the server does and waits until it has been ingested, so that calls
    // take effect in the order written. No turn is named; tests that depend on the turn call
    // ingest directly.
    void item(const json& item, const char* method = "item/completed") {
        TestSupport::await(
            ingestor->ingest(QString::fromLatin1(method), {{"item", item}}, "{}", conversationId));
    }
    void usage(const json& params) {
        TestSupport::await(
            ingestor->ingest(QStringLiteral("thread/tokenUsage/updated"), params, "{}", conversationId));
    }
    std::vector<TranscriptEntry> transcript() {
        return TestSupport::await(actor->loadTranscriptEntries(conversationId));
    }
    // The caller supplies the context because the pointers returned refer to its objects, so it
    // must stay alive while they are used.
    std::vector<AgentMessage*> messages(ModelContext& context) {
        std::vector<AgentMessage*> found;
        for (ConversationItem* i : context.object<Conversation>(conversationId)->items())
            if (auto* m = dynamic_cast<AgentMessage*>(i))
                found.push_back(m);
        return found;
    }

    QString storePath() const { return dir.filePath(QStringLiteral("default.store")); }

    // Declared first and so removed last, after everything that has the store open.
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    PersistentIdentifier conversationId;
    std::unique_ptr<ConversationItemModelActor> actor; // reads the transcript back
    std::unique_ptr<AgentRunnerTranscript> writer;
    std::unique_ptr<CodexItemIngestor> ingestor;
};

} // namespace

TEST_F(CodexIngestion, AgentMessagesAndSkippedKinds) {
    // Reasoning and the user's own message leave no trace in the transcript. The prompt is not the
    // ingestor's to write, so storing it here would show it twice.
    item({{"type", "reasoning"}, {"id", "r1"}, {"text", "thinking"}});
    item({{"type", "agent_reasoning_delta"}, {"id", "r2"}, {"text", "thinking"}});
    item({{"type", "userMessage"}, {"id", "u1"}, {"text", "say hi"}});
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "Done"}});
    // The same kind of item in another form: nested in "payload", with a snake-case type and its
    // text in parts. Only the text parts are joined, "Hel" and "lo" to "Hello"; the reasoning part
    // between them is dropped. With no id, the message is stored without a provider identifier.
    item({{"payload",
           {{"type", "agent_message"},
            {"content",
             {{{"type", "output_text"}, {"text", "Hel"}},
              {{"type", "reasoning"}, {"text", "x"}},
              {{"type", "text"}, {"text", "lo"}}}}}}});
    // A message without text is still stored, as an empty one, and takes the model the item names.
    item({{"type", "agentMessage"}, {"id", "m3"}, {"model", "gpt-x"}});
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "Done again"}}); // the same message once more

    // Three entries from four message items: the second m1 is recognised by its id and ignored, so
    // the first text, "Done", stays.
    EXPECT_EQ(transcript(), (std::vector<TranscriptEntry>{TranscriptEntry::agent(QStringLiteral("Done")),
                                                          TranscriptEntry::agent(QStringLiteral("Hello")),
                                                          TranscriptEntry::agent(QString())}));
    auto context = persistence->makeContext();
    const auto stored = messages(*context);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]->providerMessageId(), QStringLiteral("m1"));
    EXPECT_EQ(stored[0]->agentModel(), std::nullopt);
    // The raw JSON kept is the item itself, not the "{}" which the helper passes along as the raw
    // notification.
    EXPECT_EQ(json::parse(stored[0]->rawJSON().toStdString()),
              (json{{"type", "agentMessage"}, {"id", "m1"}, {"text", "Done"}}));
    EXPECT_EQ(stored[1]->providerMessageId(), std::nullopt);
    EXPECT_EQ(stored[2]->agentModel(), QStringLiteral("gpt-x"));
}

TEST_F(CodexIngestion, AnUpdateAndACompletionMakeOneMessage) {
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "Draf"}}, "item/updated");
    // An update is held back, not stored. A later one for the same id takes its place, and the
    // completion settles the text, so neither "Draf" nor "Draft" reaches the transcript.
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "Draft"}}, "item/updated");
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "Final"}});
    // Updated and never completed: stored when the turn ends.
    item({{"type", "agentMessage"}, {"id", "m2"}, {"text", "Cut short"}}, "item/updated");
    // Only the completed m1 is there; m2 is still being held.
    EXPECT_EQ(transcript().size(), 1u);
    TestSupport::await(ingestor->flushAgentMessages(conversationId));
    // The second flush must find nothing left to store; otherwise the message would appear twice.
    TestSupport::await(ingestor->flushAgentMessages(conversationId));
    EXPECT_EQ(transcript(),
              (std::vector<TranscriptEntry>{TranscriptEntry::agent(QStringLiteral("Final")),
                                            TranscriptEntry::agent(QStringLiteral("Cut short"))}));
}

TEST_F(CodexIngestion, ToolCallsOpenedAndCompleted) {
    // Unknown status, no output: running; later final with output: completed.
    item({{"type", "commandExecution"}, {"id", "c1"}, {"status", "inProgress"}, {"input", {{"cmd", "ls"}}}},
         "item/updated");
    item({{"type", "commandExecution"}, {"id", "c1"}, {"status", "inProgress"}}, "item/updated"); // nothing
    // The completion brings no input, so the one given when the call was opened has to survive: c1
    // ends with {"cmd":"ls"} and "a.txt".
    item({{"type", "commandExecution"}, {"id", "c1"}, {"status", "completed"}, {"output", "a.txt"}});
    // No status but an output: appended completed; the string input is kept as bytes.
    item({{"type", "function_call"},
          {"call_id", "c3"},
          {"name", "shell"},
          {"arguments", "{\"cmd\":\"pwd\"}"},
          {"output", "/"}});
    // "error": appended failed; an already appended call is completed as failed.
    item({{"type", "mcpToolCall"}, {"id", "c4"}, {"status", "error"}});
    item({{"type", "webSearch"}, {"id", "c5"}, {"status", "running"}});
    // The call is already in the store, so this changes it in place and adds no second entry.
    item({{"type", "webSearch"}, {"id", "c5"}, {"status", "failed"}, {"output", "offline"}});
    // Results by call identifier: JSON with an exit code, and plain text.
    item({{"type", "webSearch"}, {"id", "c2"}});
    item({{"type", "function_call"}, {"call_id", "c6"}, {"name", "shell"}});
    // The output is a string that itself holds JSON. It is unpacked: the inner "output" becomes
    // the result, and exit code 1 turns c2 into a failed call, although c2 had been reported
    // without any failure.
    item({{"type", "function_call_output"},
          {"call_id", "c2"},
          {"output", json{{"output", "no such file"}, {"metadata", {{"exit_code", 1}}}}.dump()}});
    // Matched by its call identifier through the "payload" wrapper. The text is not JSON, so it is
    // kept whole and the call counts as successful.
    item({{"payload", {{"type", "customToolCallOutput"}, {"call_id", "c6"}, {"output", "plain [1]"}}}});
    // Without a call identifier: nothing.
    item({{"type", "commandExecution"}, {"status", "completed"}});
    // The app-server's own command items: the command line and the aggregated output.
    item({{"type", "commandExecution"},
          {"id", "c7"},
          {"command", "/bin/bash -lc 'echo hi'"},
          {"status", "inProgress"},
          {"aggregatedOutput", nullptr},
          {"exitCode", nullptr}},
         "item/started");
    // The null output and exit code of the started item count as not given. This completion
    // supplies both, and the repeated command line does not add a second call.
    item({{"type", "commandExecution"},
          {"id", "c7"},
          {"command", "/bin/bash -lc 'echo hi'"},
          {"status", "completed"},
          {"aggregatedOutput", "hi\n"},
          {"exitCode", 0}});

    // The entries stand in the order in which the calls were first reported, not the order of
    // their results, and the item without an identifier has none.
    EXPECT_EQ(
        transcript(),
        (std::vector<TranscriptEntry>{
            tool("c1", "commandExecution", QByteArray(R"({"cmd":"ls"})"), QStringLiteral("a.txt"), false),
            tool("c3", "shell", QByteArray(R"({"cmd":"pwd"})"), QStringLiteral("/"), false),
            tool("c4", "mcpToolCall", std::nullopt, std::nullopt, true),
            tool("c5", "webSearch", std::nullopt, QStringLiteral("offline"), true),
            tool("c2", "webSearch", std::nullopt, QStringLiteral("no such file"), true),
            tool("c6", "shell", std::nullopt, QStringLiteral("plain [1]"), false),
            tool("c7", "commandExecution", QByteArray("/bin/bash -lc 'echo hi'"), QStringLiteral("hi\n"),
                 false),
        }));
}

TEST(CodexToolOutput, Decoding) {
    // Each case holds the raw output, the text expected from it and whether the call failed. "[1]"
    // is valid JSON but no object, so it stays as it is. An exit code of 2.0 is a number other
    // than zero and means failure. The string "1" is not taken as a code, and as that object has
    // no "output" either, its whole text is kept.
    const std::vector<std::tuple<std::optional<QString>, std::optional<QString>, bool>> cases = {
        {std::nullopt, std::nullopt, false},
        {QStringLiteral("plain"), QStringLiteral("plain"), false},
        {QStringLiteral("[1]"), QStringLiteral("[1]"), false},
        {QStringLiteral(R"({"output":"ok","metadata":{"exit_code":0}})"), QStringLiteral("ok"), false},
        {QStringLiteral(R"({"output":"bad","metadata":{"exit_code":2.0}})"), QStringLiteral("bad"), true},
        {QStringLiteral(R"({"metadata":{"exit_code":"1"}})"),
         QStringLiteral(R"({"metadata":{"exit_code":"1"}})"), false},
    };
    for (const auto& [in, text, failed] : cases) {
        const auto decoded = CodexItemIngestor::decodeToolOutput(in);
        EXPECT_EQ(decoded.first, text) << in.value_or(QStringLiteral("<none>")).toStdString();
        EXPECT_EQ(decoded.second, failed) << in.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(CodexIngestion, UsageGoesToTheLastAgentMessage) {
    // The "last" block describes one response and "total" the whole thread. The input is stored
    // without its cached part, 200 - 50 = 150, and of the totals only the 424 is checked here.
    const json params = {
        {"threadId", "t"},
        {"tokenUsage",
         {{"total",
           {{"totalTokens", 424}, {"inputTokens", 400}, {"cachedInputTokens", 100}, {"outputTokens", 24}}},
          {"last",
           {{"totalTokens", 212}, {"inputTokens", 200}, {"cachedInputTokens", 50}, {"outputTokens", 12}}},
          {"modelContextWindow", 258400}}}};
    usage(params); // before any message: the conversation alone
    // Usage that is not an object must leave the earlier figures alone, which the block below
    // confirms.
    usage({{"threadId", "t"}, {"tokenUsage", "unreadable"}});
    {
        auto context = persistence->makeContext();
        auto* conversation = context->object<Conversation>(conversationId);
        EXPECT_EQ(conversation->lastInputTokens(), 150);
        EXPECT_EQ(conversation->lastTotalProcessedTokens(), 424);
        EXPECT_EQ(conversation->lastMaxTokens(), 258400);
    }
    item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "one"}});
    item({{"type", "agentMessage"}, {"id", "m2"}, {"text", "two"}});
    // The same report again, now with two messages in the store. Only the later one, m2, may
    // receive it.
    usage(params);
    auto context = persistence->makeContext();
    const auto stored = messages(*context);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->inputTokens(), std::nullopt);
    EXPECT_EQ(stored[1]->inputTokens(), 150);
    EXPECT_EQ(stored[1]->outputTokens(), 12);
    EXPECT_EQ(stored[1]->cacheReadTokens(), 50);
    EXPECT_EQ(stored[1]->usedTokens(), 212);
}

TEST_F(CodexIngestion, RecordedCompactionAfterAModelChange) {
    // codex-cli 0.177.3: a tool turn, then a turn on a model with a smaller
    // window, which Codex opens with a compaction and three usage reports of
    // its own (the last with only a total).
    QFile recording(
        TestSupport::testData(QStringLiteral("agents/codex-0.177.3-tool-turn-then-compaction.jsonl")));
    ASSERT_TRUE(recording.open(QIODevice::ReadOnly));
    while (!recording.atEnd()) {
        const QByteArray line = recording.readLine();
        // Steps without a "received" part yield a null value, which contains no method, and plain
        // replies have none either. Only the server's notifications are therefore replayed.
        const json received = json::parse(line.toStdString()).value("received", json());
        if (received.contains("method"))
            TestSupport::await(ingestor->ingest(QString::fromStdString(received["method"].get<std::string>()),
                                                received.value("params", json::object()),
                                                QByteArray::fromStdString(received.dump()), conversationId));
    }

    auto context = persistence->makeContext();
    auto* conversation = context->object<Conversation>(conversationId);
    QStringList shown;
    std::vector<AgentMessage*> stored;
    for (ConversationItem* i : conversation->items()) {
        // Tool calls sit inside groups, so a group is opened up into one line for each call, with
        // its status and output. Messages show their provider identifier, and anything else its
        // text.
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(i)) {
            for (ToolInvocation* call : group->invocations())
                shown << QStringLiteral("tool ") + call->toolName() + QLatin1Char(' ') +
                             call->statusRawValue() + QLatin1Char(' ') + call->output().value_or(QString());
        } else if (auto* message = dynamic_cast<AgentMessage*>(i)) {
            stored.push_back(message);
            shown << QStringLiteral("agent ") + message->providerMessageId().value_or(QString());
        } else {
            shown << QStringLiteral("other ") + i->text();
        }
    }
    // The notice of the compaction stands between the two turns' messages, where it happened.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("tool commandExecution completed out.txt\n"),
                                  QStringLiteral("agent msg_3cb70c08fc244d939a97"),
                                  QStringLiteral("other Context compacted"),
                                  QStringLiteral("agent msg_87d080ef555b464cb16a")}));
    ASSERT_EQ(stored.size(), 2u);
    // Each message keeps the usage of its own response; the compaction's
    // reports went to the conversation alone.
    EXPECT_EQ(stored[0]->inputTokens(), 5104 - 3062);
    // For the first message the parts add up to the used figure: 2042 input, 3062 cached and 38
    // output make 5142.
    EXPECT_EQ(stored[0]->outputTokens(), 38);
    EXPECT_EQ(stored[0]->cacheReadTokens(), 3062);
    EXPECT_EQ(stored[0]->usedTokens(), 5142);
    // Here the parts come to 2095 + 3141 + 20 = 5256, more than the window holds, so the used
    // figure is capped at 4750.
    EXPECT_EQ(stored[1]->inputTokens(), 5236 - 3141);
    EXPECT_EQ(stored[1]->outputTokens(), 20);
    EXPECT_EQ(stored[1]->usedTokens(), 4750); // the smaller model's window
    EXPECT_EQ(conversation->lastOutputTokens(), 20);
    EXPECT_EQ(conversation->lastMaxTokens(), 4750);
}

TEST_F(CodexIngestion, ACompletedItemWithoutStatusHasEnded) {
    // The start of a compaction adds nothing to the conversation. Its entry appears with the
    // completion, which is why k1 comes last in the list below although it was started first.
    item({{"type", "contextCompaction"}, {"id", "k1"}}, "item/started");
    item({{"type", "dynamicToolCall"}, {"id", "d1"}}, "item/started");
    item({{"type", "dynamicToolCall"}, {"id", "d1"}});
    // With neither a status nor an earlier start, the completed notification alone is enough to
    // store the call as ended.
    item({{"type", "imageView"}, {"id", "i1"}}); // reported first as completed
    // An explicit status outweighs the method: the item arrives as completed but says
    // "inProgress", so the call is shown as running.
    item({{"type", "dynamicToolCall"}, {"id", "d2"}, {"status", "inProgress"}});
    item({{"type", "contextCompaction"}, {"id", "k1"}});

    auto context = persistence->makeContext();
    QStringList shown;
    for (ConversationItem* i : context->object<Conversation>(conversationId)->items()) {
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(i))
            for (ToolInvocation* call : group->invocations())
                shown << call->toolCallId() + QLatin1Char(' ') + call->statusRawValue();
        else
            shown << i->text();
    }
    EXPECT_EQ(shown, (QStringList{QStringLiteral("d1 completed"), QStringLiteral("i1 completed"),
                                  QStringLiteral("d2 running"), QStringLiteral("Context compacted")}));
}

TEST_F(CodexIngestion, UsageNeverLandsOnAnotherTurnsMessage) {
    // Builds a report for one turn with only the "last" block. No cached tokens are given, so the
    // whole input counts: 100 is stored as 100.
    const auto report = [](const char* turn, int input) {
        return json{{"threadId", "t"},
                    {"turnId", turn},
                    {"tokenUsage", {{"last", {{"totalTokens", input}, {"inputTokens", input}}}}}};
    };
    TestSupport::await(ingestor->ingest(QStringLiteral("item/completed"),
                                        {{"turnId", "a"}, {"item", {{"type", "agentMessage"}, {"id", "m1"}}}},
                                        "{}", conversationId));
    usage(report("a", 100));
    // The message already has its figures from the first report and keeps the 100; this one
    // changes only the conversation.
    usage(report("a", 999)); // a second report with no message of its own
    TestSupport::await(ingestor->ingest(QStringLiteral("item/completed"),
                                        {{"turnId", "b"}, {"item", {{"type", "agentMessage"}, {"id", "m2"}}}},
                                        "{}", conversationId));
    // The end of a turn also ends its claim on usage. Turn b stops before any report of its own,
    // so m2 stays without figures.
    TestSupport::await(
        ingestor->ingest(QStringLiteral("turn/aborted"), {{"turnId", "b"}}, "{}", conversationId));
    usage(report("c", 300)); // the next turn's first report: m2's turn is over
    TestSupport::await(ingestor->ingest(QStringLiteral("item/completed"),
                                        {{"turnId", "d"}, {"item", {{"type", "agentMessage"}, {"id", "m3"}}}},
                                        "{}", conversationId));
    // m3 belongs to turn d, so a report from turn e passes it by even though it is the newest
    // message.
    usage(report("e", 500)); // another turn's report

    auto context = persistence->makeContext();
    const auto stored = messages(*context);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]->inputTokens(), 100);
    EXPECT_EQ(stored[1]->inputTokens(), std::nullopt);
    EXPECT_EQ(stored[2]->inputTokens(), std::nullopt);
    // The conversation takes every readable report, whichever turn it names, so it ends with the
    // last one.
    EXPECT_EQ(context->object<Conversation>(conversationId)->lastInputTokens(), 500);
}

TEST_F(CodexIngestion, StoreErrorsAreLoggedAndIngestionGoesOn) {
    TestSupport::LogCapture log;
    {
        // Another writer holds the store.
        SQLite::Database other(storePath().toStdString(), SQLite::OPEN_READWRITE);
        // An exclusive transaction keeps other connections from writing, so both items below run
        // into the busy time-out set in SetUp. Ingesting them must still return normally, with the
        // error going to the log alone.
        other.exec("BEGIN EXCLUSIVE");
        item({{"type", "agentMessage"}, {"id", "m1"}, {"text", "lost"}});
        item({{"type", "commandExecution"}, {"id", "c1"}, {"status", "completed"}});
        // Gives up the lock without changing anything, so the next item can be stored.
        other.exec("ROLLBACK");
    }
    EXPECT_TRUE(log.contains(QStringLiteral("appendAgentMessage failed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("appendToolInvocation failed: ")));
    item({{"type", "agentMessage"}, {"id", "m2"}, {"text", "kept"}});
    // The two items that met the lock are dropped and not tried again later, so only the message
    // that came afterwards is in the store.
    EXPECT_EQ(transcript(), (std::vector<TranscriptEntry>{TranscriptEntry::agent(QStringLiteral("kept"))}));
}
