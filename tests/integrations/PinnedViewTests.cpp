/*
 * Checks how pinned views sort, title and list their items, and how the actor that edits them
 * keeps their positions. The first tests work on issues and views directly, in contexts of the
 * fixture's store, and reread through SQL or a second context where the saved state matters. The
 * PinActor tests hand identifiers and specs to PinnedItemModelActor and compare the table before
 * and after. Changes made in a context have to be saved before SQL or another context is asked
 * about them.
 */
#include "IntegrationStore.h"
#include "TestSupport.h"

#include "model/GithubPullListOrder.h"
#include "model/PinnedItemModelActor.h"

using TestSupport::await;

namespace {

// The two times are offsets in seconds from one fixed base, so a larger number is later. Fields
// that are not set here keep the payload's defaults.
LinearIssuePayload issueWith(const QString& id, qint64 priority, int created, int updated) {
    LinearIssuePayload payload;
    payload.id = id;
    payload.priority = priority;
    payload.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + created, Qt::UTC);
    payload.updatedAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + updated, Qt::UTC);
    return payload;
}

QStringList idsOf(const std::vector<LinearIssue*>& issues) {
    QStringList ids;
    for (const LinearIssue* issue : issues)
        ids << issue->issueID();
    return ids;
}

// A plain pinned view, of no kind.
class PlainPinnedItem final : public PinnedItem {
public:
    // Entity, read and write all go straight to PinnedItem, so the title, icon and list that a
    // test sees on this class are the base's own defaults.
    const EntityInfo& entity() const override { return PinnedItem::entityInfo(); }
    PlainPinnedItem(qint64 sidebarOrder, const std::optional<QString>& customTitle, Integration* integration,
                    const QDateTime& createdAt)
        : PinnedItem(sidebarOrder, customTitle, integration, createdAt) {}
    void read(const Row& row) override { PinnedItem::read(row); }
    void write(RowWriter& writer) const override { PinnedItem::write(writer); }
};

} // namespace

TEST(LinearIssuesSortOrder, SortsAsTheOrderSays) {
    using namespace LinearIssuesSortOrders;
    // Each order has to cope with an empty list.
    for (LinearIssuesSortOrder order : all)
        EXPECT_TRUE(sorted(order, {}).empty());
    EXPECT_EQ(title(LinearIssuesSortOrder::lastUpdated), QStringLiteral("Last Updated"));
    // Raw names are matched with their case, and an unknown one gives no value instead of a
    // default order.
    EXPECT_EQ(fromRaw(QStringLiteral("priority")), LinearIssuesSortOrder::priority);
    EXPECT_EQ(fromRaw(QStringLiteral("Priority")), std::nullopt);

    // id, priority, created, updated; the input is not in update order.
    std::vector<std::unique_ptr<LinearIssue>> rows;
    // The rows are chosen for their ties: a and d have priority 0, a, b and e share a creation
    // time, and d and e share an update time.
    rows.push_back(std::make_unique<LinearIssue>(issueWith(QStringLiteral("a"), 0, 5, 1)));
    rows.push_back(std::make_unique<LinearIssue>(issueWith(QStringLiteral("b"), 3, 5, 9)));
    rows.push_back(std::make_unique<LinearIssue>(issueWith(QStringLiteral("c"), 1, 7, 2)));
    rows.push_back(std::make_unique<LinearIssue>(issueWith(QStringLiteral("d"), 0, 1, 8)));
    rows.push_back(std::make_unique<LinearIssue>(issueWith(QStringLiteral("e"), 2, 5, 8)));
    // The unique pointers in rows own the issues and input only borrows them, so rows has to
    // outlive each sorted list.
    std::vector<LinearIssue*> input;
    for (auto& row : rows)
        input.push_back(row.get());
    // This order hands the input back as it is: b has the latest update, 9, and still stays
    // second. A caller gets update order only by passing rows that already have it.
    EXPECT_EQ(idsOf(sorted(LinearIssuesSortOrder::lastUpdated, input)),
              (QStringList{"a", "b", "c", "d", "e"}));
    // 1, 2, 3, then the two without priority, the later update first.
    EXPECT_EQ(idsOf(sorted(LinearIssuesSortOrder::priority, input)), (QStringList{"c", "e", "b", "d", "a"}));
    // Newest creation first; a, b and e were created together and keep their order.
    EXPECT_EQ(idsOf(sorted(LinearIssuesSortOrder::created, input)), (QStringList{"c", "a", "b", "e", "d"}));
}

