// The window's look-ups against a real store in a temporary folder.

#include "SettingsFixture.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/Integration.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "shell/ConfigStore.h"
#include "shell/ModelContextResolver.h"
#include "shell/WindowState.h"

#include <QJsonObject>
#include <QTemporaryDir>

namespace {

using C = ContentViewType;
using D = DetailViewType;

// Builds a small object graph in a real store inside a temporary folder and checks what the
// resolver answers about it: which entity an identifier names, its owner, whether it is archived,
// and the ordered lists that keyboard navigation walks. SetUp inserts and saves the rows, keeps
// their identifiers and hands the main context to the resolver; the tests then ask by identifier.
// Some tests put a WindowState on top of the same resolver, so restoring and stepping run against
// stored rows. A test that changes rows saves the context before it asks again.
class ModelContextResolverTest : public SettingsFixture {
protected:
    // A failed ASSERT here is fatal, and gtest then does not run the test body, so no test works
    // with a resolver that was never set.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        persistence = Persistence::setup(dir.filePath(QStringLiteral("default.store")));
        ModelContext& context = persistence->mainContext();
        // Times are whole seconds after one fixed UTC instant, so the order of rows depends on the
        // number alone: at(1) is one second before at(2), whatever the clock or time zone.
        const auto at = [](int s) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + s, Qt::UTC); };
        Project* a = context.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/a/")),
                                                              std::nullopt, true, 0, at(0)));
        Project* b = context.insert(std::make_unique<Project>(QUrl::fromLocalFile(QStringLiteral("/tmp/b/")),
                                                              std::nullopt, true, 1, at(0)));
        Agent* agent = context.insert(
            std::make_unique<Agent>(AgentType::claude, QStringLiteral("/usr/bin/claude"), true, 0, at(0)));
        Conversation* older = context.insert(std::make_unique<Conversation>(a, agent, at(1), at(1)));
        Conversation* newer = context.insert(std::make_unique<Conversation>(a, agent, at(2), at(2)));
        Conversation* shelved = context.insert(std::make_unique<Conversation>(a, agent, at(3), at(3)));
        Conversation* other = context.insert(std::make_unique<Conversation>(b, agent, at(4), at(4)));
        // Stays a conversation of project A, so conversationsOf still returns it, while the
        // navigation lists leave it out.
        shelved->archive();
        auto* github = context.insert(std::make_unique<GithubIntegration>(
            QStringLiteral("gh-1"), QUrl(QStringLiteral("https://github.com")), QStringLiteral("me")));
        auto* pull = context.insert(std::make_unique<GithubPullRequest>(github));
        // A pull request without an integration: the case in which owner has nothing to return.
        auto* orphan = context.insert(std::make_unique<GithubPullRequest>(nullptr));
        auto* pinned = context.insert(std::make_unique<GithubPullRequestsPinnedItem>(github));
        context.save();
        // This makes the two orders differ: older becomes first in the latest list, while the list
        // of project A still starts with newer. It needs the second save, as the first one ran
        // before it.
        older->touchLastPrompt(); // prompted last
        context.save();
        // The tests keep identifiers and not the raw pointers, which would dangle once a test
        // removes a row.
        projectA = a->id();
        projectB = b->id();
        olderId = older->id();
        newerId = newer->id();
        shelvedId = shelved->id();
        otherId = other->id();
        githubId = github->id();
        pullId = pull->id();
        orphanId = orphan->id();
        pinnedId = pinned->id();
        resolver = std::make_shared<ModelContextResolver>(context);
    }

    // For conversation identifiers only, because the kind is fixed in the look-up. The save
    // belongs to the removal: the callers ask the resolver right afterwards.
    void remove(const PersistentIdentifier& id) {
        ModelContext& context = persistence->mainContext();
        context.remove(context.object<Conversation>(id));
        context.save();
    }

    // Declared first and so destroyed last: the resolver and the persistence let go of the store
    // before the folder under it is deleted.
    QTemporaryDir dir;
    std::shared_ptr<Persistence> persistence;
    std::shared_ptr<ModelContextResolver> resolver;
    PersistentIdentifier projectA, projectB, olderId, newerId, shelvedId, otherId, githubId, pullId, orphanId,
        pinnedId;
};

} // namespace

