/*
 * Exercises the actor that appends transcript items to a conversation, running it against a real
 * store and then reading back what it saved. The fixture makes two conversations and one actor;
 * tests await the actor's coroutines and check the results through contexts of their own, so that
 * what they see has gone through the store. Appends depend on the calls before them, because the
 * actor remembers an open tool group for each conversation. Later tests cover failure, two actors
 * writing at once, queued appends and changes saved by other contexts. The prompt formatting test
 * needs no store and parses the bytes directly.
 */
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentMessage.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/MessageBlock.h"
#include "model/ToolInvocation.h"
#include "store/StoreError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

using TestSupport::await;

namespace {

// Adds two conversations under the same project and agent to the store fixture, so a test can show
// that work on one leaves the other alone, even where call or message identifiers are equal.
class TranscriptTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto context = persistence->makeContext();
        Conversation* c = makeConversation(*context);
        conversation = c->id();
        other = context->insert(std::make_unique<Conversation>(c->project(), c->agent(), at(0), at(0)));
        context->save();
        otherConversation = other->id();
        transcript = std::make_unique<ConversationItemModelActor>(persistence);
    }

    // Waits for the append to finish before returning, so successive calls reach the actor
    // strictly in the order written. The defaults describe a call still in progress: running, with
    // no output.
    void tool(const PersistentIdentifier& id, const QString& callId,
              ToolInvocationStatus status = ToolInvocationStatus::running,
              std::optional<QString> output = {}) {
        await(transcript->appendToolInvocation(id, "{}", QString(), QStringLiteral("Bash"), callId,
                                               QByteArray("{}"), output, status));
    }
    // Group sizes of a conversation's transcript, in order.
    std::vector<size_t> groups(const PersistentIdentifier& id) {
        // A fresh context has no objects loaded yet, so the sizes come from what the actor saved
        // and not from an earlier read.
        auto context = persistence->makeContext();
        std::vector<size_t> sizes;
        // Items that are not tool groups are skipped, so the result shows where groups split but
        // not which item split them.
        for (ConversationItem* item : context->object<Conversation>(id)->items())
            if (auto* group = dynamic_cast<ToolInvocationGroup*>(item))
                sizes.push_back(group->invocations().size());
        return sizes;
    }

    // Identifiers are kept for the tests because they can be looked up in any context, while the
    // objects belong to the context that SetUp lets go.
    PersistentIdentifier conversation;
    PersistentIdentifier otherConversation;
    Conversation* other = nullptr;
    std::unique_ptr<ConversationItemModelActor> transcript;
};

