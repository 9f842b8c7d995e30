/*
 * Runs the project page and the page of all conversations against a temporary store and checks
 * their rows, renaming, archiving, context menu, paging and day headers. The tests write
 * conversations through the fixture's writer context, build a page on the same persistence and
 * read the page's row model or the window's detail. Store changes and run states reach a page with
 * a delay, so the tests poll for them with a generous time limit. Pages that depend on the day are
 * given a fixed clock.
 */
#include "../SidebarFixture.h"

#include "model/ConversationItem.h"
#include "model/ConversationModelActor.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/ConversationRowDelegate.h"
#include "sidebar/views/LatestConversationsContentView.h"
#include "sidebar/views/ProjectContentView.h"
#include "support/DisplayBudget.h"

#include "RowPaint.h"

#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>

namespace {

using Kind = ConversationListView::Kind;

// Adds conversations with chosen times to the sidebar fixture, and reads back what a page lists
// and what the store holds.
class ConversationListPagesTest : public SidebarFixture {
protected:
    // A conversation created and last prompted at the given local times.
    Conversation* conversationAt(Project* project, const QDateTime& createdAt,
                                 const std::optional<QDateTime>& promptedAt = std::nullopt,
                                 const std::optional<QString>& title = std::nullopt, bool archived = false) {
        auto* conversation =
            writer->insert(std::make_unique<Conversation>(project, agent(), createdAt, createdAt));
        if (title)
            conversation->rename(*title);
        if (archived)
            conversation->archive();
        // The row must be in the store before the UPDATE below can find it by its id.
        writer->save();
        // The prompt time is written straight into the table, past the writer context, so a test
        // can set it without inserting a message.
        if (promptedAt) {
            SQLite::Database store(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                                   SQLite::OPEN_READWRITE);
            // The app's own writes at its start (calls an earlier run left
            // open are closed) may hold the store a moment.
            store.setBusyTimeout(10000);
            // The column holds milliseconds since the epoch.
            store.exec("UPDATE conversations SET last_prompt_at = " +
                       std::to_string(promptedAt->toMSecsSinceEpoch()) +
                       " WHERE id = " + std::to_string(conversation->id().id));
        }
        return conversation;
    }
    // Flattens the rows to one string each, so that a test can compare order and kind at once: a
    // day header reads "# Today", the loading row "…", and a conversation its bare title.
    static QStringList titles(const LiveQueryListModel& model) {
        QStringList result;
        for (const LiveQueryListModel::Row& row : model.rows()) {
            const Kind kind = Kind(row.values.value(ConversationListView::KindRole).toInt());
            const QString text = row.values.value(Qt::DisplayRole).toString();
            result << (kind == Kind::dayHeader ? QStringLiteral("# ") + text
                       : kind == Kind::loading ? QStringLiteral("…")
                                               : text);
        }
        return result;
    }
    std::optional<QString> storedTitle(const PersistentIdentifier& id) {
        // A context of its own, so the title comes from the store and not from an object that the
        // writer or the page holds. The id must name a stored conversation.
        auto reader = persistence->makeContext();
        return reader->object<Conversation>(id)->title();
    }
};

TEST_F(ConversationListPagesTest, AProjectListsItsOpenConversationsNewestFirst) {
    Project* mine = addProject(QStringLiteral("mine"), 0);
    Project* other = addProject(QStringLiteral("other"), 1);
    // Mid-morning, so the hours added below never cross into another day.
    const QDateTime t0(QDate::currentDate().addDays(-2), QTime(10, 0));
    conversationAt(mine, t0, std::nullopt, QStringLiteral("old"));
    Conversation* fresh = conversationAt(mine, t0.addSecs(3600), std::nullopt, QStringLiteral("fresh"));
    conversationAt(mine, t0.addSecs(7200), std::nullopt, QStringLiteral("archived"), true);
    conversationAt(other, t0.addSecs(9000), std::nullopt, QStringLiteral("elsewhere"));
    // Set before the page is built, because the page has to pick up its first selection from the
    // window.
    window.setContent(ContentViewType::project(mine->id()));
    window.switchToExistingConversation(fresh->id());

    // By this clock "fresh" is 47 hours old, and its subtitle must still read "2 days ago".
    ProjectContentView page(persistence, runs, window, mine->id(), [t0] { return t0.addDays(2); });
    LiveQueryListModel& rows = page.list().rows();
    // The archived conversation and the other project's are both newer than these two, so they
    // would come first if they were let in.
    EXPECT_EQ(titles(rows), (QStringList{"fresh", "old"}));
    // A row's identifier ends in its title, which lets the tests find rows by name.
    EXPECT_EQ(rows.rowOfIdentifier(QStringLiteral("content.conversation.old")), 1);
    EXPECT_EQ(rows.index(0).data(ConversationListView::SubtitleRole).toString(),
              QStringLiteral("2 days ago"));
    // The list shows the window's detail.
    ASSERT_EQ(page.list().selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(page.list().selectionModel()->selectedIndexes().constFirst().row(), 0);

    // The button changes only the detail.
    page.findChild<QToolButton*>(QStringLiteral("content.newConversation"))->click();
    EXPECT_EQ(window.detail(), DetailViewType::newConversation(mine->id()));
    EXPECT_EQ(window.content(), ContentViewType::project(mine->id()));
    // With no conversation in the detail there is nothing for the list to select.
    EXPECT_TRUE(page.list().selectionModel()->selectedIndexes().isEmpty());
}

// No surrogate of a pair stands alone (it would show as a replacement mark).
bool wholeCharacters(const QString& text) {
    // Each half is checked against its neighbour, and a high half at the very end or a low half at
    // the very start fails as well. An empty text passes.
    for (qsizetype i = 0; i < text.size(); ++i)
        if ((text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate())) ||
            (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate())))
            return false;
    return true;
}