TEST_F(IntegrationStore, PinnedViewTitles) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
    // With no repository the title is the general one, with several it is their number, and with
    // one it is the last part of the name that is not empty. So "owner/tool/" still gives "tool",
    // while "///" has no such part and is shown whole.
    const std::pair<QSet<QString>, QString> cases[] = {
        {{}, QStringLiteral("My Pull Requests")},
        {{QStringLiteral("beta/api"), QStringLiteral("alpha/web")}, QStringLiteral("2 Repositories")},
        {{QStringLiteral("owner/tool")}, QStringLiteral("tool")},
        {{QStringLiteral("owner/tool/")}, QStringLiteral("tool")},
        {{QStringLiteral("noslash")}, QStringLiteral("noslash")},
        {{QStringLiteral("///")}, QStringLiteral("///")},
    };
    for (const auto& [names, title] : cases) {
        GithubContentFilter filter;
        filter.repositoryFullNames = names;
        // The item is not put into a context, as its titles need only the filter. Without a custom
        // title, displayTitle and title agree.
        GithubPullRequestsPinnedItem item(github, filter, 0, std::nullopt);
        EXPECT_EQ(item.title(), title);
        EXPECT_EQ(item.displayTitle(), title);
        EXPECT_EQ(item.systemImage(), QStringLiteral("arrow.trianglehead.pull"));
        EXPECT_EQ(item.filter(), filter);
    }
    GithubContentFilter two;
    two.repositoryFullNames = {QStringLiteral("beta/api"), QStringLiteral("alpha/web")};
    auto* stored = context->insert(
        std::make_unique<GithubPullRequestsPinnedItem>(github, two, 3, QStringLiteral("Mine")));
    // The filter holds the names in a set, which has no order of its own; the item sorts them, so
    // the stored text does not change from run to run.
    EXPECT_EQ(stored->repositoryFullNames(),
              (QStringList{QStringLiteral("alpha/web"), QStringLiteral("beta/api")}));
    EXPECT_EQ(stored->displayTitle(), QStringLiteral("Mine"));
    // A custom title of nothing but spaces counts as none: the derived title comes back, and the
    // column is null after the save.
    stored->setCustomTitle(QStringLiteral("  "));
    EXPECT_EQ(stored->displayTitle(), QStringLiteral("2 Repositories"));
    context->save();
    // The three columns are joined into one text: the names as JSON, then position 3, then "-" for
    // the missing title. Without coalesce the null title would make the whole text null.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT repository_full_names || sidebar_order || coalesce(custom_title, '-') "
                           "FROM pinned_items")),
        QStringList{QStringLiteral("[\"alpha/web\",\"beta/api\"]3-")});

    PlainPinnedItem plain(0, std::nullopt, nullptr, at(0));
    EXPECT_EQ(plain.displayTitle(), QStringLiteral("Pinned"));
    EXPECT_EQ(plain.systemImage(), QStringLiteral("pin"));
    EXPECT_TRUE(plain.listItems(*context).isEmpty());
    EXPECT_EQ(plain.itemCount(*context), 0);

    auto* linear = context->insert(std::make_unique<LinearIntegration>(
        QStringLiteral("acme"), QStringLiteral("Acme"), QStringLiteral("Ada"), QStringLiteral("a@b")));
    auto* issues = context->insert(
        std::make_unique<LinearIssuesPinnedItem>(linear, QStringLiteral("ENG"), QStringLiteral("Engineering"),
                                                 LinearIssuesSortOrder::priority, 0, std::nullopt));
    context->save();
    // A second context has to load the view from the store, so the checks below see what was
    // written and not the object that is still alive in the first context.
    auto fresh = persistence->makeContext();
    auto* reread = fresh->object<LinearIssuesPinnedItem>(issues->id());
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->teamKey(), QStringLiteral("ENG"));
    EXPECT_EQ(reread->teamName(), QStringLiteral("Engineering"));
    EXPECT_EQ(reread->sortOrder(), LinearIssuesSortOrder::priority);
    EXPECT_EQ(reread->integration()->id(), linear->id());
}

