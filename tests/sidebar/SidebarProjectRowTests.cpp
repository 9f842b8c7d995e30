/*
 * Checks the removal of a project from the sidebar, with its confirmation texts and its count of
 * running conversations. The removal works in a fixed order: the window leaves the project,
 * running agents are cancelled, and then the project and its conversations are deleted. A runner
 * that holds its run until cancelled keeps one conversation active, so the order can be observed
 * at the moment of cancelling. A trigger that refuses the deletion covers the failing case.
 */
#include "SidebarFixture.h"

#include "runners/AgentRunnerStore.h"
#include "sidebar/SidebarProjectRow.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>
#include <QTest>

namespace {

using SidebarProjectRowTest = SidebarFixture;

TEST(SidebarProjectRowTexts, ConfirmationByRunningCount) {
    const QString base = QStringLiteral("The project leaves the sidebar and its conversations are deleted. "
                                        "The folder on disk is not touched.");
    // With nothing running, the sentence about agents is left out altogether; 1 takes the singular
    // and 3 the plural.
    EXPECT_EQ(SidebarProjectRow::removalMessage(0), base);
    EXPECT_EQ(SidebarProjectRow::removalMessage(1),
              QStringLiteral("1 running agent will be stopped. ") + base);
    EXPECT_EQ(SidebarProjectRow::removalMessage(3),
              QStringLiteral("3 running agents will be stopped. ") + base);
    EXPECT_EQ(SidebarProjectRow::removalTitle(QStringLiteral("demo")), QStringLiteral("Remove demo?"));
    EXPECT_EQ(SidebarProjectRow::runningText(2), QStringLiteral("2 running"));
}

TEST_F(SidebarProjectRowTest, CountsOnlyItsOwnRunningConversations) {
    Project* mine = addProject(QStringLiteral("mine"), 0);
    Project* other = addProject(QStringLiteral("other"), 1);
    Conversation* a = addConversation(mine);
    Conversation* b = addConversation(mine);
    Conversation* elsewhere = addConversation(other);
    ModelContext& main = persistence->mainContext();
    const PersistentIdentifier gone{QStringLiteral("Conversation"), 9999};
    // Of the four ids just the first counts: the second belongs to another project, the third has
    // no stored row, and the last is a project's id, not a conversation's.
    const QSet<PersistentIdentifier> active{a->id(), elsewhere->id(), gone, mine->id()};
    EXPECT_EQ(SidebarProjectRow::runningConversationIDs(main, active, mine->id()),
              (QList<PersistentIdentifier>{a->id()}));
    // The size alone is compared, since a QSet has no fixed order.
    EXPECT_EQ(SidebarProjectRow::runningConversationIDs(main, {a->id(), b->id()}, mine->id()).size(), 2);
    EXPECT_TRUE(SidebarProjectRow::runningConversationIDs(main, {}, mine->id()).isEmpty());
}

TEST_F(SidebarProjectRowTest, RemovalMovesTheWindowOffFirstThenStopsRunsThenDeletes) {
    Project* a = addProject(QStringLiteral("A"), 0);
    Project* b = addProject(QStringLiteral("B"), 1);
    Project* c = addProject(QStringLiteral("C"), 2);
    Conversation* running = addConversation(b);
    Conversation* idle = addConversation(b);
    // The held run ends when it is cancelled, so it is certain to be active when the removal
    // starts.
    startRun(running);
    // These steps leave B as the current content and also as an earlier stop in the history, so
    // both have to be cleaned up.
    window.switchToExistingConversation(idle->id());
    window.openProject(a->id());
    window.switchToExistingConversation(idle->id());
    ASSERT_EQ(window.content(), ContentViewType::project(b->id()));
    const QString folder = b->path().toLocalFile();

    // What the window and the store held when the run was stopped.
    QStringList events;
    // Each event records the state at the moment a run ends. "cancelled run, 3 stored" means that
    // the right run was cancelled, that the window had no content any more (otherwise ", content"
    // would appear) and that all three projects were still stored.
    QObject::connect(&NotificationHub::instance(), &NotificationHub::shellPromptFinished, &window,
                     [&](const PersistentIdentifier& id, const QString& reason) {
                         events << reason + (id == running->id() ? QStringLiteral(" run") : QString()) +
                                       (window.content() ? QStringLiteral(", content") : QString()) +
                                       QStringLiteral(", %1 stored").arg(storedOrder().size());
                     });
    // The task is not awaited yet: the checks that follow cover what the call does before it first
    // suspends.
    auto task = SidebarProjectRow::remove(b->id(), persistence, runs, window);
    // At once: the window is off the project and its history forgets it.
    EXPECT_EQ(window.content(), std::nullopt);
    EXPECT_EQ(window.detail(), std::nullopt);
    for (const auto& entry : window.history().back())
        EXPECT_NE(entry.content, ContentViewType::project(b->id()));

    TestSupport::await(std::move(task));
    EXPECT_EQ(events.value(0), QStringLiteral("cancelled run, 3 stored"));
    EXPECT_FALSE(runs.isActive(running->id()));
    // C moves up from order 2 to 1, so the remaining projects are numbered without a gap.
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"A", 0}, {"C", 1}}));
    auto reader = persistence->makeContext();
    // The idle conversation goes as well as the one that was running.
    EXPECT_EQ(reader->count<Conversation>(), 0);
    EXPECT_TRUE(QDir(folder).exists());
    Q_UNUSED(c);
}

TEST_F(SidebarProjectRowTest, AFailedRemovalIsLoggedAndTheProjectStays) {
    Project* a = addProject(QStringLiteral("A"), 0);
    refuse("CREATE TRIGGER refuse_delete BEFORE DELETE ON projects "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    // Opened first, so that the cleared content below is a real change.
    window.openProject(a->id());
    TestSupport::LogCapture log;
    TestSupport::await(SidebarProjectRow::remove(a->id(), persistence, runs, window));
    // Leaving the project comes before the deletion and is not undone when that fails.
    EXPECT_EQ(window.content(), std::nullopt);
    EXPECT_EQ(storedOrder().size(), 1);
    bool found = false;
    // Other records may be in the log, so all are searched; the category and both texts must be in
    // the same record.
    for (const Log::Record& record : log.records())
        found = found || (record.category == QStringLiteral("SidebarProjectRow") &&
                          record.text.contains(QStringLiteral("project removal failed: ")) &&
                          record.text.contains(QStringLiteral("disk is full")));
    EXPECT_TRUE(found) << log.texts().join(u'\n').toStdString();
}

} // namespace
