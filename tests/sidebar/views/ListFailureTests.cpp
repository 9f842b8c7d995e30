// A list whose store read fails says so in the list's place, in a sentence
// that names the store's file and what to do (SQLite's words go to the log),
// and shows its rows again once a read succeeds. The sidebar keeps its
// section headers and "Add Project…" above the sentence.

#include "../SidebarFixture.h"

#include "shell/ConfigStore.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/LatestConversationsContentView.h"
#include "sidebar/views/ProjectContentView.h"
#include "sidebar/views/SidebarList.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <functional>

namespace {

using ListFailureTest = SidebarFixture;

TEST_F(ListFailureTest, ADamagedTableShowsItsErrorInTheListsPlace) {
    ConfigStore config;
    Project* project = addProject(QStringLiteral("demo"), 0);
    addConversation(project);
    struct Case {
        const char* name;
        const char* table;
        bool keepsHeaders;
        // The view, and the list in it whose read fails.
        std::function<std::pair<std::unique_ptr<QWidget>, QListView*>()> make;
    };
    const Case cases[] = {
        {"the sidebar without its projects", "projects", true,
         [&] {
             auto list = std::make_unique<SidebarList>(persistence, runs, config, window);
             QListView* view = list.get();
             return std::pair<std::unique_ptr<QWidget>, QListView*>(std::move(list), view);
         }},
        {"a project without its conversations", "conversations", false,
         [&] {
             auto page = std::make_unique<ProjectContentView>(persistence, runs, window, project->id());
             QListView* view = page->findChild<ConversationListView*>();
             return std::pair<std::unique_ptr<QWidget>, QListView*>(std::move(page), view);
         }},
        {"all conversations without theirs", "conversations", false,
         [&] {
             auto page = std::make_unique<LatestConversationsContentView>(persistence, runs, window);
             QListView* view = page->findChild<ConversationListView*>();
             return std::pair<std::unique_ptr<QWidget>, QListView*>(std::move(page), view);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [widget, view] = c.make();
        ASSERT_TRUE(view);
        widget->resize(300, 400);
        widget->show();
        auto& model = static_cast<LiveQueryListModel&>(*view->model());
        auto* failure = view->findChild<QWidget*>(QStringLiteral("listFailure"));
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isVisible());
        EXPECT_GT(model.rowCount(), 0);

        // The table is unreadable, as a damaged page makes it.
        const std::string table = c.table;
        auto sql = [&](const std::string& statement) {
            SQLite::Database store(dir.filePath(QStringLiteral("data/default.store")).toStdString(),
                                   SQLite::OPEN_READWRITE);
            store.exec(statement);
        };
        sql("ALTER TABLE " + table + " RENAME TO " + table + "_damaged");
        TestSupport::LogCapture log;
        model.refetch();
        EXPECT_TRUE(failure->isVisible());
        const auto* caption = failure->findChild<ErrorCaption*>();
        const QString text = caption->text();
        const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("data/default.store")));
        // Not damage SQLite found (no notice explains it): where the store is.
        EXPECT_EQ(text,
                  QStringLiteral("Zorvan could not read this from its store at ") + path +
                      QStringLiteral(". Try again; if it keeps failing, quit Zorvan and start it again."));
        EXPECT_TRUE(caption->textInteractionFlags() & Qt::TextSelectableByMouse);
        EXPECT_TRUE(log.contains(QStringLiteral("list fetch failed: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("no such table")));
        if (c.keepsHeaders) {
            for (const char* key : {"integrations.header", "projects.header", "projects.add"})
                EXPECT_GE(model.rowOfKey(QLatin1String(key)), 0) << key;
            EXPECT_EQ(model.rowCount(), 3);
            EXPECT_EQ(model.index(model.rowOfKey(QStringLiteral("projects.add"))).data().toString(),
                      QStringLiteral("Add Project…"));
            // The sentence under the rows, which stay in view.
            const QRect add = view->visualRect(model.index(model.rowOfKey(QStringLiteral("projects.add"))));
            EXPECT_GE(failure->geometry().top(), view->viewport()->geometry().top() + add.bottom());
            EXPECT_EQ(failure->geometry().bottom(), view->viewport()->geometry().bottom());
        } else {
            EXPECT_EQ(failure->geometry(), view->viewport()->geometry());
        }

        sql("ALTER TABLE " + table + "_damaged RENAME TO " + table);
        model.refetch();
        EXPECT_FALSE(failure->isVisible());
        EXPECT_GT(model.rowCount(), 0);
    }
}

// A store SQLite finds damaged under a list: the list says it as the
// store's notice does, and points to the notice's Repair once SQLite's
// check has found the damage; never to a reset, which loses every row
// Repair keeps.
TEST_F(ListFailureTest, AListOfADamagedStorePointsToTheNoticesRepair) {
    ConfigStore config;
    addProject(QStringLiteral("demo"), 0);
    SidebarList list(persistence, runs, config, window);
    list.resize(300, 400);
    list.show();
    auto& model = static_cast<LiveQueryListModel&>(*list.model());
    auto* failure = list.findChild<QWidget*>(QStringLiteral("listFailure"));
    ASSERT_TRUE(failure);
    const QString path = dir.filePath(QStringLiteral("data/default.store"));
    // The projects' pages in the store file, where the disk changes them.
    SQLite::Database raw(path.toStdString(), SQLite::OPEN_READWRITE);
    raw.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    const int root = raw.execAndGet("SELECT rootpage FROM sqlite_master WHERE name = 'projects'").getInt();
    ASSERT_GT(root, 1);
    // Zeroed by another process: a descriptor of the store opened here would drop SQLite's locks.
    QProcess dd;
    dd.start(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + path,
                                    QStringLiteral("bs=4096"), QStringLiteral("seek=%1").arg(root - 1),
                                    QStringLiteral("count=1"), QStringLiteral("conv=notrunc")});
    ASSERT_TRUE(dd.waitForFinished(60000));
    // Another write, so no connection reads the page from what it read before.
    raw.exec("UPDATE store_stamp SET writes = writes + 1");
    TestSupport::LogCapture log;
    model.refetch();
    ASSERT_TRUE(failure->isVisible());
    const auto* caption = failure->findChild<ErrorCaption*>();
    EXPECT_EQ(caption->text(),
              QStringLiteral("Zorvan could not read this from its store; the notice at the top of "
                             "the window says why and what to do."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return persistence->isDamaged(); }, 60000));
    model.refetch();
    EXPECT_TRUE(failure->isVisible());
    EXPECT_TRUE(
        caption->text().contains(QStringLiteral("which is damaged. Repair, in the notice at the top of the "
                                                "window")))
        << caption->text().toStdString();
    EXPECT_FALSE(caption->text().contains(QStringLiteral("Reset")));
}

} // namespace
