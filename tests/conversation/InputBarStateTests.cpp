/*
 * Drives an input bar through its life: the choices it starts with, when it may send, and where
 * the prompt goes when a run starts, is refused or fails. A bar opened on a conversation hands its
 * prompt to the run store within sendMessage. A bar opened on a project has to create the
 * conversation first, so those tests let the event loop turn until the result shows. The waits end
 * as soon as their condition holds; 20 seconds is just the limit.
 */
#include "InputBarFixture.h"
#include "TestSupport.h"

#include "model/ConversationItem.h"
#include "runners/AgentRunnerError.h"

#include <QTest>

namespace {
// The path is only recorded and compared; the runners used here start no executable.
const QString claudePath = QStringLiteral("/opt/agents/claude");
}

// The two models share the effort "low", but "high" belongs to opus alone and "medium" to sonnet
// alone, so a test can tell whether an effort was kept or replaced by the model's default. Opus
// has the lower order and is thus the first enabled model.
class InputBarStateTest : public InputBarFixture {
protected:
    void SetUp() override {
        // Has to come first, as addAgent and addModel write through the context it creates.
        InputBarFixture::SetUp();
        claude = addAgent(AgentType::claude, claudePath);
        opus = addModel(claude, "opus", 0, true, {"low", "high"}, QStringLiteral("high"));
        sonnet = addModel(claude, "sonnet", 1, true, {"low", "medium"}, QStringLiteral("medium"));
    }
    Agent* claude = nullptr;
    AgentModel* opus = nullptr;
    AgentModel* sonnet = nullptr;
};

TEST_F(InputBarStateTest, SendIsPossibleOnlyWithTextAgentModelAndNoRun) {
    Conversation* conversation = addConversation(claude, opus);
    InputBarState bar(services(), InputBarState::forConversation(conversation->id()));
    EXPECT_FALSE(bar.canSend());
    bar.setMessage(QStringLiteral(" \n\t \n"));
    EXPECT_FALSE(bar.canSend());
    // A blank message is refused without being touched: the editor keeps its whitespace and no
    // request goes out.
    bar.sendMessage();
    EXPECT_EQ(bar.message(), QStringLiteral(" \n\t \n"));
    EXPECT_TRUE(runner->requests.empty());

    bar.setMessage(QStringLiteral("x"));
    EXPECT_TRUE(bar.canSend());
    bar.setModel(nullptr);
    EXPECT_FALSE(bar.canSend());

    InputBarState fresh(services(), InputBarState::forProject(project->id()));
    fresh.setMessage(QStringLiteral("x"));
    EXPECT_TRUE(fresh.canSend()); // the project's recent conversation's choice
    fresh.setAgent(nullptr);
    EXPECT_FALSE(fresh.canSend());
    // Return with a prompt but no agent (or no model) says what to do; the
    // prompt stays, and the words go once the choice is made.
    fresh.sendMessage();
    EXPECT_EQ(fresh.message(), QStringLiteral("x"));
    EXPECT_TRUE(fresh.errorText().startsWith(QStringLiteral("Pick an agent in the bar below")))
        << fresh.errorText().toStdString();
    // Choosing an agent clears the error and also picks a model, so the model has to be taken away
    // again to reach the second message.
    fresh.setAgent(viewAgent(claude));
    EXPECT_TRUE(fresh.errorText().isEmpty());
    fresh.setModel(nullptr);
    fresh.sendMessage();
    EXPECT_EQ(fresh.errorText(), QStringLiteral("Pick a model in the bar below, then press Return to send."));
    EXPECT_TRUE(runner->requests.empty());
}

// Only the outer whitespace goes: the blank line between the two lines and the indent of the
// second are part of the prompt. No event loop turns before the checks, so the editor must be
// empty and the request handed over by the time sendMessage returns.
TEST_F(InputBarStateTest, SendTrimsAndEmptiesTheEditorAtOnce) {
    Conversation* conversation = addConversation(claude, sonnet, QStringLiteral("low"));
    InputBarState bar(services(), InputBarState::forConversation(conversation->id()));
    bar.setMessage(QStringLiteral("   first line\n\n  indented\n\n\n"));
    bar.sendMessage();
    EXPECT_EQ(bar.message(), QString());
    ASSERT_EQ(runner->requests.size(), 1u);
    // This refers into the runner's vector, which another send could reallocate, so it is read
    // before anything more is sent.
    const AgentRunRequest& request = runner->requests.front();
    EXPECT_EQ(request.prompt, QStringLiteral("first line\n\n  indented"));
    EXPECT_EQ(request.model, QStringLiteral("sonnet"));
    // The conversation's own effort wins over sonnet's default, "medium".
    EXPECT_EQ(request.effort, QStringLiteral("low"));
    EXPECT_EQ(request.conversationId, conversation->id());
    EXPECT_EQ(request.workingDirectory, dir.filePath(QStringLiteral("demo")));
    EXPECT_EQ(request.binaryPath, claudePath);
    EXPECT_TRUE(bar.isRunning());

    // While it runs, a new prompt is neither sent nor lost; a stop frees the bar.
    bar.setMessage(QStringLiteral("second"));
    EXPECT_FALSE(bar.canSend());
    bar.sendMessage();
    EXPECT_EQ(bar.message(), QStringLiteral("second"));
    // With a run open this stops it and does not send the waiting text. The run ends from the
    // event loop, hence the wait, and canSend is true afterwards because "second" is still in the
    // editor.
    bar.sendOrStop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !bar.isRunning(); }, 20000));
    EXPECT_TRUE(bar.canSend());
}