// Bytes that are not valid JSON give an empty object, so a bad format shows up as failed
// expectations on missing keys and not as a crash.
QJsonObject parse(const QByteArray& bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace

TEST_F(TranscriptTest, ToolGroupsOpenAndCloseByItemKind) {
    tool(conversation, QStringLiteral("1"));
    tool(conversation, QStringLiteral("2"));
    tool(conversation, QStringLiteral("3"));
    EXPECT_EQ(groups(conversation), (std::vector<size_t>{3}));

    // Every other kind of item closes the open group; completing a call does not.
    await(transcript->appendAgentMessage(conversation, "{}", QStringLiteral("text"), std::nullopt,
                                         std::nullopt));
    tool(conversation, QStringLiteral("4"));
    // Call 4 is completed between the appends of 4 and 5, yet both must land in one group. That
    // group is the 2 in the sizes expected below.
    await(transcript->completeToolInvocation(conversation, QStringLiteral("4"), QStringLiteral("ok"), false));
    tool(conversation, QStringLiteral("5"));
    await(transcript->appendUserPrompt(conversation, QStringLiteral("next"), AgentType::claude));
    tool(conversation, QStringLiteral("6"));
    await(transcript->appendCompactionEvent(conversation, "{}", QStringLiteral("compacted")));
    tool(conversation, QStringLiteral("7"));
    await(transcript->appendFailureEvent(conversation, "{}", QStringLiteral("failed")));
    tool(conversation, QStringLiteral("8"));
    // Calls 1 to 3 form the first group and 4 and 5 the second. The prompt, the compaction and the
    // failure then each close a group, leaving 6, 7 and 8 alone.
    EXPECT_EQ(groups(conversation), (std::vector<size_t>{3, 2, 1, 1, 1}));

    // Conversations interleaved on one instance keep a group each.
    tool(otherConversation, QStringLiteral("a"));
    // Call 9 joins the group of call 8 although the other conversation was written in between, so
    // the last size grows from 1 to 2.
    tool(conversation, QStringLiteral("9"));
    tool(otherConversation, QStringLiteral("b"));
    EXPECT_EQ(groups(otherConversation), (std::vector<size_t>{2}));
    EXPECT_EQ(groups(conversation), (std::vector<size_t>{3, 2, 1, 1, 2}));

    // A new instance starts with no open group.
    ConversationItemModelActor second(persistence);
    await(second.appendToolInvocation(conversation, "{}", QString(), QStringLiteral("Bash"),
                                      QStringLiteral("10"), std::nullopt, std::nullopt,
                                      ToolInvocationStatus::completed));
    // The open group is remembered by the instance and not looked up in the store: call 10 starts
    // a sixth group even though the stored transcript ends in one.
    EXPECT_EQ(groups(conversation).size(), 6u);
}

TEST_F(TranscriptTest, ItemsAreStoredWithTheirValues) {
    // The text holds a line of prose followed by a fenced block, which must be split into two
    // stored blocks, the second with the fence's language.
    await(transcript->appendAgentMessage(conversation, "{\"raw\":1}", QStringLiteral("Intro\n```sh\nls\n```"),
                                         QStringLiteral("opus"), QStringLiteral("msg_1")));
    tool(conversation, QStringLiteral("done"), ToolInvocationStatus::completed, QStringLiteral("out"));
    tool(conversation, QStringLiteral("open"));

    auto context = persistence->makeContext();
    auto items = context->object<Conversation>(conversation)->items();
    // Three appends give two items, since both tool calls share one group.
    ASSERT_EQ(items.size(), 2u);
    auto* message = dynamic_cast<AgentMessage*>(items[0]);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->rawJSON(), QByteArray("{\"raw\":1}"));
    EXPECT_EQ(message->agentModel(), QStringLiteral("opus"));
    auto blocks = message->sortedBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1]->language(), QStringLiteral("sh"));

    auto* group = dynamic_cast<ToolInvocationGroup*>(items[1]);
    ASSERT_TRUE(group);
    // The group is only a container: raw JSON and text stay empty on it, and the details are on
    // its calls.
    EXPECT_TRUE(group->rawJSON().isEmpty());
    EXPECT_TRUE(group->text().isEmpty());
    auto calls = group->invocations();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]->status(), ToolInvocationStatus::completed);
    // A call appended as already completed gets its completion time at once, without a later
    // completeToolInvocation; one appended as running has none.
    EXPECT_TRUE(calls[0]->completedAt());
    EXPECT_EQ(calls[1]->status(), ToolInvocationStatus::running);
    EXPECT_FALSE(calls[1]->completedAt());
    // Appending must also move the conversation's last activity forward, to no earlier than the
    // newest call. The fixture created the other conversation at time zero, so creation alone
    // would not give this.
    EXPECT_GE(context->object<Conversation>(conversation)->lastActivityAt(), calls[1]->createdAt());
}

TEST_F(TranscriptTest, TranscriptEntriesComeBackInOrder) {
    await(transcript->appendUserPrompt(conversation, QStringLiteral("do it"), AgentType::pi));
    await(transcript->appendCompactionEvent(conversation, "{}", QStringLiteral("compacted")));
    await(transcript->appendAgentMessage(conversation, "{}", QStringLiteral("on it"), std::nullopt,
                                         std::nullopt));
    tool(conversation, QStringLiteral("1"), ToolInvocationStatus::completed, QStringLiteral("fine"));
    tool(conversation, QStringLiteral("2"));
    // The last argument marks the call as failed, and this is what later appears as the entry's
    // failed flag.
    await(transcript->completeToolInvocation(conversation, QStringLiteral("2"), QStringLiteral("bad"), true));

    const auto entries = await(transcript->loadTranscriptEntries(conversation));
    // The compaction event has no entry, and the single tool group becomes one entry per call:
    // prompt, reply, call 1 and call 2 make four.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], TranscriptEntry::user(QStringLiteral("do it")));
    EXPECT_EQ(entries[1], TranscriptEntry::agent(QStringLiteral("on it")));
    EXPECT_EQ(entries[2].kind, TranscriptEntry::Kind::toolInvocation);
    EXPECT_EQ(entries[2].callId, QStringLiteral("1"));
    EXPECT_EQ(entries[2].name, QStringLiteral("Bash"));
    EXPECT_EQ(entries[2].input, QByteArray("{}"));
    EXPECT_EQ(entries[2].output, QStringLiteral("fine"));
    EXPECT_FALSE(entries[2].failed);
    EXPECT_EQ(entries[3].output, QStringLiteral("bad"));
    EXPECT_TRUE(entries[3].failed);
}

