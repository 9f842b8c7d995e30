// A newcomer's first prompt: a project is added, a stand-in Claude Code
// executable is configured as the agent, "hello" is typed into the
// new-conversation page's input bar and sent with Return; the real run store
// runs the stand-in through a login shell and its answer lands in the
// conversation's transcript, which the window now shows.

#include "../../runners/ProcessChecks.h"
#include "../InputBarFixture.h"
#include "TestSupport.h"

#include "conversation/views/ConversationView.h"
#include "conversation/views/InputBar.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/ProseView.h"
#include "model/AgentMessage.h"
#include "model/ConversationItem.h"
#include "model/ProjectModelActor.h"

#include <QDir>
#include <QLabel>
#include <QTest>

// Runs agent turns against real child processes, with shell scripts in place of the agent binary,
// and checks what reaches the database and the screen. The fixture points HOME and SHELL at
// controlled values, which the processes started during a test inherit, and puts the old ones back
// afterwards. Each test then sets up its agent, starts a run and waits on conditions, because
// output, stored rows and widgets change only while the event loop turns. One test begins at the
// input bar and reads the answer from the store; the other sends straight to the run store and
// reads a page already open. Both end by waiting until the run is no longer active.
class InputBarEndToEndTest : public InputBarFixture {
protected:
    void SetUp() override {
        InputBarFixture::SetUp();
        savedHome = qgetenv("HOME");
        savedShell = qgetenv("SHELL");
        // Made before HOME names it, so the login shell starts in a home that exists and reads no
        // profile of the user running the tests.
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("SHELL", "/bin/bash");
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        qputenv("SHELL", savedShell);
    }
    // The environment belongs to the whole process, so the old values are kept for TearDown to
    // restore for later tests.
    QByteArray savedHome, savedShell;
};

TEST_F(InputBarEndToEndTest, HelloFromTheNewConversationPageReachesTheTranscript) {
    // The space in the name makes the run cope with a working directory that needs quoting.
    const QString folder = dir.filePath(QStringLiteral("my project"));
    QDir().mkpath(folder);
    ProjectModelActor projects(persistence);
    TestSupport::await(projects.addProject(QUrl::fromLocalFile(folder)));
    Project* added = persistence->mainContext().fetch<Project>({QStringLiteral("sidebar_order = 0")}).front();

    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    // The script ignores its arguments and prints a recorded turn; the single quotes keep a path
    // with spaces in one piece.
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
    // Looked up again by id, so the bar's state gets the main context's object.
    bar.state().setAgent(persistence->mainContext().object<Agent>(agent->id()));
    auto* editor = bar.findChild<PromptEditor*>(QStringLiteral("conversation.input"));
    QTest::keyClicks(editor, QStringLiteral("hello"));
    QTest::keyClick(editor, Qt::Key_Return);
    // An emptied editor means the prompt was accepted; a refused one would be back in it.
    EXPECT_EQ(editor->toPlainText(), QString());

    ASSERT_TRUE(QTest::qWaitFor([&] { return window.detail().has_value(); }, 20000));
    const PersistentIdentifier conversation = window.detail()->id();
    auto reader = persistence->makeContext();
    const auto answer = [&]() -> QString {
        // Each poll starts from a reset context, so rows written by the run since the last poll
        // are seen.
        reader->reset();
        Conversation* stored = reader->object<Conversation>(conversation);
        // Until the conversation can be found this walks an empty list, and the poll tries again.
        for (ConversationItem* item : stored ? stored->items() : std::vector<ConversationItem*>{})
            if (dynamic_cast<AgentMessage*>(item) && item->text().contains(QStringLiteral("All done")))
                return item->text();
        return {};
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer().isEmpty(); }, 20000));
    EXPECT_EQ(answer(), QStringLiteral("All done: the tool said hi."));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !realStore.isActive(conversation); }, 20000));
}

