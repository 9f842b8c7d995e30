/*
 * Checks which issues a pinned Linear view lists, in what order, and that its count agrees. The
 * fixture stores two accounts and five issues whose dates and priorities give a different order
 * for each way of sorting; a test pins a view on the first account and compares the ids it lists.
 * Views, issues and accounts are read through one shared context, which has to outlive the
 * pointers it hands out. Where the model cannot produce a state or show a result, the tests use
 * SQL on the store.
 */
#include "IntegrationStore.h"

#include <QFile>

#include <sqlite3.h>

namespace {

// The id also serves as the title and the end of the URL. The times are seconds after a common
// base, so 10 and 20 mean ten seconds apart and only their order matters.
LinearIssuePayload issueOf(const QString& id, const QString& teamKey, qint64 priority, int created,
                           int updated) {
    LinearIssuePayload payload;
    payload.id = id;
    payload.title = id;
    payload.teamKey = teamKey;
    payload.priority = priority;
    payload.url = QStringLiteral("https://linear.app/x/issue/") + id;
    payload.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + created, Qt::UTC);
    payload.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + updated, Qt::UTC);
    return payload;
}

class LinearPinnedView : public IntegrationStore {
protected:
    // The base class goes first, because the next line already uses its persistence.
    void SetUp() override {
        IntegrationStore::SetUp();
        context = persistence->makeContext();
        acme = context->insert(
            std::make_unique<LinearIntegration>(QStringLiteral("acme"), QStringLiteral("Acme"),
                                                QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
        // The same person and address in another workspace, so only the account itself can keep
        // the two sets of issues apart.
        auto* other = context->insert(
            std::make_unique<LinearIntegration>(QStringLiteral("other"), QStringLiteral("Other"),
                                                QStringLiteral("Ada"), QStringLiteral("ada@acme.io")));
        // Priorities 2, 0, 1 in team ENG, created in the order c, a, b, updated b, c, a.
        const LinearIssuePayload rows[] = {
            issueOf(QStringLiteral("a"), QStringLiteral("ENG"), 2, 10, 100),
            issueOf(QStringLiteral("b"), QStringLiteral("ENG"), 0, 20, 300),
            issueOf(QStringLiteral("c"), QStringLiteral("ENG"), 1, 5, 200),
            issueOf(QStringLiteral("d"), QStringLiteral("eng"), 3, 1, 400),
        };
        // Issue d differs from the others in the case of its team key. Issue x, added below for
        // the other account, is the newest of all and would head the list if the account were
        // ignored.
        for (const LinearIssuePayload& row : rows)
            context->insert(std::make_unique<LinearIssue>(row))->setIntegration(acme);
        context
            ->insert(
                std::make_unique<LinearIssue>(issueOf(QStringLiteral("x"), QStringLiteral("ENG"), 1, 1, 500)))
            ->setIntegration(other);
        context->save();
    }

    LinearIssuesPinnedItem* pin(std::optional<QString> teamKey, std::optional<QString> teamName,
                                LinearIssuesSortOrder order) {
        auto* item = context->insert(
            std::make_unique<LinearIssuesPinnedItem>(acme, teamKey, teamName, order, 0, std::nullopt));
        // Saved at once because one test takes the row id and changes that row from a second
        // connection.
        context->save();
        return item;
    }
    // The issue ids the item lists, checking that its count agrees.
    QStringList listed(const PinnedItem& item) {
        QStringList ids;
        // The view returns identifiers, which are looked up in the same context. One that leads to
        // no issue becomes "?", so it shows up in the comparison and is not skipped.
        for (const PersistentIdentifier& id : item.listItems(*context)) {
            auto* issue = context->object<LinearIssue>(id);
            ids << (issue ? issue->issueID() : QStringLiteral("?"));
        }
        EXPECT_EQ(item.itemCount(*context), ids.size()) << ids.join(QLatin1Char(',')).toStdString();
        return ids;
    }
    // Opens its own connection to the store file, so a context that has already loaded the row is
    // not told of the change.
    void execute(const QString& statement) const {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(storePath()).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::unique_ptr<ModelContext> context;
    // Belongs to the context made in SetUp and must not be used once that context has been
    // replaced.
    LinearIntegration* acme = nullptr;
};

} // namespace

TEST_F(LinearPinnedView, TitlesAndSymbol) {
    // The title takes the team's name, then its key when there is no name, and speaks of "My
    // Issues" when there is neither.
    EXPECT_EQ(pin(std::nullopt, std::nullopt, LinearIssuesSortOrder::lastUpdated)->displayTitle(),
              QStringLiteral("My Issues"));
    EXPECT_EQ(pin(QStringLiteral("ENG"), QStringLiteral("Engineering"), LinearIssuesSortOrder::lastUpdated)
                  ->displayTitle(),
              QStringLiteral("Engineering Issues"));
    auto* keyOnly = pin(QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::lastUpdated);
    EXPECT_EQ(keyOnly->displayTitle(), QStringLiteral("ENG Issues"));
    EXPECT_EQ(keyOnly->systemImage(), QStringLiteral("smallcircle.filled.circle"));
}

TEST_F(LinearPinnedView, ListsTheWorkspacesIssuesOfTheTeamInItsOrder) {
    // By update time d (400), b (300), c (200), a (100), newest first and across teams. The team
    // key is compared with its case, so "ENG" leaves out d and "eng" lists only d.
    EXPECT_EQ(listed(*pin(std::nullopt, std::nullopt, LinearIssuesSortOrder::lastUpdated)),
              (QStringList{"d", "b", "c", "a"}));
    EXPECT_EQ(listed(*pin(QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::lastUpdated)),
              (QStringList{"b", "c", "a"}));
    EXPECT_EQ(listed(*pin(QStringLiteral("eng"), std::nullopt, LinearIssuesSortOrder::lastUpdated)),
              QStringList{"d"});
    EXPECT_EQ(listed(*pin(QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::created)),
              (QStringList{"b", "a", "c"}));
    // The priorities are c 1, a 2 and b 0: lower numbers come first, but 0 goes last.
    EXPECT_EQ(listed(*pin(QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::priority)),
              (QStringList{"c", "a", "b"}));
    EXPECT_EQ(listed(*pin(QStringLiteral("OPS"), std::nullopt, LinearIssuesSortOrder::priority)),
              QStringList{});

    // A stored order of another name reads as last updated.
    const qint64 row = pin(QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::priority)->rowId();
    // A view can only be made with a value of the enum, so the unknown name has to be written by
    // SQL.
    execute(QStringLiteral("UPDATE pinned_items SET sort_order_string = 'Priority' WHERE id = %1").arg(row));
    // A new context is needed, since the first one still holds the view with the order it was made
    // with.
    auto fresh = persistence->makeContext();
    auto* reread = fresh->object<LinearIssuesPinnedItem>(
        PersistentIdentifier{QStringLiteral("LinearIssuesPinnedItem"), row});
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->sortOrder(), LinearIssuesSortOrder::lastUpdated);
    // listed() reads through this member, so it has to be the context the view came from. Moving
    // the pointer leaves that context and the view in place, while the old context and its objects
    // go.
    context = std::move(fresh);
    EXPECT_EQ(listed(*reread), (QStringList{"b", "c", "a"}));
}

TEST_F(LinearPinnedView, WithoutAnAccountNothingIsListed) {
    // Never inserted into a context. Without an account there is nothing to fetch by, so no
    // descriptor is made, and both the list and the count come out empty.
    const LinearIssuesPinnedItem loose(nullptr, QStringLiteral("ENG"), std::nullopt,
                                       LinearIssuesSortOrder::lastUpdated, 0, std::nullopt);
    EXPECT_FALSE(loose.fetchDescriptor().has_value());
    EXPECT_EQ(listed(loose), QStringList{});

    // Deleting the account takes its views along.
    pin(std::nullopt, std::nullopt, LinearIssuesSortOrder::created);
    context->remove(acme);
    // The query below reads the store itself, so the removal has to be saved first.
    context->save();
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM pinned_items")), QStringList{QStringLiteral("0")});
}