// A conversation started by a pasted megabyte of emoji sequences is listed
// under its title line (the first line, cut to a title's length), and the
// row's two lines part no sequence, at any width.
TEST_F(ConversationListPagesTest, AMegabyteFirstPromptIsListedUnderItsTitleLine) {
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime now = QDateTime::currentDateTime();
    Conversation* conversation = conversationAt(project, now);
    // The division gives whole sequences only, so the first line ends on a sequence boundary just
    // short of or at the megabyte. The message is dated a second after the conversation.
    writer->insert(std::make_unique<UserMessage>(
        conversation, "{}", family.repeated(1024 * 1024 / family.size()) + QStringLiteral("\nsecond line"),
        now.toUTC().addSecs(1)));
    writer->save();
    const QString expected =
        persistence->makeContext()->object<Conversation>(conversation->id())->displayTitle();
    // Guards the checks below: a fallback title without the sequence would make the remainders
    // meaningless.
    ASSERT_TRUE(expected.startsWith(family));

    ProjectContentView page(persistence, runs, window, project->id());
    LiveQueryListModel& rows = page.list().rows();
    ASSERT_EQ(rows.rowCount(), 1);
    const QString title = rows.index(0).data(Qt::DisplayRole).toString();
    EXPECT_EQ(title, expected);
    EXPECT_LE(DisplayBudget::displayWeight(title), DisplayBudget::limit);
    // A title cut inside a sequence, or one with an ellipsis added, would leave a remainder here.
    EXPECT_EQ(title.size() % family.size(), 0);
    EXPECT_EQ(rows.rowOfIdentifier(QStringLiteral("content.conversation.") + title), 0);

    // Different widths put the line break and the cut at different places in the title, so that a
    // lucky fit at one width proves nothing.
    for (const int width : {40, 97, 180, 333}) {
        SCOPED_TRACE(width);
        const QStringList lines = ConversationRowDelegate::titleLines(title, page.font(), width);
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(title.startsWith(lines[0]));
        EXPECT_EQ(lines[0].size() % family.size(), 0) << "the first line parts a sequence";
        EXPECT_TRUE(wholeCharacters(lines[1]));
        QString second = lines[1];
        // The ellipsis of a shortened second line is not part of the title and would upset the
        // count of whole sequences.
        if (second.endsWith(QChar(0x2026)))
            second.chop(1);
        EXPECT_EQ(second.size() % family.size(), 0) << "the second line parts a sequence";
    }
    page.resize(300, 400);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // Grabbing makes the delegate paint the long title once, which the checks on titleLines()
    // alone do not do.
    EXPECT_FALSE(page.grab().isNull());
}