// A Claude Code killed mid-tool, as the open page shows it: the failure says
// how the agent ended, in its own words, and its call shows failed, not
// running; the tool it left in a session of its own is gone.
TEST_F(InputBarEndToEndTest, AnAgentKilledMidToolShowsItsEndAndNoRunningCall) {
    QDir().mkpath(dir.filePath(QStringLiteral("demo")));
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
    // The script announces call c1 but never its result. The inner shell writes its own pid, then
    // exec turns it into the sleep, so the file names the sleep itself. setsid puts it outside the
    // script's process group, and the loop holds back the kill until the pid is written.
    const QString claude = TestSupport::writeScript(
        dir.filePath(QStringLiteral("bin/claude")),
        QStringLiteral(
            "#!/bin/sh\n"
            "echo '{\"type\":\"assistant\",\"session_id\":\"s1\",\"message\":{\"id\":\"m1\",\"content\":"
            "[{\"type\":\"tool_use\",\"id\":\"c1\",\"name\":\"Bash\",\"input\":{\"command\":\"sleep "
            "30\"}}]}}'\n"
            "setsid sh -c 'echo $$ > \"$1\"; exec sleep 30' sh '%1' &\n"
            "while [ ! -s '%1' ]; do sleep 0.05; done\n"
            "echo 'Error: lost the tool' >&2\nkill -9 $$\n")
            .arg(pidFile));
    Conversation* conversation = addConversation(addAgent(AgentType::claude, claude));
    AgentRunnerStore realStore;
    realStore.setModelContainer(persistence);
    // Opened before the send, so the page must pick up the run's changes live.
    ConversationView page(persistence->mainContext(), conversation->id(), &window);
    page.resize(900, 600);
    page.show();
    ASSERT_TRUE(realStore.send(AgentRunRequest{.prompt = QStringLiteral("go"),
                                               .model = QStringLiteral("sonnet"),
                                               .effort = std::nullopt,
                                               .conversationId = conversation->id(),
                                               .workingDirectory = dir.filePath(QStringLiteral("demo")),
                                               .resumedSessionId = std::nullopt,
                                               .binaryPath = claude},
                               AgentType::claude));
    const auto shown = [&page](const char* name) {
        QStringList texts;
        for (QWidget* widget : page.findChildren<QWidget*>(QString::fromLatin1(name))) {
            // Only what a user could see counts, so hidden widgets of the same name are passed
            // over.
            if (!widget->isVisible())
                continue;
            if (auto* label = qobject_cast<QLabel*>(widget))
                texts << label->text();
            else if (auto* prose = qobject_cast<ProseView*>(widget))
                texts << prose->toPlainText();
        }
        return texts;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("failure.text").isEmpty(); }, 20000));
    // The row says how the agent ended, then what of its turn was ended with it.
    const QStringList failures = shown("failure.text");
    ASSERT_EQ(failures.size(), 1);
    // The signal and the stderr line must match exactly, while the process count and names may
    // vary: "Ended 1 process" and "Ended 2 processes" both fit.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^The agent run failed: The agent ended by signal 9 "
                                                  "\\(killed\\): Error: lost the tool\nEnded [1-3] "
                                                  "process(es)? the turn had started: [a-z ,()0-9]+\\.$"))
                    .match(failures.front())
                    .hasMatch())
        << failures.front().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Comparing the whole list also rules out a second group.
            return shown("toolGroup.summary") == QStringList{QString::fromUtf8("1 tool call — 1 failed")};
        },
        2000))
        << shown("toolGroup.summary").join(u'|').toStdString();
    const pid_t tool = ProcessChecks::pidFrom(pidFile);
    ASSERT_GT(tool, 0);
    // The waits since the send come to about 20 + 2 + 2 = 24 seconds, short of the sleep's 30, so
    // it can't pass by the sleep running out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ProcessChecks::runs(tool); }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !realStore.isActive(conversation->id()); }, 20000));
}
