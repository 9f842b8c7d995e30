// Runs through the run store into a real temporary object store: the
// transcript and the session identifier as the store actors write them.

#include "ShellRunnerFixture.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ConversationItem.h"
#include "model/ConversationItemModelActor.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "runners/AgentRunnerStore.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>
#include <QUrl>

namespace {

class StoreRunTest : public ShellRunnerFixture {
protected:
    void SetUp() override {
        ShellRunnerFixture::SetUp();
        persistence = Persistence::setup(path(QStringLiteral("data/default.store")));
        store.setModelContainer(persistence);
    }

    PersistentIdentifier makeConversation(AgentType agent) {
        auto context = persistence->makeContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* project = context->insert(std::make_unique<Project>(
            QUrl::fromLocalFile(path(QStringLiteral("project"))), std::nullopt, true, 0, now));
        auto* owner = context->insert(std::make_unique<Agent>(agent, m_agent, true, 0, now));
        auto* conversation = context->insert(std::make_unique<Conversation>(project, owner, now, now));
        context->save();
        return conversation->id();
    }

    // Sends and waits for the run's announcement.
    QString run(const AgentRunRequest& request, AgentType agent) {
        QSignalSpy finished(&NotificationHub::instance(), &NotificationHub::shellPromptFinished);
        store.send(request, agent);
        if (!finished.wait(15000))
            return QStringLiteral("no end");
        return finished.last().at(1).toString();
    }

    std::vector<TranscriptEntry> entries(const PersistentIdentifier& conversation) {
        ConversationItemModelActor reader(persistence);
        return TestSupport::await(reader.loadTranscriptEntries(conversation));
    }

    AgentRunRequest requestFor(const PersistentIdentifier& conversation, const QString& prompt) const {
        AgentRunRequest r = request(prompt);
        r.conversationId = conversation;
        return r;
    }

    std::shared_ptr<Persistence> persistence;
    AgentRunnerStore store;
};

TranscriptEntry tool(const QString& callId, const QString& name, const QByteArray& input, const QString& output) {
    TranscriptEntry entry;
    entry.kind = TranscriptEntry::Kind::toolInvocation;
    entry.callId = callId;
    entry.name = name;
    entry.input = input;
    entry.output = output;
    return entry;
}

} // namespace

TEST_P(StoreRunTest, ClaudeCodeTranscriptSessionAndWindowReachTheStore) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    playFile(1, TestSupport::sharedFixture(QStringLiteral("agents/claude-print-tool-turn.jsonl")));
    playTurn(2, "echo '{\"type\":\"assistant\",\"message\":{\"id\":\"m2\",\"content\":[{\"type\":\"text\","
                "\"text\":\"again\"}]}}'\n");
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("say hi")), AgentType::claude), QStringLiteral("finished"));
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("more")), AgentType::claude), QStringLiteral("finished"));

    EXPECT_EQ(entries(conversation),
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
    EXPECT_EQ(stored->lastTotalProcessedTokens(), 156);
    EXPECT_TRUE(agentArguments(2).contains(QStringLiteral("aa15743d-218c-45f9-87d4-c727f2e0f8bb")));
}

TEST_P(StoreRunTest, PiTranscriptAndSessionReachTheStore) {
    const PersistentIdentifier conversation = makeConversation(AgentType::pi);
    playFile(1, TestSupport::sharedFixture(QStringLiteral("agents/pi-json-tool-turn.jsonl")));
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("say hi")), AgentType::pi), QStringLiteral("finished"));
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
    EXPECT_EQ(stored->lastUsedTokens(), 109);
}

TEST_P(StoreRunTest, SilentFailureIsStoredAsAFailureItem) {
    const PersistentIdentifier conversation = makeConversation(AgentType::claude);
    playTurn(1, "echo 'Error: not logged in' >&2; exit 1\n");
    ASSERT_EQ(run(requestFor(conversation, QStringLiteral("x")), AgentType::claude), QStringLiteral("failed"));
    auto context = persistence->makeContext();
    const std::vector<FailureEvent*> failures =
        context->fetch<FailureEvent>({QStringLiteral("conversation_id = ?"), {conversation.id}});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front()->text(), QStringLiteral("The agent run failed: agentExitedSilently: Error: not logged in"));
    EXPECT_EQ(failures.front()->rawJSON(), QByteArray(R"({"error":"agentExitedSilently: Error: not logged in"})"));
}

INSTANTIATE_TEST_SUITE_P(Shells, StoreRunTest, ::testing::Values(QStringLiteral("bash")),
                         [](const auto& info) { return info.param.toStdString(); });