// A title of stacked marks is drawn within its row.
TEST_F(ConversationListPagesTest, RowsPaintWithinTheirRows) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    conversationAt(project, QDateTime::currentDateTime(), std::nullopt, RowPaint::stackedMarks());
    ProjectContentView page(persistence, runs, window, project->id());
    page.resize(300, 400);
    LiveQueryListModel& rows = page.list().rows();
    ASSERT_GE(rows.rowCount(), 1);
    // The width given is the one the page was resized to.
    for (int i = 0; i < rows.rowCount(); ++i)
        EXPECT_EQ(RowPaint::pixelsOutside(page.list(), rows.index(i), 300), 0) << i;
}

TEST_F(ConversationListPagesTest, TheWorkingMarkerFollowsTheRunStore) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    Conversation* conversation =
        conversationAt(project, QDateTime::currentDateTime(), std::nullopt, QStringLiteral("one"));
    LatestConversationsContentView page(persistence, runs, window);
    LiveQueryListModel& rows = page.list().rows();
    // Looked up once and used throughout: with a single conversation, no other row can change
    // places with it when the run starts or ends.
    const int row = rows.rowOfIdentifier(QStringLiteral("content.latestConversation.one"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(rows.index(row).data(ConversationListView::SubtitleRole).toString(), QStringLiteral("demo"));
    EXPECT_FALSE(rows.index(row).data(ConversationListView::SendingRole).toBool());
    startRun(conversation);
    // The row learns of the run through the event loop, so the flag is polled rather than read at
    // once.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows.index(row).data(ConversationListView::SendingRole).toBool(); }, 20000));
    // The cancellation is awaited first; the row's marker may follow later and is polled for
    // separately.
    TestSupport::await(runs.cancelRunner(conversation->id()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !rows.index(row).data(ConversationListView::SendingRole).toBool(); }, 20000));
}

// The spy counts renames that were handed on, not fields that were opened: two after the two
// commits by Return, and still two after Escape.
TEST_F(ConversationListPagesTest, RenameInPlace) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    Conversation* titled = conversationAt(project, QDateTime::currentDateTime().addSecs(-60), std::nullopt,
                                          QStringLiteral("Titled"));
    Conversation* untitled = conversationAt(project, QDateTime::currentDateTime().addSecs(-30));
    ProjectContentView page(persistence, runs, window, project->id());
    page.resize(400, 500);
    page.show();
    ConversationListView& list = page.list();
    QSignalSpy renames(&list, &ConversationListView::renameStarted);
    // Looked up afresh on each call, so it gives null once the field is gone and finds the new one
    // after the next startRename().
    const auto field = [&] {
        return list.findChild<QLineEdit*>(QStringLiteral("content.conversation.rename"));
    };

    // The field starts with the shown title, the fallback included; an unchanged commit stores it.
    const QString fallback = persistence->mainContext().object<Conversation>(untitled->id())->displayTitle();
    list.startRename(untitled->id());
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), fallback);
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("Title"));
    QTest::keyClick(field(), Qt::Key_Return);
    // The commit reaches the store after the key press returns, so the stored title is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedTitle(untitled->id()) == fallback; }, 20000));
    EXPECT_EQ(renames.size(), 1);

    // Return, then the focus loss: one commit.
    list.startRename(titled->id());
    ASSERT_NE(field(), nullptr);
    field()->setText(QStringLiteral("Renamed"));
    QTest::keyClick(field(), Qt::Key_Return);
    // Taking the focus away gives the field a second occasion to commit, which must not count as
    // another rename.
    list.setFocus();
    // Once the field is gone, nothing more can commit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field() == nullptr; }, 20000));
    EXPECT_EQ(renames.size(), 2);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return storedTitle(titled->id()) == QStringLiteral("Renamed"); }, 20000));

    // Escape stores nothing, also after the focus loss.
    list.startRename(titled->id());
    ASSERT_NE(field(), nullptr);
    field()->setText(QStringLiteral("Never"));
    QTest::keyClick(field(), Qt::Key_Escape);
    list.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field() == nullptr; }, 20000));
    // The count is read only after the field is gone, so a late commit from the focus loss would
    // show here.
    EXPECT_EQ(renames.size(), 2);
    EXPECT_EQ(storedTitle(titled->id()), QStringLiteral("Renamed"));

    // Blanks and line breaks only: the title goes, the fallback shows.
    list.startRename(titled->id());
    ASSERT_NE(field(), nullptr);
    field()->setText(QStringLiteral(" \t "));
    QTest::keyClick(field(), Qt::Key_Return);
    // A blank title is stored as no title at all, not as an empty string.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storedTitle(titled->id()).has_value(); }, 20000));
    EXPECT_EQ(renames.last().at(1).toString(), QStringLiteral(" \t ")); // handed on untrimmed
}

