// A newcomer's first session, through the real window: a project that is a
// git repository with a change, a stand-in Claude Code executable configured
// as the agent, the project's new-conversation page selected. The agent is
// chosen in its picker, "hello" typed and sent with Return; the run store runs
// the stand-in through a login shell, the window switches to the new
// conversation's page and its transcript shows the agent's answer. The
// page's git item shows the change and opens the git panel over the window.

#include "../../conversation/InputBarFixture.h"
#include "../../git/GitTestRepo.h"
#include "TestSupport.h"

#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "conversation/MessageRenderCache.h"
#include "conversation/TranscriptModel.h"
#include "conversation/views/AgentPicker.h"
#include "conversation/views/ConversationNewView.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/InputBar.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "conversation/views/ModelPicker.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/ProseView.h"
#include "conversation/views/TranscriptRow.h"
#include "conversation/views/TranscriptView.h"
#include "git/views/GitChangesOverlay.h"
#include "git/views/GitChangesPanel.h"
#include "git/views/GitChangesToolbarItem.h"
#include "model/ProjectModelActor.h"
#include "shell/LowPowerMonitor.h"
#include "shell/views/Pages.h"

#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>
#include <QTest>

namespace {

// Both tests drive the real window over the fixture's own store, with a shell script in the
// agent's place. HOME and SHELL belong to the whole process, so the class keeps their earlier
// values in members between SetUp and TearDown. Nearly every step waits on the event loop for up
// to 20 seconds, because pages, sheets and agent runs appear or finish after the call that starts
// them.
class PagesEndToEndTest : public InputBarFixture {
protected:
    // The environment is changed before a test body builds the app, since child processes inherit
    // it at launch. An empty home under the fixture's directory keeps a login shell from reading
    // the profile of whoever runs the tests.
    void SetUp() override {
        InputBarFixture::SetUp();
        QStandardPaths::setTestModeEnabled(true);
        savedHome = qgetenv("HOME");
        savedShell = qgetenv("SHELL");
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        qputenv("HOME", dir.filePath(QStringLiteral("home")).toUtf8());
        qputenv("SHELL", "/bin/bash");
    }
    void TearDown() override {
        // The pages are installed process-wide: later tests expect none.
        Pages::setDetailPage(DetailViewType::Kind::conversation, {});
        Pages::setDetailPage(DetailViewType::Kind::newConversation, {});
        // This cache is shared by the process too, so messages rendered here would otherwise still
        // be there for the next test.
        MessageRenderCache::shared().clearForTesting();
        qputenv("HOME", savedHome);
        qputenv("SHELL", savedShell);
    }
    // The text of every agent message the transcript has built.
    static QStringList shownAnswers(TranscriptView* list) {
        QStringList texts;
        // A null list gives an empty result, and a row without a widget yet is skipped, so this
        // can be polled while the transcript is still filling.
        for (int row = 0; list && row < list->transcript()->rowCount(); ++row)
            if (TranscriptRow* widget = list->rowWidget(row))
                for (ProseView* prose : widget->findChildren<ProseView*>())
                    texts << prose->toPlainText();
        return texts;
    }
    // Commits the row of a picker's sheet by its Ctrl+digit.
    static void pick(PickerButton* button, int digit) {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void; a failure here ends the helper and not the calling test.
        button->click();
        InputBarPickerSheet* sheet = button->sheet();
        ASSERT_NE(sheet, nullptr);
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
        // The digit is added to Qt::Key_0, so 2 gives Qt::Key_2 and Ctrl+2 takes the second row.
        // Only a single digit makes a valid key.
        QTest::keyClick(sheet, Qt::Key(Qt::Key_0 + digit), Qt::ControlModifier);
        // The button no longer having a sheet is the sign that the choice went through; callers
        // read the button's text only after this.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !button->sheet(); }, 20000));
    }
    QByteArray savedHome, savedShell;
};

TEST_F(PagesEndToEndTest, HelloFromTheNewConversationPageShowsTheAnswerInTheWindow) {
    // Two lines are committed and a third is left uncommitted, so the work tree differs from HEAD
    // by one added line. The git item needs that difference to have counts to show.
    GitTestRepo repo;
    repo.write(QStringLiteral("README.md"), "one\ntwo\n");
    repo.commitAll(QStringLiteral("first"));
    repo.write(QStringLiteral("README.md"), "one\ntwo\nthree\n");
    ProjectModelActor projects(persistence);
    TestSupport::await(projects.addProject(repo.url()));
    // The project is looked up by its place in the sidebar, and front() needs at least one match.
    // The later check of the toolbar item's path against the repository's confirms that the right
    // project was found.
    const PersistentIdentifier added =
        persistence->mainContext().fetch<Project>({QStringLiteral("sidebar_order = 0")}).front()->id();

    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    // The script ignores its arguments and prints a recorded turn, so the answer expected below
    // must be the text held in that data file. The single quotes let the path contain spaces.
    const QString claude = TestSupport::writeScript(
        dir.filePath(QStringLiteral("bin/claude")),
        QStringLiteral("#!/bin/sh\ncat '%1'\n")
            .arg(TestSupport::testData(QStringLiteral("agents/claude-print-tool-turn.jsonl"))));
    addModel(addAgent(AgentType::claude, claude), "sonnet");

    // The app gets the fixture's store through this callback, so the agent, model and project
    // added above are the ones the window shows.
    Zorvan app([this] { return persistence; });
    Features::install(app);
    // Naming a connection that was never opened gives a disconnected bus, so the monitor does not
    // depend on the machine's D-Bus. It is declared before the windows that take it and so
    // outlives them.
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    main->resize(1300, 800);
    RootView* root = main->rootView();
    ASSERT_NE(root, nullptr);
    WindowState& state = root->windowState();
    state.startNewConversation(added);
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<ConversationNewView*>() != nullptr; }, 20000));
    auto* newItem = root->findChild<ConversationNewView*>()->findChild<GitChangesToolbarItem*>();
    ASSERT_NE(newItem, nullptr);
    EXPECT_EQ(newItem->projectPath(), repo.url());

    // The agent, from its picker.
    auto* agentButton = root->findChild<AgentPicker*>(QStringLiteral("conversation.agentPicker"));
    ASSERT_NE(agentButton, nullptr);
    agentButton->click();
    InputBarPickerSheet* sheet = agentButton->sheet();
    ASSERT_NE(sheet, nullptr);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    QTest::keyClick(sheet, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agentButton->sheet(); }, 20000));
    EXPECT_EQ(agentButton->text(), QStringLiteral("Claude Code"));

    auto* editor = root->findChild<PromptEditor*>(QStringLiteral("conversation.input"));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("hello"));
    QTest::keyClick(editor, Qt::Key_Return);

    // The window moves to the new conversation; its transcript shows the answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<ConversationView*>() != nullptr; }, 20000));
    auto* page = root->findChild<ConversationView*>();
    // The window's state and the page on screen must name the same conversation.
    EXPECT_EQ(state.detail(), DetailViewType::conversation(page->conversationId()));
    // The widgets are read again on every poll because rows are built as output arrives. The match
    // is against the whole text of one prose view, not a part of it; on a timeout the failure
    // message lists what was shown.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shownAnswers(page->transcript()).contains(QStringLiteral("All done: the tool said hi."));
        },
        20000))
        << shownAnswers(page->transcript()).join(QLatin1Char('|')).toStdString();
    // The answer can be on screen before the process has ended, so the end of the run is awaited
    // separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app.runnerStore().isActive(page->conversationId()); }, 20000));

    // The page's git item counts the change and opens the panel over the window.
    auto* gitItem = page->findChild<GitChangesToolbarItem*>();
    ASSERT_NE(gitItem, nullptr);
    EXPECT_EQ(gitItem->projectPath(), repo.url());
    // The counts arrive some time after the page does, so the click waits until the item reports
    // them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return gitItem->property("showsCounts").toBool(); }, 20000));
    gitItem->click();
    GitChangesOverlay* overlay = root->gitChangesOverlay();
    ASSERT_NE(overlay, nullptr);
    ASSERT_NE(overlay->panel(), nullptr);
    EXPECT_EQ(overlay->panel()->projectPath(), repo.url());
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->geometry(), root->rect());
    EXPECT_TRUE(state.isOverlayPresented());
    // A second click on the same item closes the panel. The overlay object is hidden rather than
    // replaced, so the same pointer is still checked.
    gitItem->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return overlay->isHidden(); }, 20000));
}

