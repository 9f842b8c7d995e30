// Cursor turns through the run store into a real temporary object store.

#include "CursorAcpFixture.h"

#include "model/Agent.h"
#include "model/AgentMessage.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ToolInvocation.h"
#include "runners/AgentRunnerStore.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>
#include <QUrl>

using nlohmann::json;

namespace {

// The session id must match the "sess-new" that the test later expects to find stored on the
// conversation.
json chunkOf(const char* text) {
    return {
        {"jsonrpc", "2.0"},
        {"method", "session/update"},
        {"params",
         {{"sessionId", "sess-new"},
          {"update",
           {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
}

} // namespace

TEST_F(CursorAcpFixture, TurnsAreStoredThroughTheRunStore) {
    auto persistence = Persistence::setup(m_dir.filePath(QStringLiteral("data/default.store")));
    PersistentIdentifier conversationId;
    {
        auto context = persistence->makeContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* project = context->insert(
            std::make_unique<Project>(QUrl::fromLocalFile(m_project), std::nullopt, true, 0, now));
        auto* agent = context->insert(std::make_unique<Agent>(AgentType::cursor, agentPath(), true, 0, now));
        auto* conversation = context->insert(std::make_unique<Conversation>(project, agent, now, now));
        context->save();
        // The id is the only thing that leaves this block. The raw pointers from insert() are not
        // used after the context has gone, and later reads look the conversation up again in
        // contexts of their own.
        conversationId = conversation->id();
    }
    AgentRunnerStore runs;
    runs.setModelContainer(persistence);
    runs.setRunnerFactory(AgentType::cursor, [](const AgentRunnerStore::RunnerContext& context) {
        return std::make_shared<CursorAcpRunner>(context.transcripts);
    });
    // Runs one turn and returns how it ended. The spy is made before the send, so a notification
    // emitted during the send itself still counts. After 30 seconds without one the result is "no
    // end", which fails the comparison without calling last() on an empty spy.
    auto send = [&](const QString& prompt) {
        QSignalSpy finished(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
        AgentRunRequest turn = request(prompt);
        turn.conversationId = conversationId;
        // Read from the store for each turn, so the second turn asks to resume the session that
        // the first one saved.
        turn.resumedSessionId =
            persistence->makeContext()->object<Conversation>(conversationId)->agentResumedSessionId();
        runs.send(turn, AgentType::cursor);
        return finished.wait(30000) ? finished.last().at(1).toString() : QStringLiteral("no end");
    };

    const json toolCall =
        json::parse(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"sess-new",
        "update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"ls","status":"completed",
                  "content":[{"type":"content","content":{"type":"text","text":"a.txt"}}]}}})");
    // Each array element answers one prompt. The tool call stands between two chunks, so the first
    // turn's text has to be stored as two messages around it.
    scenario({{"session/prompt",
               json::array(
                   {{{"emit", json::array({chunkOf("Listing"), toolCall, chunkOf("Found a.txt")})},
                     {"result", {{"stopReason", "end_turn"}}}},
                    // the second turn: some text, then the agent dies
                    {{"emit", json::array({chunkOf("Half"), {{"stderr", "crashed\n"}}, {{"exit", 1}}})}}})}});
    EXPECT_EQ(send(QStringLiteral("list")), QStringLiteral("finished"));
    EXPECT_EQ(send(QStringLiteral("again")), QStringLiteral("failed"));

    auto context = persistence->makeContext();
    // The failed second turn must leave the session id in place.
    EXPECT_EQ(context->object<Conversation>(conversationId)->agentResumedSessionId(),
              QStringLiteral("sess-new"));
    QStringList items;
    // The id settles the order of items with the same creation time, and the joined text below
    // depends on that order.
    for (ConversationItem* item : context->fetch<ConversationItem>({QStringLiteral("conversation_id = ?"),
                                                                    {conversationId.id},
                                                                    QStringLiteral("created_at, id")})) {
        if (auto* group = dynamic_cast<ToolInvocationGroup*>(item)) {
            for (ToolInvocation* call : group->invocations())
                items << QStringLiteral("tool %1 %2 %3")
                             .arg(call->toolName(), ToolInvocationStatuses::rawValue(call->status()),
                                  call->output().value_or(QString()));
        } else if (auto* message = dynamic_cast<AgentMessage*>(item)) {
            items << QStringLiteral("agent %1 %2")
                         .arg(item->text(), message->agentModel().value_or(QStringLiteral("-")));
        } else if (dynamic_cast<FailureEvent*>(item)) {
            items << QStringLiteral("failure ") + item->text();
        } else {
            // Whatever the three casts above do not match is printed as the user's, so an item of
            // an unexpected type shows up in the comparison.
            items << QStringLiteral("user ") + item->text();
        }
    }
    // In the first turn only the text after the tool call carries a model. The crashed turn keeps
    // its half answer, ahead of the failure that quotes standard error without its line end.
    EXPECT_EQ(
        items.join(QLatin1Char('|')).toStdString(),
        "user list|agent Listing -|tool ls completed a.txt|agent Found a.txt gpt-5|"
        "user again|agent Half gpt-5|failure The agent run failed: The agent exited with status 1 without an "
        "answer: crashed");
}