TEST_F(IntegrationStore, PinnedViewListsInReadingOrder) {
    auto context = persistence->makeContext();
    auto* github = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
    auto* other = context->insert(std::make_unique<GithubIntegration>(
        std::nullopt, QStringLiteral("other"), GithubIntegrationSelectedContent::pulls));
    auto* linear = context->insert(std::make_unique<LinearIntegration>(
        QStringLiteral("acme"), QStringLiteral("Acme"), QStringLiteral("Ada"), QStringLiteral("a@b")));
    // The rows differ in the ways the order must handle: upper and lower case, 9 against 10 inside
    // a name, the same repository with two numbers, and the same name in another case.
    const std::pair<const char*, int> rows[] = {{"Zeta/x", 1},  {"repo10/a", 2}, {"alpha/y", 3},
                                                {"repo9/a", 4}, {"alpha/y", 7},  {"ALPHA/y", 5}};
    for (const auto& [repository, number] : rows) {
        GithubPullRequestPayload payload =
            pull(QStringLiteral("https://x/%1/%2").arg(QLatin1String(repository)).arg(number));
        payload.repositoryName = QLatin1String(repository);
        payload.number = number;
        context->insert(std::make_unique<GithubPullRequest>(payload, true, at(0)))->setIntegration(github);
        // The same pull request is stored again for the other account with its own URL, so the
        // store has twelve rows and a view that ignored the account would list too many.
        payload.url += QStringLiteral("/other");
        context->insert(std::make_unique<GithubPullRequest>(payload, true, at(0)))->setIntegration(other);
    }
    auto* mine = context->insert(
        std::make_unique<GithubPullRequestsPinnedItem>(github, GithubContentFilter(), 0, std::nullopt));
    auto* orphan = context->insert(
        std::make_unique<GithubPullRequestsPinnedItem>(github, GithubContentFilter(), 1, std::nullopt));
    // A pull request view on a Linear account, which has no pull requests to list.
    auto* misplaced = context->insert(std::make_unique<GithubPullRequestsPinnedItem>(linear));
    context->save();

    QStringList listed;
    // The view gives identifiers, not rows. They are resolved in the context that made github, so
    // the accounts can be compared as pointers.
    for (const PersistentIdentifier& id : mine->listItems(*context)) {
        auto* row = context->object<GithubPullRequest>(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->integration(), github);
        listed << row->repositoryName() + QLatin1Char('#') + QString::number(row->number());
    }
    // Case-insensitive, digits by value, equal names by code point, newest first.
    EXPECT_EQ(listed,
              (QStringList{"ALPHA/y#5", "alpha/y#7", "alpha/y#3", "repo9/a#4", "repo10/a#2", "Zeta/x#1"}));
    EXPECT_EQ(mine->itemCount(*context), listed.size());
    EXPECT_TRUE(GithubPullListOrder::repositoryBefore(QStringLiteral("alpha/y"), QStringLiteral("Zeta/x")));

    EXPECT_TRUE(misplaced->listItems(*context).isEmpty());
    EXPECT_EQ(misplaced->itemCount(*context), 0);
    // Its account gone, a view lists nothing: it goes with the account.
    const PersistentIdentifier orphanID = orphan->id();
    // Removing the other account takes its own six rows and leaves the six of github.
    context->remove(other);
    context->save();
    EXPECT_EQ(orphan->itemCount(*context), 6);
    context->remove(github);
    context->save();
    auto fresh = persistence->makeContext();
    EXPECT_EQ(fresh->object<PinnedItem>(orphanID), nullptr);
    // Both views of the GitHub account went with it; the row left is the one on the Linear
    // account.
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM pinned_items")), QStringList{QStringLiteral("1")});
    // A view may have no account at all, and then it lists nothing instead of failing.
    GithubPullRequestsPinnedItem noAccount(nullptr);
    EXPECT_TRUE(noAccount.listItems(*fresh).isEmpty());
    EXPECT_EQ(noAccount.itemCount(*fresh), 0);
}

