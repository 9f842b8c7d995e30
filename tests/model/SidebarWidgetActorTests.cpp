/*
 * Runs SidebarWidgetModelActor's add, reorder and remove against a real store file and checks the
 * rows and log lines they leave. Tests set up rows through a context and save them, let the actor
 * work through the shared `persistence`, and then read back through a new context or a separate
 * SQLite connection. That connection also makes states the model API would not, such as an unknown
 * kind or a trigger that refuses inserts. The store path and `persistence` must name the same
 * store throughout.
 */
#include "StoreFixture.h"
#include "TestSupport.h"

#include "model/AgentUsage.h"
#include "model/SidebarWidgetModelActor.h"

#include <QFile>

#include <sqlite3.h>

using TestSupport::await;

namespace {

// Adds to the store fixture helpers that write rows through the model, and others that go to the
// file directly with SQLite.
class SidebarWidgetActorTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_path = storePath();
    }
    // A new empty store, for each case of a table.
    void freshStore() {
        // Assigning the new directory deletes the previous one with its files, so contexts of an
        // earlier case must no longer be in use by then.
        m_caseDir = std::make_unique<QTemporaryDir>();
        m_path = m_caseDir->filePath(QStringLiteral("default.store"));
        persistence = Persistence::setup(m_path);
    }
    // Returns void because ASSERT needs that. A failed ASSERT leaves this helper but not the test
    // that called it.
    void execSql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(m_path).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // Saves at once, so that the actor finds the row in the store. The context owns the returned
    // widget, so the pointer is good only while the context lives.
    SidebarWidget* addWidget(ModelContext& context, qint64 order,
                             SidebarWidgetKind kind = SidebarWidgetKind::appResources) {
        auto* widget = context.insert(std::make_unique<SidebarWidget>(kind, order, true, at(int(order))));
        context.save();
        return widget;
    }
    // The key becomes part of the account's identifier: key "a" is later listed as "codex/a".
    AgentUsageWidgetAccount* addAccount(ModelContext& context, const QString& key, bool enabled) {
        auto* account = context.insert(std::make_unique<AgentUsageWidgetAccount>(
            AgentType::codex, AgentUsageSource::cli, key, enabled, 0, std::nullopt, std::nullopt, at(0)));
        context.save();
        return account;
    }
    // (kind, order) of every stored widget, by order.
    std::vector<std::pair<QString, qint64>> stored() {
        auto context = persistence->makeContext();
        std::vector<std::pair<QString, qint64>> result;
        // Equal orders would fall back to the id, which keeps the result the same from run to run.
        // The values are copied out, as the widgets belong to the local context.
        for (SidebarWidget* widget :
             context->fetch<SidebarWidget>({{}, {}, QStringLiteral("sidebar_order, id")}))
            result.emplace_back(widget->kindString(), widget->sidebarOrder());
        return result;
    }
    // One number read by a connection of its own, as another program sees the file.
    qint64 scalar(const char* sql) {
        sqlite3* db = nullptr;
        // Stays -1 when opening, preparing or stepping fails. No row count can be -1, so a failed
        // read cannot pass for an expected number.
        qint64 value = -1;
        if (sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                value = sqlite3_column_int64(statement, 0);
            // Must come before the close, which SQLite refuses while a statement is open.
            // Finalizing null, as after a failed prepare, does nothing.
            sqlite3_finalize(statement);
        }
        // Also runs when the open failed, since SQLite usually hands out a handle even then.
        sqlite3_close(db);
        return value;
    }

private:
    // Null until freshStore() is first called; the other tests use the fixture's own store.
    std::unique_ptr<QTemporaryDir> m_caseDir;
    // The file behind the current `persistence`; execSql() and scalar() open it by this path.
    QString m_path;
};

} // namespace