TEST_F(TranscriptTest, UsageGoesToThisConversationsNewestMessage) {
    // Agents reuse short message identifiers across conversations and turns.
    await(transcript->appendAgentMessage(otherConversation, "{}", QStringLiteral("x"), std::nullopt,
                                         QStringLiteral("7")));
    await(transcript->appendAgentMessage(conversation, "{}", QStringLiteral("old"), std::nullopt,
                                         QStringLiteral("7")));
    await(transcript->appendAgentMessage(conversation, "{}", QStringLiteral("new"), std::nullopt,
                                         QStringLiteral("7")));
    // The fifth argument, 15, is the value expected as used tokens on both the message and the
    // conversation, and the last, 100, is the conversation's maximum.
    const TokenUsageSnapshot snapshot(10, 5, 1, 0, 15, 16, 100);
    await(transcript->applyAssistantTurnUsage(conversation, QStringLiteral("7"), snapshot));

    auto context = persistence->makeContext();
    // The fetch spans both conversations. Three messages share identifier 7, and only the one with
    // text "new" may carry usage; the other conversation's and the older one must stay unset.
    for (AgentMessage* message : context->fetch<AgentMessage>())
        EXPECT_EQ(message->usedTokens().has_value(), message->text() == QStringLiteral("new"))
            << message->text().toStdString();
    Conversation* c = context->object<Conversation>(conversation);
    EXPECT_EQ(c->lastUsedTokens(), 15);
    EXPECT_EQ(c->lastMaxTokens(), 100);

    // Without a message identifier only the conversation's cache changes.
    await(transcript->applyAssistantTurnUsage(conversation, QString(),
                                              TokenUsageSnapshot(1, 1, 0, 0, 2, 2, {})));
    await(transcript->applyContextWindow(conversation, 50));
    // The context still holds the conversation as it was read before the last two calls. It is
    // reset and the object looked up again, so the values below are the newly saved ones.
    context->reset();
    c = context->object<Conversation>(conversation);
    EXPECT_EQ(c->lastUsedTokens(), 2);
    EXPECT_EQ(c->lastMaxTokens(), 50);
    // The message keeps 15 while the conversation has moved on to 2, which shows that an update
    // without an identifier does not fall back to the newest message.
    EXPECT_EQ(context->fetch<AgentMessage>({QStringLiteral("text = 'new'")}).front()->usedTokens(), 15);
}

TEST_F(TranscriptTest, CompletionFindsTheCallWithinTheConversation) {
    tool(otherConversation, QStringLiteral("7"));
    tool(conversation, QStringLiteral("7"), ToolInvocationStatus::completed, QStringLiteral("earlier turn"));
    // The call to be completed is both the newest with this identifier in its conversation and the
    // one still running. It starts with partial output so that clearing it can be seen.
    tool(conversation, QStringLiteral("7"), ToolInvocationStatus::running, QStringLiteral("partial"));
    await(transcript->completeToolInvocation(conversation, QStringLiteral("7"), std::nullopt, false));

    auto context = persistence->makeContext();
    // Sorting by id gives the order of insertion, which the indexes below rely on.
    auto calls = context->fetch<ToolInvocation>({{}, {}, QStringLiteral("id")});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]->status(), ToolInvocationStatus::running); // the other conversation's
    EXPECT_EQ(calls[1]->output(), QStringLiteral("earlier turn"));
    EXPECT_EQ(calls[2]->status(), ToolInvocationStatus::completed);
    EXPECT_EQ(calls[2]->output(), std::nullopt); // no output clears it
    EXPECT_TRUE(calls[2]->completedAt());

    // A completion for an unknown call must be logged and otherwise ignored; it must not throw to
    // the awaiting caller.
    TestSupport::LogCapture log;
    EXPECT_NO_THROW(
        await(transcript->completeToolInvocation(conversation, QStringLiteral("nope"), {}, true)));
    EXPECT_TRUE(log.contains(QStringLiteral("completeToolInvocation no match for nope")));
}

TEST_F(TranscriptTest, MainContextSeesCompletedCalls) {
    tool(conversation, QStringLiteral("1"));
    ModelContext& main = persistence->mainContext();
    // Fetched before the completion and never fetched again, so the expectations at the end hold
    // only if this same object is updated in place.
    ToolInvocation* shown = main.fetch<ToolInvocation>().front();
    await(
        transcript->completeToolInvocation(conversation, QStringLiteral("1"), QStringLiteral("done"), false));
    // Runs the events still queued on this thread, so that the actor's save can reach the main
    // context before the object is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->status(), ToolInvocationStatus::completed);
    EXPECT_EQ(shown->output(), QStringLiteral("done"));
}