// An open conversation falls back one setting at a time. A disabled model gives way to the agent's
// first enabled one, and an effort the model does not offer gives way to that model's default:
// sonnet knows "low" and "medium", so a stored "high" becomes "medium".
TEST_F(InputBarStateTest, AConversationStartsWithWhatItLastUsed) {
    AgentModel* disabled = addModel(claude, "old", 5, false);
    claude->setEnabled(false); // a conversation keeps its agent regardless
    writer->save();
    Conversation* withDisabledModel = addConversation(claude, disabled, QStringLiteral("high"));
    Conversation* withForeignEffort = addConversation(claude, sonnet, QStringLiteral("high"));

    InputBarState first(services(), InputBarState::forConversation(withDisabledModel->id()));
    EXPECT_EQ(first.agent(), viewAgent(claude));
    EXPECT_EQ(first.model(), viewModel(opus));
    EXPECT_EQ(first.effort(), QStringLiteral("high")); // opus knows "high"

    InputBarState second(services(), InputBarState::forConversation(withForeignEffort->id()));
    EXPECT_EQ(second.model(), viewModel(sonnet));
    EXPECT_EQ(second.effort(), QStringLiteral("medium"));
    // The disabled agent can still be sent to from its own conversation.
    second.setMessage(QStringLiteral("go"));
    second.sendMessage();
    EXPECT_EQ(runner->requests.size(), 1u);
}

// The stages build on one project, so their order matters: no conversation at all, then only an
// archived one, which does not count, then one without a prompt followed by one with a prompt, and
// last the same data with the agent disabled.
TEST_F(InputBarStateTest, ANewConversationStartsFromTheProjectsMostRecentOne) {
    {
        InputBarState empty(services(), InputBarState::forProject(project->id()));
        EXPECT_EQ(empty.agent(), nullptr);
        EXPECT_EQ(empty.model(), nullptr);
        EXPECT_EQ(empty.effort(), std::nullopt);
    }
    addConversation(claude, sonnet, QStringLiteral("low"), true, /*archived*/ true);
    {
        InputBarState onlyArchived(services(), InputBarState::forProject(project->id()));
        EXPECT_EQ(onlyArchived.agent(), nullptr);
    }
    addConversation(claude, nullptr, std::nullopt, false);
    // The next prompt comes later than that creation, on a clock that counts milliseconds.
    const QDateTime created = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentDateTimeUtc() > created; }, 20000));
    addConversation(claude, sonnet, QStringLiteral("low"));
    InputBarState recent(services(), InputBarState::forProject(project->id()));
    EXPECT_EQ(recent.agent(), viewAgent(claude));
    EXPECT_EQ(recent.model(), viewModel(sonnet));
    EXPECT_EQ(recent.effort(), QStringLiteral("low"));

    claude->setEnabled(false);
    writer->save();
    // The main context holds its own copy of the agent, and the writer's change may reach it only
    // after events have run. A bar built before that could still see the agent as enabled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewAgent(claude)->enabled(); }, 20000));
    // Unlike an open conversation, a new one does not take over a disabled agent, and without an
    // agent there is no model either.
    InputBarState disabled(services(), InputBarState::forProject(project->id()));
    EXPECT_EQ(disabled.agent(), nullptr);
    EXPECT_EQ(disabled.model(), nullptr);
}