// The new order is the highest one plus 1, not the number of widgets: orders 0, 1 and 5 give 6,
// where counting would give 3. An empty store starts at 0.
TEST_F(SidebarWidgetActorTest, AddGoesAfterTheHighestOrder) {
    struct Case {
        std::vector<qint64> orders;
        qint64 expected;
    };
    for (const Case& c : {Case{{}, 0}, Case{{0, 1, 5}, 6}, Case{{3}, 4}}) {
        freshStore();
        auto context = persistence->makeContext();
        for (qint64 order : c.orders)
            addWidget(*context, order);
        SidebarWidgetModelActor actor(persistence);
        await(actor.add(SidebarWidgetKind::appResources));
        const auto widgets = stored();
        // Stops before back() could be called on an empty list.
        ASSERT_EQ(widgets.size(), c.orders.size() + 1);
        EXPECT_EQ(widgets.back(), std::make_pair(QStringLiteral("appResources"), c.expected));
    }
}

TEST_F(SidebarWidgetActorTest, AddOfEachKindIsStoredAndLogged) {
    {
        auto context = persistence->makeContext();
        addAccount(*context, QStringLiteral("a"), true);
        addAccount(*context, QStringLiteral("b"), false);
        addAccount(*context, QStringLiteral("c"), true);
    }
    // The order of this list decides the stored orders, so the expectation below also fixes
    // agentUsage, appResources, outageTracked as its sequence.
    for (SidebarWidgetKind kind : SidebarWidgetKinds::all) {
        TestSupport::LogCapture log;
        SidebarWidgetModelActor actor(persistence);
        await(actor.add(kind));
        const QString text = QStringLiteral("added sidebar widget ") + SidebarWidgetKinds::rawValue(kind);
        bool found = false;
        // Level, category and text must match in one and the same record. Only the end of the text
        // is compared, so a prefix may stand before it.
        for (const Log::Record& record : log.records())
            found = found || (record.level == Log::Level::Debug &&
                              record.category == QLatin1String("Persistence") && record.text.endsWith(text));
        EXPECT_TRUE(found) << text.toStdString();
    }
    EXPECT_EQ(stored(), (std::vector<std::pair<QString, qint64>>{{QStringLiteral("agentUsage"), 0},
                                                                 {QStringLiteral("appResources"), 1},
                                                                 {QStringLiteral("outageTracked"), 2}}));
    // The usage widget links every stored account, enabled or not.
    auto context = persistence->makeContext();
    auto widgets = context->fetch<AgentUsageWidget>();
    ASSERT_EQ(widgets.size(), 1u);
    // Three links, with the disabled "b" among them; the list of enabled identifiers then leaves
    // it out.
    EXPECT_EQ(widgets[0]->accounts().size(), 3u);
    EXPECT_EQ(widgets[0]->enabledAccountIdentifiers(),
              (QStringList{QStringLiteral("codex/a"), QStringLiteral("codex/c")}));
}

TEST_F(SidebarWidgetActorTest, AFailedAddChangesNothingAndIsNotLogged) {
    auto context = persistence->makeContext();
    addWidget(*context, 0);
    // The trigger makes SQLite abort each later insert into this table. It is created after the
    // first widget, which therefore stays as the one row counted at the end.
    execSql("CREATE TRIGGER refuse BEFORE INSERT ON sidebar_widgets BEGIN SELECT RAISE(ABORT, 'full'); END");
    TestSupport::LogCapture log;
    SidebarWidgetModelActor actor(persistence);
    EXPECT_ANY_THROW(await(actor.add(SidebarWidgetKind::agentUsage)));
    EXPECT_FALSE(log.contains(QStringLiteral("added sidebar widget")));
    EXPECT_EQ(scalar("SELECT count(*) FROM sidebar_widgets"), 1);
}

TEST_F(SidebarWidgetActorTest, ReorderLeavesTheUnknownPositionUnused) {
    auto context = persistence->makeContext();
    SidebarWidget* a = addWidget(*context, 0);
    SidebarWidget* gone = addWidget(*context, 1);
    SidebarWidget* b = addWidget(*context, 2);
    SidebarWidget* untouched = addWidget(*context, 7, SidebarWidgetKind::outageTracked);
    // Copied before the removal, as the object must not be used after it.
    const PersistentIdentifier goneID = gone->id();
    context->remove(gone);
    context->save();

    SidebarWidgetModelActor actor(persistence);
    // Each widget gets its position in the list: b gets 0, the removed id uses up 1, and a gets 2.
    // The widget that is not listed keeps 7.
    await(actor.reorder({b->id(), goneID, a->id()}));
    // A new context is needed, because the first one still holds the widgets as they were before
    // the reorder.
    auto reader = persistence->makeContext();
    EXPECT_EQ(reader->object<SidebarWidget>(b->id())->sidebarOrder(), 0);
    EXPECT_EQ(reader->object<SidebarWidget>(a->id())->sidebarOrder(), 2);
    EXPECT_EQ(reader->object<SidebarWidget>(untouched->id())->sidebarOrder(), 7);
}

