// A newcomer's first prompt: a project is added, a stand-in Claude Code
// executable is configured as the agent, "hello" is typed into the
// new-conversation page's input bar and sent with Return; the real run store
// runs the stand-in through a login shell and its answer lands in the
// conversation's transcript, which the window now shows.

#include "../InputBarFixture.h"
#include "TestSupport.h"

#include "conversation/views/InputBar.h"
#include "conversation/views/PromptEditor.h"
#include "model/AgentMessage.h"
#include "model/ConversationItem.h"
#include "model/ProjectModelActor.h"

#include <QDir>
#include <QTest>

class InputBarEndToEndTest : public InputBarFixture {
protected:
    void SetUp() override {
        InputBarFixture::SetUp();
        savedHome = qgetenv("HOME");
        savedShell = qgetenv("SHELL");
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("SHELL", "/bin/bash");
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        qputenv("SHELL", savedShell);
    }
    QByteArray savedHome, savedShell;
};

TEST_F(InputBarEndToEndTest, HelloFromTheNewConversationPageReachesTheTranscript) {
    const QString folder = dir.filePath(QStringLiteral("my project"));
    QDir().mkpath(folder);
    ProjectModelActor projects(persistence);
    TestSupport::await(projects.addProject(QUrl::fromLocalFile(folder)));
    Project* added = persistence->mainContext().fetch<Project>({QStringLiteral("sidebar_order = 0")}).front();

    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    const QString claude = TestSupport::writeScript(
        dir.filePath(QStringLiteral("bin/claude")),
        QStringLiteral("#!/bin/sh\ncat '%1'\n")
            .arg(TestSupport::testData(QStringLiteral("agents/claude-print-tool-turn.jsonl"))));
    Agent* agent = addAgent(AgentType::claude, claude);
    addModel(agent, "sonnet");

    AgentRunnerStore realStore; // Claude Code's own runner, over the object store
    realStore.setModelContainer(persistence);
    InputBar bar({persistence, &realStore, &window}, InputBarState::forProject(added->id()));
    bar.show();
    bar.state().setAgent(persistence->mainContext().object<Agent>(agent->id()));
    auto* editor = bar.findChild<PromptEditor*>(QStringLiteral("conversation.input"));
    QTest::keyClicks(editor, QStringLiteral("hello"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QString());

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.detail().has_value(); }, 20000));
    const PersistentIdentifier conversation = window.detail()->id();
    auto reader = persistence->makeContext();
    const auto answer = [&]() -> QString {
        reader->reset();
        Conversation* stored = reader->object<Conversation>(conversation);
        for (ConversationItem* item : stored ? stored->items() : std::vector<ConversationItem*>{})
            if (dynamic_cast<AgentMessage*>(item) && item->text().contains(QStringLiteral("All done")))
                return item->text();
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer().isEmpty(); }, 20000));
    EXPECT_EQ(answer(), QStringLiteral("All done: the tool said hi."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !realStore.isActive(conversation); }, 20000));
}
