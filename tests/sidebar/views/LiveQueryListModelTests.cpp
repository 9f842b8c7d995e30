/*
 * Drives a LiveQueryListModel with fetch functions the tests write themselves, so they can count
 * fetches, swap the rows or make a fetch throw. One test lets saves from the writer trigger the
 * fetches through the event loop; the others change a captured variable and call refetch directly,
 * with no event loop in between.
 */
#include "../SidebarFixture.h"

#include "shell/views/LiveQueryListModel.h"

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>

namespace {

using LiveQueryListModelTest = SidebarFixture;
using Row = LiveQueryListModel::Row;

// Without a title the key doubles as the display text, so row("b") and row("b", "renamed") are the
// same row by key but differ in their data.
Row row(const QString& key, const QString& title = {}) {
    return {
        key, Qt::ItemIsEnabled | Qt::ItemIsSelectable, {{Qt::DisplayRole, title.isEmpty() ? key : title}}};
}

QStringList keys(const LiveQueryListModel& model) {
    QStringList result;
    for (const Row& r : model.rows())
        result << r.key;
    return result;
}

TEST_F(LiveQueryListModelTest, ABurstOfSavesIsFetchedOncePerPassAndTheLastIsSeen) {
    int fetches = 0;
    LiveQueryListModel model(&persistence->mainContext(), [&](ModelContext& context) {
        ++fetches;
        QList<Row> rows;
        for (Project* project : Project::inSidebarOrder(context))
            rows.append(row(project->name()));
        return rows;
    });
    // The constructor has already fetched once from the empty store, so the whole burst below may
    // add exactly one.
    EXPECT_EQ(fetches, 1);
    addProject(QStringLiteral("one"), 2);
    addProject(QStringLiteral("two"), 1);
    addProject(QStringLiteral("three"), 0);
    // The writer's saves reach the main context queued: one pass takes them all.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 3; }, 20000));
    EXPECT_EQ(fetches, 2);
    EXPECT_EQ(keys(model), (QStringList{"three", "two", "one"}));
    // A later save is fetched once more: nothing of the burst was left waiting.
    addProject(QStringLiteral("four"), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 4; }, 20000));
    EXPECT_EQ(fetches, 3);
}

TEST_F(LiveQueryListModelTest, RowsAreFollowedByKeyAcrossFetches) {
    QList<Row> next{row("a"), row("b"), row("c"), row("d")};
    LiveQueryListModel model(&persistence->mainContext(), [&](ModelContext&) { return next; });
    QItemSelectionModel selection(&model);
    selection.select(model.index(1), QItemSelectionModel::ClearAndSelect); // "b"
    QPersistentModelIndex c(model.index(2));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    struct Case {
        QList<Row> rows;
        const char* name;
    } cases[] = {
        {{row("c"), row("a"), row("b"), row("d")}, "moved"},
        {{row("e"), row("c"), row("b", "renamed"), row("d")}, "inserted, removed, changed"},
        {{row("b", "renamed"), row("c")}, "shrunk"},
    };
    // Both trackers must follow their key: "b" goes from row 1 to 2, 2 and 0, "c" from row 2 to 0,
    // 1 and 1. The last step repeats the title "renamed", so it adds no second dataChanged.
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        next = step.rows;
        model.refetch();
        EXPECT_EQ(model.rows(), step.rows);
        ASSERT_EQ(selection.selectedIndexes().size(), 1);
        EXPECT_EQ(model.rows().value(selection.selectedIndexes().constFirst().row()).key,
                  QStringLiteral("b"));
        EXPECT_EQ(c.data().toString(), QStringLiteral("c"));
    }
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(changed.size(), 1); // only "b" changed its data
}

TEST_F(LiveQueryListModelTest, AFailedFetchKeepsTheRowsAndIsLogged) {
    bool fail = false;
    LiveQueryListModel model(&persistence->mainContext(), [&](ModelContext&) -> QList<Row> {
        if (fail)
            throw std::runtime_error("database is locked");
        return {row("a")};
    });
    // Set only after construction, so the model already holds "a" when the fetch throws.
    fail = true;
    TestSupport::LogCapture log;
    model.refetch();
    EXPECT_EQ(keys(model), QStringList{"a"});
    EXPECT_TRUE(log.contains(QStringLiteral("database is locked")));
}

} // namespace