TEST_F(PagesEndToEndTest, TheModelChosenOnTheNewConversationPageIsKeptForTheNextSend) {
    QDir().mkpath(project->path().toLocalFile());
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    // A stand-in Claude Code that notes its arguments and answers one line.
    const QString arguments = dir.filePath(QStringLiteral("claude-arguments.txt"));
    // Each run appends its arguments as one line, so the number of lines is the number of runs.
    // QString::arg fills only %1 and leaves printf's %s alone. The session id s-1 in the replies
    // is what the second run is expected to resume.
    const QString claude = TestSupport::writeScript(
        dir.filePath(QStringLiteral("bin/claude")),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1'\n"
                       "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}'\n"
                       "echo '{\"type\":\"assistant\",\"message\":{\"role\":\"assistant\",\"content\":"
                       "[{\"type\":\"text\",\"text\":\"noted\"}]},\"session_id\":\"s-1\"}'\n"
                       "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,"
                       "\"result\":\"noted\",\"session_id\":\"s-1\"}'\n")
            .arg(arguments));
    Agent* agent = addAgent(AgentType::claude, claude);
    addModel(agent, QStringLiteral("fable-5"), 0, true, {}, std::nullopt, QStringLiteral("Fable 5"));
    addModel(agent, QStringLiteral("sonnet-5"), 1, true, {}, std::nullopt, QStringLiteral("Sonnet 5"));

    Zorvan app([this] { return persistence; });
    Features::install(app);
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
    AppWindows windows(app, power);
    MainWindow* main = windows.openMainWindow();
    RootView* root = main->rootView();
    ASSERT_NE(root, nullptr);
    root->windowState().startNewConversation(project->id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<ConversationNewView*>() != nullptr; }, 20000));

    auto* agentButton = root->findChild<AgentPicker*>(QStringLiteral("conversation.agentPicker"));
    ASSERT_NE(agentButton, nullptr);
    pick(agentButton, 1);
    auto* modelButton = root->findChild<ModelPicker*>(QStringLiteral("conversation.modelPicker"));
    ASSERT_NE(modelButton, nullptr);
    EXPECT_EQ(modelButton->text(), QStringLiteral("Fable 5")); // the agent's first model
    // The second model is picked because the first is the default; a lost choice would then show
    // up as Fable 5.
    pick(modelButton, 2);
    EXPECT_EQ(modelButton->text(), QStringLiteral("Sonnet 5"));

    // The editor is looked up on each call, since the window has changed pages between the first
    // send and the second.
    auto send = [&](const QString& text) {
        auto* editor = root->findChild<PromptEditor*>(QStringLiteral("conversation.input"));
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
    };
    send(QStringLiteral("hello"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return root->findChild<ConversationView*>() != nullptr; }, 20000));
    auto* page = root->findChild<ConversationView*>();
    const PersistentIdentifier conversation = page->conversationId();
    // The conversation's page opens on the chosen model.
    auto* pageModel = page->findChild<ModelPicker*>(QStringLiteral("conversation.modelPicker"));
    ASSERT_NE(pageModel, nullptr);
    EXPECT_EQ(pageModel->text(), QStringLiteral("Sonnet 5"));
    // The first run must be over before the next message, so that the second send starts a process
    // of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app.runnerStore().isActive(conversation); }, 20000));

    send(QStringLiteral("again"));
    // Two newlines mean both runs have written their arguments, and the store must also report the
    // second as finished. The file is opened afresh on each poll to see what was appended.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(arguments);
            return file.open(QIODevice::ReadOnly) && file.readAll().count('\n') == 2 &&
                   !app.runnerStore().isActive(conversation);
        },
        20000));
    QFile file(arguments);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Without trimming, the final newline would make split return a third, empty entry.
    const QList<QByteArray> runs = file.readAll().trimmed().split('\n');
    ASSERT_EQ(runs.size(), 2);
    // The first run proves the picker's choice reached the command line, the second that the
    // conversation kept it.
    for (const QByteArray& run : runs)
        EXPECT_TRUE(run.contains("--model sonnet-5")) << run.toStdString();
    EXPECT_TRUE(runs[1].contains("--resume s-1")) << runs[1].toStdString();

    // What the store keeps as the conversation's last model.
    auto reader = persistence->makeContext();
    // Reading through a new context checks what was stored, not an object the app already holds in
    // memory.
    Conversation* stored = reader->object<Conversation>(conversation);
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(stored->lastUsedModel(), nullptr);
    EXPECT_EQ(stored->lastUsedModel()->slug(), QStringLiteral("sonnet-5"));
}

} // namespace