TEST_F(TranscriptTest, UnknownConversationsAreLoggedNotThrown) {
    {
        // The conversation is removed for good in a context of its own, so its identifier is well
        // formed but no longer names a row.
        auto context = persistence->makeContext();
        context->remove(context->object<Conversation>(otherConversation));
        context->save();
    }
    const PersistentIdentifier gone = otherConversation;
    // Pairs the start of the expected log line with the call that should produce it. The loop
    // appends the identifier's text, so a line naming a different conversation would not match.
    const std::vector<std::pair<QString, std::function<void()>>> cases = {
        {"appendUserPrompt called with unknown id ",
         [&] { await(transcript->appendUserPrompt(gone, QStringLiteral("p"), AgentType::codex)); }},
        {"appendAgentMessage called with unknown id ",
         [&] { await(transcript->appendAgentMessage(gone, {}, QStringLiteral("t"), {}, {})); }},
        {"appendToolInvocation called with unknown id ", [&] { tool(gone, QStringLiteral("1")); }},
        {"appendCompactionEvent called with unknown id ",
         [&] { await(transcript->appendCompactionEvent(gone, {}, QString())); }},
        {"appendFailureEvent called with unknown id ",
         [&] { await(transcript->appendFailureEvent(gone, {}, QString())); }},
        {"loadTranscriptEntries called with unknown id ",
         [&] { EXPECT_TRUE(await(transcript->loadTranscriptEntries(gone)).empty()); }},
        {"applyAssistantTurnUsage unknown conversation ",
         [&] {
             await(transcript->applyAssistantTurnUsage(gone, QStringLiteral("m"),
                                                       TokenUsageSnapshot(1, 1, 1, 1, 1, 1, {})));
         }},
        {"applyContextWindow unknown conversation ",
         [&] { await(transcript->applyContextWindow(gone, 10)); }},
    };
    for (const auto& [message, call] : cases) {
        // A new capture for each case keeps a line logged by an earlier call from satisfying a
        // later one.
        TestSupport::LogCapture log;
        EXPECT_NO_THROW(call()) << message.toStdString();
        EXPECT_TRUE(log.contains(message + gone.toText())) << message.toStdString();
    }
    auto context = persistence->makeContext();
    // Logging alone is not enough: no append may leave an item behind without its conversation.
    EXPECT_EQ(context->count<ConversationItem>(), 0);
}

TEST_F(TranscriptTest, AFailedSaveIsThrownAndLeavesNothingBehind) {
    // Another connection holds the write lock longer than the busy time-out.
    auto blocked = Persistence::setup(storePath(), std::chrono::milliseconds(50));
    auto blocker = persistence->makeContext();
    // Takes the write lock and holds it. The impatient actor works through a separate Persistence
    // on the same file, so its save waits about 50 ms and then fails with StoreError.
    blocker->beginWrite();
    ConversationItemModelActor impatient(blocked);
    EXPECT_THROW(await(impatient.appendUserPrompt(conversation, QStringLiteral("p"), AgentType::claude)),
                 StoreError);
    // Frees the lock so that the same actor, which has just failed, can be shown to work again.
    blocker->rollback();
    await(impatient.appendToolInvocation(conversation, {}, {}, QStringLiteral("t"), QStringLiteral("1"), {},
                                         {}, ToolInvocationStatus::running));
    auto context = persistence->makeContext();
    // Only the tool group is counted. If the failed prompt had stayed pending in the actor's
    // context, the next save would have written it too and the count would be 2.
    EXPECT_EQ(context->count<ConversationItem>(), 1);
}

