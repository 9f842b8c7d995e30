/*
 * Tests the menu actions of a conversation row, and what archiving does to the store and to the
 * window. A target names the conversation, an optional successor and an optional rename callback.
 * The archiving cases put the window on a conversation, wait for archive() to finish, then read
 * the stored flag and the window's detail. Where the window ends up depends on whether it was
 * showing the archived conversation, on the successor, and on whether the save went through.
 */
#include "../InputBarFixture.h"
#include "TestSupport.h"

#include "conversation/views/ConversationMenuItems.h"
#include "shell/ModelContextResolver.h"

#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <SQLiteCpp/Database.h>

using TestSupport::await;

class ConversationMenuItemsTest : public InputBarFixture {
protected:
    void SetUp() override {
        InputBarFixture::SetUp();
        window.setResolver(std::make_shared<ModelContextResolver>(persistence->mainContext()));
        Agent* agent = addAgent(AgentType::claude, QStringLiteral("/opt/agents/claude"));
        first = addConversation(agent)->id();
        second = addConversation(agent)->id();
    }
    bool archived(const PersistentIdentifier& id) {
        // A new context reads what reached the store, not what the main context happens to hold.
        auto check = persistence->makeContext();
        return check->object<Conversation>(id)->archived();
    }
    QStringList labels(const ConversationMenuItems::Target& target) {
        QMenu menu;
        ConversationMenuItems items(target, persistence, &window, &parent);
        items.addTo(menu);
        QStringList result;
        for (QAction* action : menu.actions())
            result << action->text();
        return result;
    }

    QWidget parent;
    PersistentIdentifier first, second;
};

TEST_F(ConversationMenuItemsTest, RenameOnlyWhenTheRowCanRename) {
    EXPECT_EQ(labels({first, std::nullopt, nullptr}), QStringList{QStringLiteral("Archive")});
    // Even a callback that does nothing brings Rename in, ahead of Archive; an empty one leaves it
    // out.
    EXPECT_EQ(labels({first, std::nullopt, [] {}}),
              (QStringList{QStringLiteral("Rename"), QStringLiteral("Archive")}));
}

TEST_F(ConversationMenuItemsTest, ArchivingTheShownConversationMovesTheWindowOff) {
    window.switchToExistingConversation(second);
    window.switchToExistingConversation(first);
    ConversationMenuItems toSuccessor({first, second, nullptr}, persistence, &window, &parent);
    await(toSuccessor.archive());
    EXPECT_TRUE(archived(first));
    EXPECT_EQ(window.detail(), DetailViewType::conversation(second));

    // There is no successor this time, so the window falls back to the project's page for a new
    // conversation.
    ConversationMenuItems toNewPage({second, std::nullopt, nullptr}, persistence, &window, &parent);
    await(toNewPage.archive());
    EXPECT_EQ(window.detail(), DetailViewType::newConversation(project->id()));
    // Going back must not lead to an archived conversation, so its entries have to leave the
    // history as well.
    for (const auto& entry : window.history().back())
        EXPECT_NE(entry.detail, DetailViewType::conversation(second));
}

TEST_F(ConversationMenuItemsTest, ArchivingAnotherConversationKeepsTheSelection) {
    window.switchToExistingConversation(second);
    ConversationMenuItems items({first, std::nullopt, nullptr}, persistence, &window, &parent);
    await(items.archive());
    EXPECT_TRUE(archived(first));
    EXPECT_EQ(window.detail(), DetailViewType::conversation(second));
}

TEST_F(ConversationMenuItemsTest, AFailedArchiveIsShownAndTheWindowStays) {
    {
        // The store refuses the flag, as a full disk would.
        SQLite::Database raw(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                             SQLite::OPEN_READWRITE);
        // The trigger makes just the update of this column fail, so other reads and writes go on
        // as usual. The enclosing block closes this connection before the window is used.
        raw.exec("CREATE TRIGGER refuse_archive BEFORE UPDATE OF archived ON conversations "
                 "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    }
    window.switchToExistingConversation(second);
    window.switchToExistingConversation(first);
    TestSupport::LogCapture log;
    // A successor is given and could be shown, so staying on the first conversation proves that
    // the window does not move when the save fails.
    ConversationMenuItems items({first, second, nullptr}, persistence, &window, &parent);
    QSignalSpy failed(&items, &ConversationMenuItems::archiveFailed);
    await(items.archive());

    EXPECT_FALSE(archived(first));
    EXPECT_EQ(window.detail(), DetailViewType::conversation(first));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0][0].toString().contains(QLatin1String("disk is full")));
    EXPECT_TRUE(log.contains(QStringLiteral("failed to archive conversation")));
    // The alert hangs on the parent widget and is still there after archive() has finished, so
    // archiving does not wait for it to be closed.
    auto* alert = parent.findChild<QMessageBox*>(QStringLiteral("conversation.menu.archiveError"));
    ASSERT_NE(alert, nullptr);
    // The alert's main text is a fixed sentence; the database's own words travel with the signal.
    EXPECT_EQ(alert->text(), QStringLiteral("The conversation could not be archived."));
}
