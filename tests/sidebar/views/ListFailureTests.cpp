// A list whose store read fails says so in the list's place, and shows its
// rows again once a read succeeds.

#include "../SidebarFixture.h"

#include "shell/ConfigStore.h"
#include "shell/views/ErrorCaption.h"
#include "shell/views/LiveQueryListModel.h"
#include "sidebar/views/ConversationListView.h"
#include "sidebar/views/LatestConversationsContentView.h"
#include "sidebar/views/ProjectContentView.h"
#include "sidebar/views/SidebarList.h"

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
        // The view, and the list in it whose read fails.
        std::function<std::pair<std::unique_ptr<QWidget>, QListView*>()> make;
    };
    const Case cases[] = {
        {"the sidebar without its projects", "projects",
         [&] {
             auto list = std::make_unique<SidebarList>(persistence, runs, config, window);
             QListView* view = list.get();
             return std::pair<std::unique_ptr<QWidget>, QListView*>(std::move(list), view);
         }},
        {"a project without its conversations", "conversations",
         [&] {
             auto page = std::make_unique<ProjectContentView>(persistence, runs, window, project->id());
             QListView* view = page->findChild<ConversationListView*>();
             return std::pair<std::unique_ptr<QWidget>, QListView*>(std::move(page), view);
         }},
        {"all conversations without theirs", "conversations",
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
        EXPECT_EQ(failure->geometry(), view->viewport()->geometry());
        const QString text = failure->findChild<ErrorCaption*>()->text();
        EXPECT_TRUE(text.contains(QStringLiteral("no such table"))) << text.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("list fetch failed: ")));

        sql("ALTER TABLE " + table + "_damaged RENAME TO " + table);
        model.refetch();
        EXPECT_FALSE(failure->isVisible());
        EXPECT_GT(model.rowCount(), 0);
    }
}

} // namespace