TEST_F(InputBarStateTest, ChangingTheAgentResetsModelAndEffort) {
    Agent* codex = addAgent(AgentType::codex, QStringLiteral("/opt/agents/codex"));
    // Disabled but first in order, so the switch to codex has to skip it and land on the second
    // model.
    addModel(codex, "gpt", 0, false);
    // It shares its slug with the claude model but none of its efforts, so the "low" in use cannot
    // carry over and "xhigh" has to come from the default.
    AgentModel* codexSonnet =
        addModel(codex, "sonnet", 1, true, {"minimal", "xhigh"}, QStringLiteral("xhigh"));
    Conversation* conversation = addConversation(claude, sonnet, QStringLiteral("low"));
    InputBarState bar(services(), InputBarState::forProject(project->id()));
    ASSERT_EQ(bar.model(), viewModel(sonnet));
    (void)conversation;

    bar.setAgent(viewAgent(codex));
    EXPECT_EQ(bar.model(), viewModel(codexSonnet));
    EXPECT_EQ(bar.effort(), QStringLiteral("xhigh"));
    bar.setAgent(viewAgent(claude)); // the first enabled model, not the slug used before
    EXPECT_EQ(bar.model(), viewModel(opus));
    EXPECT_EQ(bar.effort(), QStringLiteral("high"));
    bar.setAgent(nullptr);
    EXPECT_EQ(bar.model(), nullptr);
    EXPECT_EQ(bar.effort(), std::nullopt);
}

TEST_F(InputBarStateTest, FirstSendCreatesSelectsRunsAndRecords) {
    // On the heap because the handler below deletes it while its own send is under way; the send
    // has to finish without the bar.
    auto* bar = new InputBarState(services(), InputBarState::forProject(project->id()));
    // The agent goes first, since setting it resets the model and the effort and would undo
    // choices made earlier.
    bar->setAgent(viewAgent(claude));
    bar->setModel(viewModel(sonnet));
    bar->setEffort(QStringLiteral("low"));
    bar->setMessage(QStringLiteral("hello"));
    // The page, and its bar, go once the window turns to the new conversation.
    QObject::connect(&window, &WindowState::detailChanged, bar, [bar] { delete bar; });
    bar->sendMessage();
    // The bar may be gone from here on, so the checks look at the runner, the window and the store
    // instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner->requests.empty(); }, 20000));
    const PersistentIdentifier created = runner->requests.front().conversationId;
    EXPECT_EQ(runner->requests.front().binaryPath, claudePath);
    EXPECT_EQ(runner->requests.front().workingDirectory, dir.filePath(QStringLiteral("demo")));
    EXPECT_EQ(window.detail(), DetailViewType::conversation(created));
    // Nothing has released the held runner, so the run is still open.
    EXPECT_TRUE(store.isActive(created));
    auto check = persistence->makeContext();
    // The settings may be recorded after the runner has got its request, so the test polls for
    // them. The null checks cover the tries made before the conversation or its model can be read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Drops what an earlier try loaded, so that each try reads the stored state afresh.
            check->reset();
            Conversation* stored = check->object<Conversation>(created);
            return stored && stored->lastUsedModel() &&
                   stored->lastUsedEffortRawValue() == QStringLiteral("low");
        },
        20000));
    EXPECT_EQ(check->object<Conversation>(created)->lastUsedModel()->slug(), QStringLiteral("sonnet"));
    EXPECT_EQ(check->object<Conversation>(created)->agent()->path(), claudePath);
}

TEST_F(InputBarStateTest, ARefusedOrFailedSendGivesThePromptBack) {
    // Given neither a model container nor a runner factory, this store cannot run anything. It is
    // declared before the bars that hold its address and so outlives them.
    AgentRunnerStore unconfigured;
    Conversation* conversation = addConversation(claude, opus);
    InputBarState existing({persistence, &unconfigured, &window},
                           InputBarState::forConversation(conversation->id()));
    existing.setMessage(QStringLiteral("  keep me "));
    existing.sendMessage();
    // What comes back is the trimmed prompt, not the text as typed, and it is back before
    // sendMessage returns.
    EXPECT_EQ(existing.message(), QStringLiteral("keep me"));
    EXPECT_FALSE(existing.errorText().isEmpty());

    InputBarState fresh({persistence, &unconfigured, &window}, InputBarState::forProject(project->id()));
    fresh.setAgent(viewAgent(claude));
    fresh.setMessage(QStringLiteral("new one"));
    fresh.sendMessage();
    // Here the conversation is created before the run is refused, so the editor is empty for a
    // while and the prompt returns later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fresh.message().isEmpty(); }, 20000));
    EXPECT_EQ(fresh.message(), QStringLiteral("new one"));
    EXPECT_EQ(window.detail(), std::nullopt); // the window stays on the page

    // In place before the send, so that it catches the line logged when creation fails.
    TestSupport::LogCapture log;
    // No project has this identifier. The bar still accepts the send, as it has a prompt, an agent
    // and a model, and the failure shows only when the conversation is to be created.
    InputBarState orphan(services(), InputBarState::forProject({QStringLiteral("Project"), 9999}));
    orphan.setAgent(viewAgent(claude));
    orphan.setMessage(QStringLiteral("lost?"));
    orphan.sendMessage();
    EXPECT_EQ(orphan.message(), QString());
    orphan.setMessage(QStringLiteral("typed anew"));
    // Waits for the error, because the message is already non-empty with what was typed meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !orphan.errorText().isEmpty(); }, 20000));
    // Both survive: what came back first, then what was typed since.
    EXPECT_EQ(orphan.message(), QStringLiteral("lost?\n\ntyped anew"));
    EXPECT_TRUE(log.contains(QStringLiteral("failed to create conversation: ")));
    EXPECT_TRUE(runner->requests.empty());
}