TEST(FormatUserPrompt, ShapesPerAgentKind) {
    // Quotes, a backslash, a line break, accented letters and an emoji each need correct escaping
    // or encoding, so getting the same string back proves that nothing was lost on the way.
    const QString prompt = QStringLiteral("say \"hi\" \\ now\nüñí 🚀");
    const QJsonObject claude = parse(formatUserPrompt(prompt, AgentType::claude));
    EXPECT_EQ(claude[QStringLiteral("type")], QStringLiteral("user"));
    EXPECT_EQ(claude[QStringLiteral("message")][QStringLiteral("role")], QStringLiteral("user"));
    // Indexing a missing key or element of a JSON value yields an undefined value, so a wrong
    // shape fails the comparison at any depth without crashing.
    EXPECT_EQ(claude[QStringLiteral("message")][QStringLiteral("content")][0][QStringLiteral("text")],
              prompt);
    EXPECT_FALSE(claude[QStringLiteral("message")].toObject().contains(QStringLiteral("timestamp")));

    for (AgentType kind : {AgentType::pi, AgentType::zorvan}) {
        const QJsonObject message =
            parse(formatUserPrompt(prompt, kind))[QStringLiteral("message")].toObject();
        EXPECT_EQ(parse(formatUserPrompt(prompt, kind))[QStringLiteral("type")], QStringLiteral("message"));
        EXPECT_EQ(message[QStringLiteral("content")][0][QStringLiteral("type")], QStringLiteral("text"));
        const qint64 stamp = message[QStringLiteral("timestamp")].toInteger();
        // The timestamp must be in milliseconds since the epoch; a value in seconds would be off
        // by far more than the minute allowed here. Current values fit a double exactly.
        EXPECT_NEAR(double(stamp), double(QDateTime::currentMSecsSinceEpoch()), 60'000.0);
    }

    const QJsonObject codex = parse(formatUserPrompt(prompt, AgentType::codex));
    EXPECT_EQ(codex[QStringLiteral("type")], QStringLiteral("response_item"));
    EXPECT_EQ(codex[QStringLiteral("payload")][QStringLiteral("type")], QStringLiteral("message"));
    EXPECT_EQ(codex[QStringLiteral("payload")][QStringLiteral("content")][0][QStringLiteral("type")],
              QStringLiteral("input_text"));

    const QByteArray cursorBytes = formatUserPrompt(prompt, AgentType::cursor);
    const QJsonObject cursor = parse(cursorBytes);
    EXPECT_EQ(cursor[QStringLiteral("prompt")][0][QStringLiteral("text")], prompt);
    EXPECT_FALSE(cursor.contains(QStringLiteral("message")));
    EXPECT_FALSE(cursorBytes.contains(' ') && !cursorBytes.contains("say")); // compact
    EXPECT_FALSE(cursorBytes.endsWith('\n'));
    // Qt's indented form puts a line break after the opening brace, so a quote directly after it
    // shows the compact form.
    EXPECT_TRUE(cursorBytes.startsWith("{\""));
}

namespace {
// Awaits each append before issuing the next, so one actor has a single request at a time and
// contention comes from the other actor. Identifier and label are taken by value because the
// coroutine outlives the call expression; the actor is a reference and must outlive the task.
QCoro::Task<> appendMany(ConversationItemModelActor& actor, PersistentIdentifier id, QString label,
                         int count) {
    for (int i = 0; i < count; ++i) {
        const QString prompt = label + QString::number(i);
        co_await actor.appendUserPrompt(id, prompt, AgentType::claude);
    }
}
// QCoro tasks start running when they are created, so both are already under way when they arrive
// here. Awaiting them one after the other only gathers the results and does not serialise the
// work.
QCoro::Task<> both(QCoro::Task<> a, QCoro::Task<> b) {
    co_await std::move(a);
    co_await std::move(b);
}
} // namespace

TEST_F(TranscriptTest, TwoInstancesWritingAtOnceStoreEveryItem) {
    ConversationItemModelActor first(persistence);
    ConversationItemModelActor second(persistence);
    TestSupport::LogCapture log;
    EXPECT_NO_THROW(await(both(appendMany(first, conversation, QStringLiteral("a"), 500),
                               appendMany(second, conversation, QStringLiteral("b"), 500))));
    auto context = persistence->makeContext();
    // 500 prompts from each actor must all be there. A write dropped because the other actor held
    // the lock would leave fewer than 1000.
    EXPECT_EQ(context->count<UserMessage>({QStringLiteral("conversation_id = ?"), {conversation}}), 1000);
    // The two writers must also not get as far as logging a locked database, even if the write
    // succeeded later.
    EXPECT_FALSE(log.contains(QStringLiteral("locked")));
}

namespace {
// Turns a StoreError into an entry in the shared list, so one refused prompt does not end the wait
// for the others. The list is held by reference and must outlive every task.
QCoro::Task<> appendNoting(ConversationItemModelActor& actor, PersistentIdentifier id, QString prompt,
                           QStringList& failed) {
    try {
        co_await actor.appendUserPrompt(id, prompt, AgentType::claude);
    } catch (const StoreError& error) {
        failed.append(prompt + QStringLiteral(": ") + error.description());
    }
}
// The tasks are already running when passed in, so this waits for them in order without deciding
// when each one starts.
QCoro::Task<> all(std::vector<QCoro::Task<>> tasks) {
    for (auto& task : tasks)
        co_await std::move(task);
}
// Uses a plain SQLite connection, past the model, to change the schema in a way the actor knows
// nothing about.
void execute(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}
} // namespace

// Appends issued together are committed in groups; one that cannot be stored
// fails alone and the others are stored, in the order they were issued.
TEST_F(TranscriptTest, AppendsQueuedTogetherAreStoredInOrderAndFailAlone) {
    // The trigger refuses one particular text. RAISE(ABORT) undoes only the statement that fired
    // it and leaves the surrounding transaction open, so the rest of a group can still be
    // committed.
    execute(storePath(), "CREATE TRIGGER refuse BEFORE INSERT ON conversation_items WHEN NEW.text = 'poison' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    QStringList prompts;
    // Gives p0 to p16, then the refused text at index 17, then p18 to p39, so there are good
    // prompts on both sides of the failure.
    for (int i = 0; i < 40; ++i)
        prompts.append(i == 17 ? QStringLiteral("poison") : QStringLiteral("p%1").arg(i));
    QStringList failed;
    std::vector<QCoro::Task<>> tasks;
    // Nothing is awaited inside this loop, so the appends pile up in the actor and can be handled
    // in groups.
    for (const QString& prompt : prompts)
        tasks.push_back(appendNoting(*transcript, conversation, prompt, failed));
    await(all(std::move(tasks)));

    ASSERT_EQ(failed.size(), 1) << failed.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(failed.front().startsWith(QStringLiteral("poison: "))) << failed.front().toStdString();
    auto context = persistence->makeContext();
    QStringList stored;
    for (UserMessage* message : context->fetch<UserMessage>(
             {QStringLiteral("conversation_id = ?"), {conversation}, QStringLiteral("id")}))
        stored.append(message->text());
    prompts.removeAll(QStringLiteral("poison"));
    // Compares 39 texts in id order, so a lost, repeated or reordered prompt fails the test, as
    // does the refused one being stored.
    EXPECT_EQ(stored, prompts);
}

// The actor keeps the conversation loaded between calls, but what another
// context saves meanwhile wins.
TEST_F(TranscriptTest, ChangesOfOtherContextsReachTheLoadedConversation) {
    // Makes the actor load the conversation before another context changes it; without this there
    // would be no earlier copy to go stale.
    await(transcript->appendUserPrompt(conversation, QStringLiteral("first"), AgentType::claude));
    {
        auto context = persistence->makeContext();
        context->object<Conversation>(conversation)->updateContextWindow(100);
        context->save();
    }
    await(transcript->applyAssistantTurnUsage(conversation, std::nullopt,
                                              TokenUsageSnapshot(1, 1, 0, 0, 150, 2, std::nullopt)));
    auto check = persistence->makeContext();
    // The snapshot reports 150 used tokens and no maximum. The window of 100 saved by the other
    // context caps it, so 100 is stored; an actor still using its earlier copy would not know that
    // limit.
    EXPECT_EQ(check->object<Conversation>(conversation)->lastUsedTokens(), 100);
    EXPECT_EQ(check->object<Conversation>(conversation)->lastMaxTokens(), 100);

    check->remove(check->object<Conversation>(conversation));
    check->save();
    TestSupport::LogCapture log;
    await(transcript->appendUserPrompt(conversation, QStringLiteral("second"), AgentType::claude));
    // The copy the actor had loaded must not hide the deletion: the append is treated like one for
    // an unknown conversation.
    EXPECT_TRUE(log.contains(QStringLiteral("appendUserPrompt called with unknown id")));
    // Zero covers both prompts: the first went with its conversation, and the second was never
    // stored.
    EXPECT_EQ(check->count<ConversationItem>({QStringLiteral("conversation_id = ?"), {conversation}}), 0);
}

// Store actors' threads are named after their actor.
TEST_F(TranscriptTest, TheActorsThreadIsNamedAfterIt) {
    TestSupport::LogCapture log;
    await(transcript->appendUserPrompt(conversation, QStringLiteral("p"), AgentType::claude));
    // The bracketed thread name appears only in captured log lines, so the append above is there
    // to make the actor's thread do work that logs.
    EXPECT_TRUE(log.contains(QStringLiteral("[ConversationItemModelActor]")));
}
