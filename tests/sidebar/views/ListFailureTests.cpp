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

} // namespace