namespace {

// Saves one account of each kind and keeps just their identifiers, which is what the pin specs
// take. Tests that need the objects look them up again in a context of their own.
class PinActor : public IntegrationStore {
protected:
    void SetUp() override {
        IntegrationStore::SetUp();
        auto context = persistence->makeContext();
        auto* githubAccount = context->insert(std::make_unique<GithubIntegration>(
            std::nullopt, QStringLiteral("mona"), GithubIntegrationSelectedContent::pulls));
        auto* linearAccount = context->insert(std::make_unique<LinearIntegration>(
            QStringLiteral("acme"), QStringLiteral("Acme"), QStringLiteral("Ada"), QStringLiteral("a@b")));
        context->save();
        github = githubAccount->id();
        linear = linearAccount->id();
    }

    // Stores views at the given positions; their identifiers in that order.
    QList<PersistentIdentifier> seed(const QList<qint64>& positions) {
        auto context = persistence->makeContext();
        auto* account = context->object<GithubIntegration>(github);
        std::vector<PinnedItem*> items;
        // The size is read before the new item is added, so the titles start at v0 and follow the
        // order of the positions given.
        for (qint64 position : positions)
            items.push_back(context->insert(std::make_unique<GithubPullRequestsPinnedItem>(
                account, GithubContentFilter(), position, QStringLiteral("v%1").arg(items.size()))));
        context->save();
        // The identifiers are collected after the save, in the order of the input.
        QList<PersistentIdentifier> ids;
        for (PinnedItem* item : items)
            ids << item->id();
        return ids;
    }
    // Gives texts such as "v0=1", with "*" for a view without a custom title. Rows are sorted by
    // row id and not by position, so a move shows as a changed number in an unchanged place.
    QStringList positions() const {
        return sql(
            QStringLiteral("SELECT coalesce(custom_title, '*') || '=' || sidebar_order FROM pinned_items "
                           "ORDER BY id"));
    }

    PersistentIdentifier github;
    PersistentIdentifier linear;
};

} // namespace

TEST_F(PinActor, PinningPutsTheNewViewOnTop) {
    // The new view takes 0 and each older one moves down by one. Gaps and equal positions are
    // kept: 0, 0, 5 become 1, 1, 6. The new view comes last in the text because it was inserted
    // last.
    const std::pair<QList<qint64>, QStringList> cases[] = {
        {{}, {"*=0"}},
        {{0, 1, 2}, {"v0=1", "v1=2", "v2=3", "*=0"}},
        {{0, 0, 5}, {"v0=1", "v1=1", "v2=6", "*=0"}},
    };
    for (const auto& [before, after] : cases) {
        auto context = persistence->makeContext();
        // The cases share one store, so the views of the case before have to go first.
        for (PinnedItem* item : context->fetch<PinnedItem>())
            context->remove(item);
        context->save();
        seed(before);
        TestSupport::LogCapture log;
        await(PinnedItemModelActor(persistence)
                  .pin(PinnedItemSpec::githubPulls(github, GithubContentFilter())));
        EXPECT_EQ(positions(), after);
        EXPECT_TRUE(log.contains(QStringLiteral("pinned \"My Pull Requests\"")));
    }
    // The older views have moved to 1 and beyond, so position 0 finds the new one alone. Its text
    // is the kind, "-" for the missing team key, and the raw name of the order.
    await(PinnedItemModelActor(persistence)
              .pin(PinnedItemSpec::linearIssues(linear, std::nullopt, std::nullopt,
                                                LinearIssuesSortOrder::created)));
    EXPECT_EQ(
        sql(QStringLiteral("SELECT kind || coalesce(team_key, '-') || sort_order_string FROM pinned_items "
                           "WHERE sidebar_order = 0")),
        QStringList{QStringLiteral("LinearIssuesPinnedItem-created")});
}

