/*
 * Runs the sidebar's pinned views and its integration entries against a real store. Test data is
 * saved through the writer context, and the section under test is built on the same persistence.
 * Moves and removals show in the list at once while their writes are still under way, so a test
 * has to wait for the writes before it looks at the stored rows. Failures are produced by SQL
 * triggers that abort one kind of statement; the list must then show the stored state again and
 * the log must hold the error.
 */
#include "PinnedFixture.h"

#include "sidebar/SidebarIntegrationsSection.h"
#include "sidebar/SidebarPinnedSection.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

namespace {

class SidebarPinnedSectionTest : public PinnedFixture {
protected:
    // The titles as the section shows them now, which can be ahead of the store while a move or
    // removal is being written. Compare with storedPins for what has been saved.
    QStringList listed(SidebarPinnedSection& section) {
        QStringList titles;
        for (PinnedItem* item : section.pinnedItems())
            titles << item->displayTitle();
        return titles;
    }
    // qWaitFor keeps the event loop running, so queued results can arrive during the wait. A
    // failed ASSERT leaves this helper but not the calling test, which goes on with its next line.
    void waitForWrites(SidebarPinnedSection& section) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !section.isWriting(); }, 20000));
    }
    // Three views A, B, C at orders 0, 1, 2.
    QList<PinnedItem*> threeViews() {
        // All three views belong to one account, so a test can get at it later as the first
        // GithubIntegration in the store.
        GithubIntegration* account = addGithub(QStringLiteral("octocat"));
        return {pinPulls(account, {}, 0, QStringLiteral("A")), pinPulls(account, {}, 1, QStringLiteral("B")),
                pinPulls(account, {}, 2, QStringLiteral("C"))};
    }
};

TEST_F(SidebarPinnedSectionTest, ListsEveryViewBySidebarOrderTheNewerFirstOnATie) {
    // Built while the store is empty, so the list must pick up views that are pinned later.
    SidebarPinnedSection section(persistence);
    EXPECT_TRUE(section.pinnedItems().empty());
    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    LinearIntegration* linear = addLinear(QStringLiteral("Acme"));
    pinPulls(github, {}, 1, QStringLiteral("older"));
    QThread::msleep(5); // a later creation time, not a tie on the clock
    pinIssues(linear, std::nullopt, std::nullopt, 1, QStringLiteral("newer"));
    pinPulls(github, {}, 0, QStringLiteral("top"));
    // A disabled account's view stays listed.
    github->setEnabled(false);
    writer->save();
    // "top" has order 0. The other two share order 1, so their creation times decide and the later
    // one comes first.
    EXPECT_EQ(listed(section), (QStringList{"top", "newer", "older"}));
}

TEST_F(SidebarPinnedSectionTest, RenameTrimsAndABlankTitleFallsBackToTheDefault) {
    GithubIntegration* account = addGithub(QStringLiteral("octocat"));
    // Without a custom title the view is shown as "tools", the part of acme/tools after the slash.
    PinnedItem* item = pinPulls(account, {QStringLiteral("acme/tools")}, 0);
    SidebarPinnedSection section(persistence);
    struct Case {
        QString typed;
        QString shown;
        std::optional<QString> stored;
    } cases[] = {
        {QStringLiteral("  Mine \n"), QStringLiteral("Mine"), QStringLiteral("Mine")},
        {QString(), QStringLiteral("tools"), std::nullopt},
        {QStringLiteral("Again"), QStringLiteral("Again"), QStringLiteral("Again")},
        {QStringLiteral(" \t\n "), QStringLiteral("tools"), std::nullopt},
    };
    // The cases run in this order on one item: each blank title follows a stored one, so there is
    // something to clear. A blank title must be stored as null and not as an empty string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        section.rename(item->id(), c.typed);
        EXPECT_EQ(listed(section), QStringList{c.shown});
        // A fresh context reads what was saved, whatever the objects in other contexts still hold.
        auto reader = persistence->makeContext();
        EXPECT_EQ(reader->object<PinnedItem>(item->id())->customTitle(), c.stored);
    }
}