TEST_F(ConversationListPagesTest, ArchivingTheShownRowMovesToItsNeighbour) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime now = QDateTime::currentDateTime();
    // All three are created at the same moment, so only the prompt times order them: a, then b,
    // then c, on different days and thus under different day headers.
    Conversation* a = conversationAt(project, now.addDays(-3), now.addSecs(-60), QStringLiteral("a"));
    Conversation* b = conversationAt(project, now.addDays(-3), now.addDays(-2), QStringLiteral("b"));
    Conversation* c = conversationAt(project, now.addDays(-3), now.addDays(-3), QStringLiteral("c"));
    LatestConversationsContentView page(persistence, runs, window, [now] { return now; });
    page.resize(400, 600);
    page.show();
    ConversationListView& list = page.list();
    // The row below is preferred, so a gives b; c has none below and falls back to b above it.
    EXPECT_EQ(list.neighbour(a->id()), b->id());
    EXPECT_EQ(list.neighbour(c->id()), b->id());

    const auto archiveFromMenu = [&](const PersistentIdentifier& id) {
        const QModelIndex index = list.rows().index(
            list.rows().rowOf(ConversationListView::ConversationRole, QVariant::fromValue(id)));
        QAction* archive = nullptr;
        // The list hands its menu to this hook when the context event arrives, and the action is
        // triggered from inside the hook, while the menu surely exists.
        list.inspectMenu = [&](QMenu& menu) {
            for (QAction* action : menu.actions())
                if (action->objectName() == QStringLiteral("conversation.menu.archive"))
                    archive = action;
            // Leaves only this lambda when it fails, so a missing action is not triggered but the
            // test carries on to its waits.
            ASSERT_NE(archive, nullptr);
            archive->trigger();
        };
        // The row's rectangle is in viewport coordinates, which is why the event is sent to the
        // viewport and not to the list.
        QContextMenuEvent event(QContextMenuEvent::Mouse, list.visualRect(index).center());
        QCoreApplication::sendEvent(list.viewport(), &event);
    };
    // Across the day header, to the row below.
    window.setContent(ContentViewType::latestConversations());
    window.switchToExistingConversation(a->id());
    archiveFromMenu(a->id());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.detail() == DetailViewType::conversation(b->id()); }, 20000));
    // The row must be gone before the next archiving, or the neighbour would be worked out from
    // the old list.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list.rows().rowOfIdentifier(QStringLiteral("content.latestConversation.a")) < 0; },
        20000));
    // From the last row, to the row above.
    window.switchToExistingConversation(c->id());
    archiveFromMenu(c->id());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.detail() == DetailViewType::conversation(b->id()); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list.rows().rowOfIdentifier(QStringLiteral("content.latestConversation.c")) < 0; },
        20000));
    // From the only row, to the project's new-conversation page.
    archiveFromMenu(b->id());
    // The step before left b as the shown conversation, and it has no neighbour any more.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.detail() == DetailViewType::newConversation(project->id()); }, 20000));
}