TEST_F(PinActor, UnknownAccountsChangeNothing) {
    seed({0, 1});
    const QStringList before = positions();
    const PersistentIdentifier gone{QStringLiteral("GithubIntegration"), 999};
    TestSupport::LogCapture log;
    await(PinnedItemModelActor(persistence).pin(PinnedItemSpec::githubPulls(gone, GithubContentFilter())));
    // A Linear account named as a GitHub one, and the other way round.
    await(PinnedItemModelActor(persistence).pin(PinnedItemSpec::githubPulls(linear, GithubContentFilter())));
    await(PinnedItemModelActor(persistence)
              .pin(PinnedItemSpec::linearIssues(github, std::nullopt, std::nullopt,
                                                LinearIssuesSortOrder::priority)));
    EXPECT_TRUE(log.contains(QStringLiteral("pin spec references unknown GitHub integration")));
    EXPECT_TRUE(log.contains(QStringLiteral("pin spec references unknown Linear integration")));
    // Opening the store again from its file shows that the refused pins left nothing on disk. The
    // fixture's own pointer is replaced, since the calls below use it.
    persistence.reset();
    persistence = Persistence::setup(storePath());
    EXPECT_EQ(positions(), before);

    await(PinnedItemModelActor(persistence).removePinnedItem({QStringLiteral("PinnedItem"), 999}));
    EXPECT_TRUE(log.contains(QStringLiteral("removePinnedItem called with unknown id PinnedItem/999")));
    EXPECT_EQ(positions(), before);
}

TEST_F(PinActor, ReorderAndRemove) {
    const QList<PersistentIdentifier> ids = seed({0, 1, 2});
    const PersistentIdentifier gone{QStringLiteral("GithubPullRequestsPinnedItem"), 999};
    // A view gets its index in the list, and the unknown identifier uses up an index too: v2 gets
    // 0, the missing one would be 1, and v0 gets 2. The view v1 is not in the list and still has
    // its 1.
    await(PinnedItemModelActor(persistence).reorderPinnedItems({ids[2], gone, ids[0]}));
    EXPECT_EQ(positions(), (QStringList{"v0=2", "v1=1", "v2=0"}));

    TestSupport::LogCapture log;
    // Removing v1 at position 1 closes the gap: v0 moves from 2 to 1, and v2 stays at 0.
    await(PinnedItemModelActor(persistence).removePinnedItem(ids[1]));
    EXPECT_EQ(positions(), (QStringList{"v0=1", "v2=0"}));
    EXPECT_TRUE(log.contains(QStringLiteral("removed pin v1")));

    // Deleting the account deletes its views, as the store file shows.
    auto context = persistence->makeContext();
    context->remove(context->object<GithubIntegration>(github));
    context->save();
    EXPECT_EQ(sql(QStringLiteral("SELECT count(*) FROM pinned_items")), QStringList{QStringLiteral("0")});
}

TEST_F(PinActor, ConcurrentPinsTakeEachPositionOnce) {
    // Each actor has to live until its task is done. The unique pointers also keep an actor at its
    // address when the vector grows.
    std::vector<std::unique_ptr<PinnedItemModelActor>> actors;
    std::vector<QCoro::Task<>> pins;
    // All eight pins are started before one is awaited. Odd turns pin a GitHub view and even turns
    // a Linear one, so both kinds compete for the top.
    for (int i = 0; i < 8; ++i) {
        actors.push_back(std::make_unique<PinnedItemModelActor>(persistence));
        pins.push_back(
            i % 2 ? actors.back()->pin(PinnedItemSpec::githubPulls(github, GithubContentFilter()))
                  : actors.back()->pin(PinnedItemSpec::linearIssues(
                        linear, QStringLiteral("ENG"), std::nullopt, LinearIssuesSortOrder::lastUpdated)));
    }
    for (auto& task : pins)
        EXPECT_NO_THROW(await(std::move(task)));
    // Each pin moves the others down and takes 0, so eight pins that respect each other leave 0 to
    // 7. Two working from the same state would leave a position twice. The inner query sorts the
    // rows before they are joined.
    EXPECT_EQ(
        sql(QStringLiteral("SELECT group_concat(sidebar_order) FROM (SELECT sidebar_order FROM pinned_items "
                           "ORDER BY sidebar_order)")),
        QStringList{QStringLiteral("0,1,2,3,4,5,6,7")});
}