namespace {

// Fails every send: after storing the prompt through the run store's
// writers, or before (as an executable that cannot start does).
class FailingRunner : public AgentRunner {
public:
    FailingRunner(AgentRunnerTranscriptFactory transcripts, bool storesFirst)
        : m_transcripts(std::move(transcripts)), m_storesFirst(storesFirst) {}
    // The exception stays in the returned task and is rethrown where that task is awaited, so the
    // failure reaches the run store and not the code that asked for the send.
    QCoro::Task<> send(AgentRunRequest request) override {
        if (m_storesFirst) {
            auto writer = m_transcripts();
            auto storing =
                writer->appendUserPrompt(request.conversationId, request.prompt, AgentType::claude);
            // Awaited to its end, so the transcript holds the prompt before the failure is raised.
            co_await std::move(storing);
        }
        throw AgentRunnerError::cannotStart(QStringLiteral("Claude Code"),
                                            QStringLiteral("/nowhere/claude does not exist."));
    }
    QCoro::Task<> cancel(PersistentIdentifier) override { co_return; }

private:
    AgentRunnerTranscriptFactory m_transcripts;
    bool m_storesFirst;
};

} // namespace

TEST_F(InputBarStateTest, APromptWhoseRunFailsBeforeItIsStoredComesBack) {
    // Built from both arguments of the cannotStart error that FailingRunner throws: the agent's
    // name, then the reason.
    const QString why = QStringLiteral("Claude Code could not be started: /nowhere/claude does not exist.");
    // The prompt returns to the editor unless the transcript already holds it; giving it back then
    // would leave it in both places.
    const struct {
        const char* name;
        bool storesFirst;
        bool newConversation;
        bool comesBack;
    } cases[] = {
        {"an open conversation", false, false, true},
        {"a new conversation, whose page opens after the failure", false, true, true},
        {"a prompt the transcript already holds", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy for the factory to capture by value, since the store keeps the factory beyond
        // this turn of the loop.
        const bool storesFirst = c.storesFirst;
        store.setRunnerFactory(AgentType::claude,
                               [storesFirst](const AgentRunnerStore::RunnerContext& context) {
                                   return std::make_shared<FailingRunner>(context.transcripts, storesFirst);
                               });
        std::unique_ptr<InputBarState> bar;
        if (c.newConversation) {
            bar = std::make_unique<InputBarState>(services(), InputBarState::forProject(project->id()));
            bar->setAgent(viewAgent(claude));
        } else {
            // A new conversation for the case, so nothing left by an earlier one can show up in
            // its bar.
            const PersistentIdentifier existing = addConversation(claude, opus)->id();
            bar = std::make_unique<InputBarState>(services(), InputBarState::forConversation(existing));
        }
        bar->setMessage(QStringLiteral("my long prompt"));
        bar->sendMessage();
        if (c.newConversation) {
            // The window turns to the new conversation; its page opens only
            // after the run failed, and takes the prompt then.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return window.detail() && window.detail()->is(DetailViewType::Kind::conversation); },
                20000));
            const PersistentIdentifier created = window.detail()->id();
            // The run must be over before the next bar is built: the case is about a prompt that
            // fails while no page for its conversation is open and that has to be kept until one
            // is.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isActive(created); }, 20000));
            bar = std::make_unique<InputBarState>(services(), InputBarState::forConversation(created));
        } else {
            const PersistentIdentifier shown = *bar->conversationID();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isActive(shown); }, 20000));
        }
        if (c.comesBack) {
            // The end of the run and the return of the prompt need not come together, so this
            // waits for the text itself.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->message().isEmpty(); }, 20000));
            EXPECT_EQ(bar->message(), QStringLiteral("my long prompt"));
            EXPECT_EQ(bar->errorText(), why);
        } else {
            // There is no change to wait for when the prompt should stay away, so pending events
            // are run once to let a wrongly returned prompt appear before the check.
            QCoreApplication::processEvents();
            EXPECT_EQ(bar->message(), QString());
        }
    }
}
