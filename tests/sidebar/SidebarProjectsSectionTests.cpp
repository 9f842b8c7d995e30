/*
 * Checks the sidebar's project list: its sorting, reordering by drag, and the count of
 * conversations. A move changes the listed order at once and signals it, while the new order is
 * written in the background as a whole. The tests therefore compare the list right after a move
 * and the stored order after the writes have ended. The index rule for moves is tested on plain
 * strings, apart from the store.
 */
#include "SidebarFixture.h"

#include "sidebar/SidebarProjectsSection.h"
#include "sidebar/SidebarStoreWrites.h"

#include <QSignalSpy>
#include <QTest>

namespace {

class SidebarProjectsSectionTest : public SidebarFixture {
protected:
    // Names in the order now shown, which may differ from storedOrder until the writes are done.
    QStringList listed(SidebarProjectsSection& section) {
        QStringList names;
        for (Project* project : section.projects())
            names << project->name();
        return names;
    }
    // Lets the event loop run until no write is left, including those queued by several moves in a
    // row.
    void waitForWrites(SidebarProjectsSection& section) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !section.isWriting(); }, 20000));
    }
};

TEST(SidebarMoveRule, MovesLikeAListMove) {
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    // The target is a gap counted before anything is taken out. Moving 0 to 1 changes nothing, as
    // that gap lies right behind A. For {0, 2} to 2, A and C are lifted and B is left; one lifted
    // item stood before the gap, so they go in at 2 - 1 = 1, giving B A C. Items moved together
    // keep their relative order.
    struct Case {
        QList<int> from;
        int to;
        QString expected;
    } cases[] = {
        {{0}, 3, QStringLiteral("BCA")},    {{2}, 0, QStringLiteral("CAB")},
        {{0}, 1, QStringLiteral("ABC")},    {{0}, 2, QStringLiteral("BAC")},
        {{1}, 0, QStringLiteral("BAC")},    {{0, 2}, 2, QStringLiteral("BAC")},
        {{0, 1}, 3, QStringLiteral("CAB")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SidebarStoreWrites::moved(abc, c.from, c.to).join(QString()), c.expected)
            << c.expected.toStdString();
}

TEST_F(SidebarProjectsSectionTest, ListsBySidebarOrderTheNewerFirstOnATie) {
    // Explicit times make the tie independent of the clock. "last" is the newest project but has
    // order 1, so the order outweighs the date.
    const QDateTime t0 = QDateTime::currentDateTimeUtc().addDays(-1);
    addProject(QStringLiteral("old"), 0, t0);
    addProject(QStringLiteral("new"), 0, t0.addSecs(60));
    addProject(QStringLiteral("last"), 1, t0.addSecs(120));
    SidebarProjectsSection section(persistence);
    EXPECT_EQ(listed(section), (QStringList{"new", "old", "last"}));
}

TEST_F(SidebarProjectsSectionTest, MovesAreStoredAsWholeOrders) {
    addProject(QStringLiteral("A"), 0);
    addProject(QStringLiteral("B"), 1);
    addProject(QStringLiteral("C"), 2);
    SidebarProjectsSection section(persistence);
    // The signal is expected within the move call itself, so it is counted before any waiting.
    QSignalSpy changed(&section, &SidebarProjectsSection::orderChanged);

    section.moveProjects({0}, 3);
    // Listed at once, before the write lands.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(listed(section), (QStringList{"B", "C", "A"}));
    waitForWrites(section);
    // All three rows change, since the whole list is numbered again from 0.
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"B", 0}, {"C", 1}, {"A", 2}}));

    section.moveProjects({2}, 0);
    waitForWrites(section);
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"A", 0}, {"B", 1}, {"C", 2}}));
    EXPECT_EQ(listed(section), (QStringList{"A", "B", "C"}));
}

TEST_F(SidebarProjectsSectionTest, TwoQuickMovesBothHoldAndAnUnrelatedSaveKeepsTheMovedOrder) {
    Project* a = addProject(QStringLiteral("A"), 0);
    addProject(QStringLiteral("B"), 1);
    addProject(QStringLiteral("C"), 2);
    SidebarProjectsSection section(persistence);
    section.moveProjects({0}, 3); // B C A
    section.moveProjects({2}, 0); // A B C: counted in the moved order, A goes back up
    EXPECT_EQ(listed(section), (QStringList{"A", "B", "C"}));
    section.moveProjects({1}, 3); // A C B
    // Another save lands while the writes run: the list keeps the moved order.
    addConversation(a);
    // The store may hold any of the intermediate orders at this point, and a reload caused by the
    // other save must not bring one of them into the list.
    EXPECT_EQ(listed(section), (QStringList{"A", "C", "B"}));
    waitForWrites(section);
    // The writes must land in the order of the moves, so that the last one, A C B, is what
    // remains.
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"A", 0}, {"C", 1}, {"B", 2}}));
    EXPECT_EQ(listed(section), (QStringList{"A", "C", "B"}));
}

TEST_F(SidebarProjectsSectionTest, AFailedWriteIsLoggedAndTheStoredOrderReturns) {
    addProject(QStringLiteral("A"), 0);
    addProject(QStringLiteral("B"), 1);
    // Set up after the projects have been inserted, and limited to updates of sidebar_order.
    refuse("CREATE TRIGGER refuse_order BEFORE UPDATE OF sidebar_order ON projects "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    TestSupport::LogCapture log;
    SidebarProjectsSection section(persistence);
    QSignalSpy finished(&section, &SidebarProjectsSection::writesFinished);
    section.moveProjects({0}, 2);
    // The moved order is shown although its write is going to fail.
    EXPECT_EQ(listed(section), (QStringList{"B", "A"}));
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(log.contains(QStringLiteral("project reorder failed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("disk is full")));
    // Once the write has failed, the list drops the moved order and agrees with the store again.
    EXPECT_EQ(listed(section), (QStringList{"A", "B"}));
    EXPECT_EQ(storedOrder(), (QList<QPair<QString, qint64>>{{"A", 0}, {"B", 1}}));
}

TEST_F(SidebarProjectsSectionTest, CountsConversationsThatAreNotArchived) {
    // Created before there is any data, so the count has to follow later saves.
    SidebarProjectsSection section(persistence);
    EXPECT_EQ(section.conversationCount(), 0);
    Project* one = addProject(QStringLiteral("one"), 0);
    Project* two = addProject(QStringLiteral("two"), 1);
    addConversation(one);
    addConversation(one, true);
    addConversation(two);
    addConversation(two);
    addConversation(two, true);
    // Five conversations less two archived ones: 1 from the first project and 2 from the second.
    EXPECT_EQ(section.conversationCount(), 3);
}

} // namespace