TEST_F(SidebarWidgetActorTest, RemoveClosesTheGapAndLogsTheKind) {
    struct Case {
        QString kindString;
        QString logged;
    };
    // "calendar" is not a known kind, so its removal is logged with the plain word "widget" in
    // place of the stored string.
    for (const Case& c : {Case{QStringLiteral("appResources"), QStringLiteral("appResources")},
                          Case{QStringLiteral("agentUsage"), QStringLiteral("agentUsage")},
                          Case{QStringLiteral("calendar"), QStringLiteral("widget")}}) {
        freshStore();
        auto context = persistence->makeContext();
        addWidget(*context, 0);
        SidebarWidget* middle = addWidget(*context, 1);
        addWidget(*context, 2, SidebarWidgetKind::outageTracked);
        // Written by SQL because the enum has no value for an unknown kind. `middle` itself is not
        // updated by this, and only its ids are used from here on.
        execSql("UPDATE sidebar_widgets SET kind_string = '" + c.kindString.toStdString() +
                "' WHERE id = " + std::to_string(middle->rowId()));
        TestSupport::LogCapture log;
        SidebarWidgetModelActor actor(persistence);
        await(actor.remove(middle->id()));
        // With the row at 1 gone, the widget at order 2 moves down to 1, and the one at 0 stays.
        EXPECT_EQ(stored(), (std::vector<std::pair<QString, qint64>>{{QStringLiteral("appResources"), 0},
                                                                     {QStringLiteral("outageTracked"), 1}}));
        bool found = false;
        for (const Log::Record& record : log.records())
            found = found ||
                    (record.level == Log::Level::Notice && record.category == QLatin1String("Persistence") &&
                     record.text.endsWith(QStringLiteral("removed sidebar widget ") + c.logged));
        EXPECT_TRUE(found) << c.logged.toStdString();
    }
}

TEST_F(SidebarWidgetActorTest, RemovingAnUnknownWidgetIsLoggedNotThrown) {
    auto context = persistence->makeContext();
    addWidget(*context, 0);
    SidebarWidget* gone = addWidget(*context, 1);
    const PersistentIdentifier goneID = gone->id();
    context->remove(gone);
    context->save();

    TestSupport::LogCapture log;
    SidebarWidgetModelActor actor(persistence);
    EXPECT_NO_THROW(await(actor.remove(goneID)));
    EXPECT_TRUE(
        log.contains(QStringLiteral("removeSidebarWidget called with unknown id ") + goneID.toText()));
    // The call returns normally, so the missing success line is what shows that nothing was
    // reported as removed.
    EXPECT_FALSE(log.contains(QStringLiteral("removed sidebar widget")));
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(SidebarWidgetActorTest, RemovingAUsageWidgetKeepsItsAccounts) {
    {
        auto context = persistence->makeContext();
        addAccount(*context, QStringLiteral("a"), true);
        addAccount(*context, QStringLiteral("b"), false);
    }
    SidebarWidgetModelActor actor(persistence);
    await(actor.add(SidebarWidgetKind::agentUsage));
    // ASSERT, because finding no links after the removal would prove nothing if there had been
    // none before. The disabled account is linked too, hence 2.
    ASSERT_EQ(scalar("SELECT count(*) FROM agent_usage_widget_account_links"), 2);
    auto context = persistence->makeContext();
    const PersistentIdentifier id = context->fetch<AgentUsageWidget>().front()->id();
    await(actor.remove(id));
    EXPECT_EQ(scalar("SELECT count(*) FROM sidebar_widgets"), 0);
    // The links go with the widget, while both account rows stay.
    EXPECT_EQ(scalar("SELECT count(*) FROM agent_usage_widget_account_links"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM agent_usage_widget_accounts"), 2);
}