TEST_F(SidebarPinnedSectionTest, AFailedRenameShowsTheStoredTitleAndIsLogged) {
    GithubIntegration* account = addGithub(QStringLiteral("octocat"));
    PinnedItem* item = pinPulls(account, {}, 0, QStringLiteral("Kept"));
    SidebarPinnedSection section(persistence);
    ASSERT_EQ(listed(section), QStringList{"Kept"});
    // The trigger is limited to updates of custom_title, so the later insert of another account
    // still goes through. It is created after the view has been pinned and renamed nothing yet.
    refuse("CREATE TRIGGER refuse_title BEFORE UPDATE OF custom_title ON pinned_items "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    TestSupport::LogCapture log;
    QSignalSpy changed(&section, &SidebarPinnedSection::listChanged);
    section.rename(item->id(), QStringLiteral("Lost"));
    EXPECT_EQ(listed(section), QStringList{"Kept"});
    // The stored title has not changed, but one signal is still expected, so that a view showing
    // the typed text reads the title again.
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("pin rename failed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("disk is full")));
    // The next unrelated save does not write the lost title.
    addGithub(QStringLiteral("other"));
    persistence->mainContext().save();
    auto reader = persistence->makeContext();
    EXPECT_EQ(reader->object<PinnedItem>(item->id())->customTitle(), QStringLiteral("Kept"));
}

TEST_F(SidebarPinnedSectionTest, MovesShowAtOnceAndAreStoredAsWholeOrders) {
    threeViews();
    SidebarPinnedSection section(persistence);
    // The target is a position in the list before the move: 3 is the gap after the last of three
    // items, so A goes to the end. Moving index 2 to 0 below brings it back.
    section.movePinnedItems({0}, 3);
    EXPECT_EQ(listed(section), (QStringList{"B", "C", "A"}));
    waitForWrites(section);
    // Every view gets a new order counted from 0, not just the one that moved.
    EXPECT_EQ(storedPins(), (QStringList{"B 0", "C 1", "A 2"}));
    section.movePinnedItems({2}, 0);
    waitForWrites(section);
    EXPECT_EQ(storedPins(), (QStringList{"A 0", "B 1", "C 2"}));

    // Two quick drags both hold.
    section.movePinnedItems({0}, 3); // B C A
    // The indexes refer to the list as already moved, B C A. Index 0 is B, and the gap at 2 lies
    // before A, which gives C B A. The first write need not have finished.
    section.movePinnedItems({0}, 2); // C B A
    EXPECT_EQ(listed(section), (QStringList{"C", "B", "A"}));
    waitForWrites(section);
    EXPECT_EQ(storedPins(), (QStringList{"C 0", "B 1", "A 2"}));
}

TEST_F(SidebarPinnedSectionTest, UnpinningTheShownViewClearsTheContentAndRenumbers) {
    const QList<PinnedItem*> views = threeViews();
    GithubIntegration* account = writer->fetch<GithubIntegration>().front();
    // A cached pull request, there to show that removing a view leaves the account's data alone.
    addPull(account, QStringLiteral("acme/tools"), 1);
    SidebarPinnedSection section(persistence);

    // Another view shown: left alone.
    window.assignContent(ContentViewType::pinned(views[2]->id()));
    // The window shows C while A is removed, so its content must not change.
    section.removePinnedItem(views[0]->id(), window);
    EXPECT_EQ(window.content(), ContentViewType::pinned(views[2]->id()));
    EXPECT_EQ(listed(section), (QStringList{"B", "C"})); // gone at once
    // The shown one: cleared at once. A move queued behind the removals holds.
    section.removePinnedItem(views[2]->id(), window);
    EXPECT_EQ(window.content(), std::nullopt);
    EXPECT_EQ(listed(section), QStringList{"B"});
    waitForWrites(section);
    // B began at order 1 and ends at 0, so the gap left by A has been closed.
    EXPECT_EQ(storedPins(), QStringList{"B 0"});
    EXPECT_EQ(countOf("integrations"), 1);
    EXPECT_EQ(countOf("github_pull_requests"), 1);
}

TEST_F(SidebarPinnedSectionTest, AFailedUnpinIsLoggedAndTheContentStaysCleared) {
    const QList<PinnedItem*> views = threeViews();
    // Blocks the deletion itself, while the section can still take the view off its list before
    // the write fails.
    refuse("CREATE TRIGGER refuse_unpin BEFORE DELETE ON pinned_items "
           "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    SidebarPinnedSection section(persistence);
    TestSupport::LogCapture log;
    window.assignContent(ContentViewType::pinned(views[1]->id()));
    // The spy is set up before the removal, so the end of the write cannot be missed.
    QSignalSpy finished(&section, &SidebarPinnedSection::writesFinished);
    section.removePinnedItem(views[1]->id(), window);
    EXPECT_EQ(listed(section), (QStringList{"A", "C"}));
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_TRUE(log.contains(QStringLiteral("pin removal failed: ")));
    // B returns to its old place in the middle, not to the end.
    EXPECT_EQ(listed(section), (QStringList{"A", "B", "C"}));
    // The window is cleared before the write and is not set back when the write fails.
    EXPECT_EQ(window.content(), std::nullopt);
}

TEST_F(SidebarPinnedSectionTest, CountsTheCachedItemsEachViewMatches) {
    LinearIntegration* linear = addLinear(QStringLiteral("Acme"));
    GithubIntegration* github = addGithub(QStringLiteral("octocat"));
    addIssue(linear, QStringLiteral("a"), QStringLiteral("CORE"));
    addIssue(linear, QStringLiteral("b"), QStringLiteral("CORE"));
    addIssue(linear, QStringLiteral("c"), QStringLiteral("WEB"));
    addPull(github, QStringLiteral("acme/tools"), 1);
    addPull(github, QStringLiteral("acme/site"), 2);
    // Expected matches: CORE has a and b, so 2; no team means all 3 issues; acme/tools has 1 pull
    // request; acme/none has none.
    PinnedItem* core = pinIssues(linear, QStringLiteral("CORE"), QStringLiteral("Core"), 0);
    PinnedItem* all = pinIssues(linear, std::nullopt, std::nullopt, 1);
    PinnedItem* tools = pinPulls(github, {QStringLiteral("acme/tools")}, 2);
    PinnedItem* nothing = pinPulls(github, {QStringLiteral("acme/none")}, 3);
    SidebarPinnedSection section(persistence);
    ModelContext& main = persistence->mainContext();
    // The items were created in the writer context. Each is looked up by id in the main context,
    // so that the section gets an object of that context.
    const auto count = [&](PinnedItem* item) {
        return section.itemCount(*main.object<PinnedItem>(item->id()));
    };
    EXPECT_EQ(count(core), 2);
    EXPECT_EQ(count(all), 3);
    EXPECT_EQ(count(tools), 1);
    EXPECT_EQ(count(nothing), 0);
    // A disabled account's view is still counted from its cache.
    linear->setEnabled(false);
    writer->save();
    // Without this wait the count could be taken before the disabled flag arrives, and the check
    // would prove nothing.
    untilMainContextMerged();
    EXPECT_EQ(count(core), 2);

    // Counts follow inserts and deletions saved elsewhere, a transcript's saves aside.
    addIssue(linear, QStringLiteral("d"), QStringLiteral("CORE"));
    // Saves from the writer reach the main context through the event loop, so the new count is
    // polled for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(core) == 3; }, 20000));
    writer->remove(writer->fetch<LinearIssue>().front());
    writer->save();
    EXPECT_TRUE(QTest::qWaitFor([&] { return count(core) == 2; }, 20000));
    // Saves a project and a conversation, which no pinned view counts. Four issues less the
    // removed one leave 3 in all, 2 of them in CORE.
    addConversation(addProject(QStringLiteral("p"), 0));
    untilMainContextMerged();
    EXPECT_EQ(count(core), 2);
    EXPECT_EQ(count(all), 3);
}

TEST_F(SidebarPinnedSectionTest, IntegrationsAreTheEnabledAccountsOldestFirst) {
    EXPECT_TRUE(SidebarIntegrationsSection::entries(persistence->mainContext()).empty());
    LinearIntegration* linear = addLinear(QStringLiteral("Acme Works"));
    GithubIntegration* a = addGithub(QStringLiteral("alice"));
    GithubIntegration* b = addGithub(QStringLiteral("bob"));
    // Takes the context as a parameter because the last check needs a fresh one.
    const auto shown = [&](ModelContext& context) {
        QStringList result;
        for (const auto& entry : SidebarIntegrationsSection::entries(context))
            result << entry.image + QLatin1Char(':') + entry.title;
        return result;
    };
    ModelContext& main = persistence->mainContext();
    EXPECT_EQ(shown(main), (QStringList{"linear:Acme Works", "github:alice", "github:bob"}));
    const auto entries = SidebarIntegrationsSection::entries(persistence->mainContext());
    EXPECT_EQ(entries[0].selection, ContentViewType::linear(linear->id()));
    EXPECT_EQ(entries[1].selection, ContentViewType::github(a->id()));
    a->setEnabled(false);
    writer->save();
    // A disabled account loses its entry here, whereas the pinned views of a disabled account stay
    // listed.
    EXPECT_EQ(shown(main), (QStringList{"linear:Acme Works", "github:bob"}));
    // A kind this build does not know has no row.
    refuse("UPDATE integrations SET kind_string = 'jira' WHERE username = 'bob'");
    // The UPDATE went straight to the database file, past the contexts, so a new context is used
    // to read the changed kind.
    EXPECT_EQ(shown(*persistence->makeContext()), QStringList{"linear:Acme Works"});
    Q_UNUSED(b);
}

} // namespace