TEST_F(ConversationListPagesTest, AContextClickOpensTheMenuWithoutNavigating) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime now = QDateTime::currentDateTime();
    // Makes one kind of page and passes its list out through the pointer. The returned widget owns
    // that list, so the pointer holds only as long as the widget does.
    struct Case {
        const char* list;
        std::function<std::unique_ptr<QWidget>(ConversationListView**)> make;
    } cases[] = {
        {"project",
         [&](ConversationListView** list) {
             // The list's address is taken before the page is moved; moving the unique_ptr leaves
             // the widget itself where it is.
             auto page = std::make_unique<ProjectContentView>(persistence, runs, window, project->id());
             *list = &page->list();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
        {"all conversations",
         [&](ConversationListView** list) {
             auto page = std::make_unique<LatestConversationsContentView>(persistence, runs, window);
             *list = &page->list();
             return std::unique_ptr<QWidget>(std::move(page));
         }},
    };
    // Counts on across the cases to keep titles unique: the first case adds "shown 0" and "other
    // 0", the second "shown 2" and "other 2", which are two seconds older.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Conversation* shown = conversationAt(project, now.addSecs(-made), now.addSecs(-made),
                                             QStringLiteral("shown %1").arg(made));
        Conversation* other = conversationAt(project, now.addSecs(-made - 1), now.addSecs(-made - 1),
                                             QStringLiteral("other %1").arg(made));
        made += 2;
        // Compared as a std::string, since == on two char pointers would compare addresses.
        window.setContent(c.list == std::string("project") ? ContentViewType::project(project->id())
                                                           : ContentViewType::latestConversations());
        window.switchToExistingConversation(shown->id());
        ConversationListView* list = nullptr;
        std::unique_ptr<QWidget> page = c.make(&list);
        page->resize(400, 500);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        // Taken before the click, so that a navigation shows up even if it ended on the same
        // detail.
        const auto content = window.content();
        const qsizetype back = window.history().back().size();

        // Only compared with null after the click and not followed, since the menu need not
        // outlive the hook.
        QMenu* opened = nullptr;
        list->inspectMenu = [&](QMenu& menu) { opened = &menu; };
        const int row =
            list->rows().rowOf(ConversationListView::ConversationRole, QVariant::fromValue(other->id()));
        ASSERT_GE(row, 0);
        // As the window system delivers it: the press, then the menu's event.
        const QPoint at =
            list->viewport()->mapTo(page.get(), list->visualRect(list->rows().index(row)).center());
        // Sent to the window and not to the viewport, so Qt routes the press and derives the
        // context event itself; the point is therefore in the page's coordinates.
        QTest::mouseClick(page->windowHandle(), Qt::RightButton, {}, at);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(window.detail(), DetailViewType::conversation(shown->id()));
        EXPECT_EQ(window.content(), content);
        EXPECT_EQ(window.history().back().size(), back);

        // Archiving the clicked row leaves the shown conversation shown.
        list->inspectMenu = [&](QMenu& menu) {
            for (QAction* action : menu.actions())
                if (action->objectName() == QStringLiteral("conversation.menu.archive"))
                    action->trigger();
        };
        // The first click changed nothing in the list, so the same point still lies on the other
        // conversation's row.
        QTest::mouseClick(page->windowHandle(), Qt::RightButton, {}, at);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return list->rows().rowOf(ConversationListView::ConversationRole,
                                          QVariant::fromValue(other->id())) < 0;
            },
            20000));
        EXPECT_EQ(window.detail(), DetailViewType::conversation(shown->id()));
    }
}