TEST_F(ModelContextResolverTest, ResolvesThroughTheEntitiesASelectionHolds) {
    EXPECT_EQ(resolver->entityOf(projectA), QStringLiteral("Project"));
    EXPECT_EQ(resolver->entityOf(githubId), QStringLiteral("GithubIntegration"));
    EXPECT_EQ(resolver->entityOf(pinnedId), QStringLiteral("GithubPullRequestsPinnedItem"));
    EXPECT_EQ(resolver->owner(olderId), projectA);
    EXPECT_EQ(resolver->owner(pullId), githubId);
    EXPECT_EQ(resolver->owner(pinnedId), githubId);
    EXPECT_EQ(resolver->owner(orphanId), std::nullopt);
    // There are three answers: true or false for a conversation, and nothing for a kind that
    // cannot be archived, such as a project.
    EXPECT_EQ(resolver->isArchived(shelvedId), true);
    EXPECT_EQ(resolver->isArchived(newerId), false);
    EXPECT_EQ(resolver->isArchived(projectA), std::nullopt);
    // Compared as a set, since no order is expected here. The archived conversation is included,
    // unlike in listItems.
    const auto conversations = resolver->conversationsOf(projectA);
    EXPECT_EQ(QSet<PersistentIdentifier>(conversations.begin(), conversations.end()),
              (QSet<PersistentIdentifier>{olderId, newerId, shelvedId}));

    // Identifiers read from a settings file can name anything: only the fixed
    // entities resolve, a row only as its own kind, never as text in the SQL.
    const PersistentIdentifier foreign[] = {
        {QStringLiteral("LinearIntegration"), githubId.id},
        {QStringLiteral("Agent"), 1},
        {QStringLiteral("Project\"; DROP TABLE projects; --"), projectA.id},
        {QStringLiteral("Project"), 9999},
        {QStringLiteral("Project"), 0},
    };
    // Each entry breaks one thing: the first pairs the row of the GitHub integration with another
    // kind, the second names a kind that is stored (SetUp inserts an agent) but is not one a
    // selection holds, and the last two have rows that match no project.
    for (const auto& id : foreign)
        EXPECT_EQ(resolver->entityOf(id), std::nullopt) << id.toText().toStdString();

    // A selection saved from another store (one moved aside since) selects
    // nothing; one saved before identifiers carried their store still does.
    PersistentIdentifier fromElsewhere = olderId;
    // Only the store part changes; entity and row still name a live conversation, so the empty
    // answers below can come from nothing but the store.
    fromElsewhere.store = QStringLiteral("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(resolver->entityOf(fromElsewhere), std::nullopt);
    EXPECT_EQ(resolver->owner(fromElsewhere), std::nullopt);
    EXPECT_EQ(olderId.store, persistence->storeIdentity());
    // The JSON has no store key, as in the older form, and the identifier read from it must still
    // find its owner.
    const auto older = PersistentIdentifier::fromJson(QJsonObject{
        {QStringLiteral("entity"), QStringLiteral("Conversation")}, {QStringLiteral("id"), olderId.id}});
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(older);
    EXPECT_EQ(resolver->owner(*older), projectA);
    // Asked again after the identifier with SQL in its entity name: the projects are still there.
    EXPECT_EQ(resolver->entityOf(projectA), QStringLiteral("Project"));

    // The resolver has already answered for this conversation above. Both look-ups must now come
    // back empty, so an earlier answer may not outlive the row.
    remove(newerId);
    EXPECT_EQ(resolver->entityOf(newerId), std::nullopt);
    EXPECT_EQ(resolver->owner(newerId), std::nullopt);
}

TEST_F(ModelContextResolverTest, ListsForKeyboardNavigation) {
    // Newest first, with the archived conversation left out even though it has the latest time in
    // the project.
    EXPECT_EQ(resolver->listItems(C::project(projectA)),
              (QList<D>{D::conversation(newerId), D::conversation(olderId)}));
    EXPECT_EQ(resolver->listItems(C::latestConversations()).first(), D::conversation(olderId));
    // Four conversations over both projects less the archived one gives three.
    EXPECT_EQ(resolver->listItems(C::latestConversations()).size(), 3);
    // A project that does not exist gives an empty list and not an error.
    EXPECT_TRUE(resolver->listItems(C::project({QStringLiteral("Project"), 9999})).isEmpty());

    WindowState window;
    window.setResolver(resolver);
    window.setContent(C::project(projectA));
    // Setting the content put the project's new-conversation page in the detail. That page is not
    // in the list, so one step down lands on the first entry.
    window.selectAdjacentListItem(1);
    EXPECT_EQ(window.detail(), D::conversation(newerId));
}

TEST_F(ModelContextResolverTest, RestoresWithDeletedAndArchivedObjects) {
    ConfigStore config;
    // A new window each time over the same configuration, as when the application starts again.
    // Only the configuration carries anything from one call to the next.
    const auto restore = [&] {
        WindowState window;
        window.setConfigStore(&config);
        window.setResolver(resolver);
        window.restoreLastSelection();
        return WindowNavigationHistory::Snapshot{window.content(), window.detail()};
    };
    config.setLastSelection(WindowSelectionSnapshot{C::project(projectB), D::conversation(otherId)});
    EXPECT_EQ(restore(), (WindowNavigationHistory::Snapshot{C::project(projectB), D::conversation(otherId)}));

    // The project survives its conversation, so the restore keeps the content and falls back to
    // the project's new-conversation page.
    remove(otherId);
    EXPECT_EQ(restore(),
              (WindowNavigationHistory::Snapshot{C::project(projectB), D::newConversation(projectB)}));
    // The restore also writes back what it showed, so the deleted conversation is no longer in the
    // settings.
    EXPECT_EQ(config.lastSelection(),
              (WindowSelectionSnapshot{C::project(projectB), D::newConversation(projectB)}));

    // An archived conversation does not resolve, and without content there is nothing to fall back
    // to. The saved key is then removed, not replaced by an empty selection.
    config.setLastSelection(WindowSelectionSnapshot{std::nullopt, D::conversation(shelvedId)});
    EXPECT_EQ(restore(), WindowNavigationHistory::Snapshot{});
    EXPECT_FALSE(hasKey("lastSelection"));

    config.setLastSelection(WindowSelectionSnapshot{C::pinned(pinnedId), D::githubPull(pullId)});
    EXPECT_EQ(restore(), (WindowNavigationHistory::Snapshot{C::pinned(pinnedId), D::githubPull(pullId)}));
}

TEST_F(ModelContextResolverTest, SelectItemBelowWalksIntegrationListsAndWraps) {
    ModelContext& context = persistence->mainContext();
    auto* github = context.object<GithubIntegration>(githubId);
    const auto at = [](int s) { return QDateTime::fromSecsSinceEpoch(1'700'000'000 + s, Qt::UTC); };
    // Two of the three share a repository, which tests both sort keys: repository ascending, then
    // number descending. The expected order is a/y 3, a/y 2, b/x 1.
    const std::pair<const char*, int> pulls[] = {{"b/x", 1}, {"a/y", 2}, {"a/y", 3}};
    for (const auto& [repository, number] : pulls) {
        GithubPullRequestPayload payload;
        payload.number = number;
        payload.repositoryName = QLatin1String(repository);
        payload.url = QStringLiteral("https://github.com/%1/pull/%2").arg(payload.repositoryName).arg(number);
        context.insert(std::make_unique<GithubPullRequest>(payload, true, at(0)))->setIntegration(github);
    }
    auto* linear = context.insert(std::make_unique<LinearIntegration>(
        QStringLiteral("acme"), QStringLiteral("Acme"), QStringLiteral("Ada"), QStringLiteral("a@b")));
    for (int i = 0; i < 3; ++i) {
        LinearIssuePayload payload;
        payload.id = QString::number(i);
        payload.url = QStringLiteral("https://linear.app/i/") + payload.id;
        payload.createdAt = at(0);
        // The update times are 0, 9 and 2 seconds for issues 0, 1 and 2. With the latest update
        // first the list is 1, 2, 0, which is neither the order of insertion nor its reverse.
        payload.updatedAt = at(i == 1 ? 9 : i);
        context.insert(std::make_unique<LinearIssue>(payload))->setIntegration(linear);
    }
    context.save();

    QList<D> expectedGithub = resolver->listItems(C::github(githubId));
    // Fatal, as the lines below index into the list.
    ASSERT_EQ(expectedGithub.size(), 3); // the empty row does not involve the user
    EXPECT_EQ(context.object<GithubPullRequest>(expectedGithub[0].id())->number(), 3);
    EXPECT_EQ(context.object<GithubPullRequest>(expectedGithub[2].id())->repositoryName(),
              QStringLiteral("b/x"));
    const QList<D> expectedLinear = resolver->listItems(C::linear(linear->id()));
    ASSERT_EQ(expectedLinear.size(), 3);
    EXPECT_EQ(context.object<LinearIssue>(expectedLinear[0].id())->issueID(), QStringLiteral("1"));
    EXPECT_EQ(context.object<LinearIssue>(expectedLinear[2].id())->issueID(), QStringLiteral("0"));
    // The pinned view holds the default filter: the same open pull requests.
    EXPECT_EQ(resolver->listItems(C::pinned(pinnedId)), expectedGithub);

    for (const auto& [content, expected] :
         {std::pair{C::github(githubId), expectedGithub}, std::pair{C::linear(linear->id()), expectedLinear},
          std::pair{C::pinned(pinnedId), expectedGithub}}) {
        // Each list gets a window of its own, so every walk starts with no detail selected.
        WindowState window;
        window.setResolver(resolver);
        window.setContent(content);
        QList<D> walked;
        // Four steps over three entries: the fourth has to wrap to the first. An empty detail is
        // recorded as a default value, which makes the comparison fail instead of reading an empty
        // optional.
        for (int step = 0; step < 4; ++step) {
            window.selectAdjacentListItem(1);
            walked << window.detail().value_or(D());
        }
        EXPECT_EQ(walked, (QList<D>{expected[0], expected[1], expected[2], expected[0]}));
    }
}