TEST_F(ConversationListPagesTest, AllConversationsComeInPagesOfFifty) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    const QDateTime now = QDateTime::currentDateTime();
    // A page that is not filled ends the list: 49 conversations stay under the limit of 50.
    // Exactly 50 fill it, so a loading row remains until the limit of 100 turns up no more. 120
    // fill 50 and 100 and end within 150.
    struct Case {
        int conversations;
        QList<int> limits; // as the end is reached, until no loading row is left
    } cases[] = {{49, {50}}, {50, {50, 100}}, {120, {50, 100, 150}}};
    // The store is shared by the cases, so each adds only what it lacks: 49, then 1, then 70.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conversations);
        for (; made < c.conversations; ++made)
            conversationAt(project, now.addSecs(-made), now.addSecs(-made), QStringLiteral("c%1").arg(made));
        // A new page for each case, so that the limit starts again at 50.
        LatestConversationsContentView page(persistence, runs, window, [now] { return now; });
        page.resize(400, 400);
        page.show();
        for (int i = 0; i < c.limits.size(); ++i) {
            EXPECT_EQ(page.limit(), c.limits[i]);
            const bool last = i + 1 == c.limits.size();
            EXPECT_EQ(page.showsLoadingRow(), !last);
            if (last)
                break;
            // Reaching the end is what raises the limit, by one step for each time.
            page.list().scrollToBottom();
            ASSERT_TRUE(QTest::qWaitFor([&] { return page.limit() == c.limits[i + 1]; }, 20000));
        }
        int shown = 0;
        // Headers are rows too, so the conversations are counted by kind; each comparison adds 0
        // or 1.
        for (const LiveQueryListModel::Row& row : page.list().rows().rows())
            shown += Kind(row.values.value(ConversationListView::KindRole).toInt()) == Kind::conversation;
        EXPECT_EQ(shown, c.conversations);
        // Header and loading rows can never be selected.
        for (const LiveQueryListModel::Row& row : page.list().rows().rows()) {
            if (Kind(row.values.value(ConversationListView::KindRole).toInt()) != Kind::conversation) {
                EXPECT_FALSE(row.flags & Qt::ItemIsSelectable);
            }
        }
    }
}

TEST_F(ConversationListPagesTest, DayHeadersOfAllConversations) {
    Project* project = addProject(QStringLiteral("demo"), 0);
    // A fixed clock keeps the header texts fixed: three days before is a Tuesday and gets its
    // weekday, ten days before is December 10 and gets its date.
    const QDateTime now(QDate(2024, 12, 20), QTime(15, 30)); // a Friday
    const QDateTime created = now.addDays(-30);
    conversationAt(project, created, std::nullopt, QStringLiteral("never"));
    conversationAt(project, created, now.addDays(-10), QStringLiteral("ten"));
    conversationAt(project, created, now.addDays(-3), QStringLiteral("three"));
    conversationAt(project, created, now.addDays(-1), QStringLiteral("yesterday"));
    conversationAt(project, created, now.addSecs(-3600), QStringLiteral("today"));
    // Prompted a minute before the clock, it would head the list if archived conversations were
    // let in.
    conversationAt(project, created, now.addSecs(-60), QStringLiteral("archived"), true);
    const QLocale saved;
    // The header texts depend on the locale. The old default is back before the rows are read, so
    // the page must take the locale while it is being built.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    LatestConversationsContentView page(persistence, runs, window, [now] { return now; });
    QLocale::setDefault(saved);
    const QStringList shown = titles(page.list().rows());
    // Five conversations, each on a day of its own, give five headers and five titles.
    ASSERT_EQ(shown.size(), 10) << shown.join(u'|').toStdString();
    // The ninth entry is compared with itself, which leaves its wording open; the next check asks
    // only that it is a header.
    EXPECT_EQ(shown.mid(0, 9), (QStringList{"# Today", "today", "# Yesterday", "yesterday", "# Tuesday",
                                            "three", "# Dec 10, 2024", "ten", shown.value(8)}));
    EXPECT_TRUE(shown.value(8).startsWith(QStringLiteral("# ")));
    EXPECT_EQ(shown.value(9), QStringLiteral("never"));

    // Arrow keys pass over the headers: the window's detail is only ever a conversation.
    page.resize(400, 600);
    page.show();
    ConversationListView& list = page.list();
    const int today = list.rows().rowOfIdentifier(QStringLiteral("content.latestConversation.today"));
    list.setFocus();
    list.setCurrentIndex(list.rows().index(today));
    // Making the row current must have set the detail already, before any key is pressed.
    ASSERT_TRUE(window.detail().has_value());
    // Up meets only the "Today" header above the first conversation, each Down has a header to
    // cross, and End goes to the last row.
    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Down, Qt::Key_End}) {
        QTest::keyClick(&list, key);
        // Asserted first, because the detail is dereferenced on the next line.
        ASSERT_TRUE(window.detail().has_value());
        EXPECT_TRUE(window.detail()->is(DetailViewType::Kind::conversation));
    }
}

} // namespace
