#include "GitTestRepo.h"
#include "TestSupport.h"
#include "git/ConversationFolderLookup.h"
#include "git/GitCommandRunner.h"
#include "git/GitStore.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

// Conversations and their project folders, as the object store would give them.
class FakeConversations : public ConversationFolderLookup {
public:
    std::map<PersistentIdentifier, QUrl> folders;
    std::optional<QUrl> projectFolder(const PersistentIdentifier& id) const override {
        auto it = folders.find(id);
        return it == folders.end() ? std::nullopt : std::optional<QUrl>(it->second);
    }
};

const PersistentIdentifier kConversation{QStringLiteral("Conversation"), 7};

void finishPrompt(const PersistentIdentifier& id, const QString& reason = QStringLiteral("finished")) {
    Q_EMIT NotificationHub::instance().shellPromptFinished(id, reason);
}

// Waits until the store has stored `count` more stats.
bool waitForStats(QSignalSpy& spy, int count) {
    while (spy.count() < count)
        if (!spy.wait(5000))
            return false;
    return true;
}

// A committed repository with a file to stage and one to edit.
struct EditedRepo : GitTestRepo {
    EditedRepo() {
        write("staged.txt", "a\n");
        write("unstaged.txt", "x\ny\n");
        commitAll();
    }
};

} // namespace

TEST(GitStore, KeyIsOneForEveryWayOfWritingAFolder) {
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/p/./q/../r")), "/tmp/p/r");
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/p/r")), "/tmp/p/r");
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/a b%20/")), "/tmp/a b%20/");
}

TEST(GitStore, FilesStoreTheTotalsOfBothSides) {
    EditedRepo repo;
    repo.write("staged.txt", "a\nb\nc\nd\n"); // 3 inserted, staged
    repo.git({"add", "staged.txt"});
    repo.write("unstaged.txt", "x\n1\n2\n"); // 2 inserted, 1 deleted
    GitStore store;
    QSignalSpy changed(&store, &GitStore::statsChanged);
    const GitWorkingCopyDetails details = await(store.workingTreeFiles(repo.url()));
    EXPECT_EQ(details.staged.size(), 1);
    EXPECT_EQ(store.stats().value(GitStore::key(repo.url())), GitWorkingCopyStat(5, 1));
    EXPECT_EQ(changed.count(), 1);

    // A folder that is no repository gets a zero entry, timed as a stat read.
    QTemporaryDir plain;
    TestSupport::LogCapture log;
    EXPECT_EQ(await(store.workingTreeStat(QUrl::fromLocalFile(plain.path()))), GitWorkingCopyStat(0, 0));
    EXPECT_TRUE(store.stats().contains(plain.path()));
    EXPECT_TRUE(log.contains("workingCopyStat took "));
    // Storing the same value again still notifies.
    await(store.workingTreeStat(QUrl::fromLocalFile(plain.path())));
    EXPECT_EQ(changed.count(), 3);
}

TEST(GitStore, EveryEndOfARunRefreshesItsProject) {
    EditedRepo repo;
    auto conversations = std::make_shared<FakeConversations>();
    conversations->folders[kConversation] = repo.url();
    GitStore store;
    store.setModelContainer(conversations);
    QSignalSpy changed(&store, &GitStore::statsChanged);
    qint64 lines = 2;
    for (const char* reason : {"finished", "failed", "cancelled"}) {
        repo.write("unstaged.txt", "x\ny\n" + QByteArray(lines, '\n'));
        finishPrompt(kConversation, QString::fromLatin1(reason));
        ASSERT_TRUE(waitForStats(changed, int(lines) - 1)) << reason;
        EXPECT_EQ(store.stats().value(GitStore::key(repo.url())), GitWorkingCopyStat(lines, 0)) << reason;
        ++lines;
    }
}

TEST(GitStore, WatcherFollowsTheContainer) {
    EditedRepo repo;
    auto conversations = std::make_shared<FakeConversations>();
    conversations->folders[kConversation] = repo.url();
    GitStore store;
    QSignalSpy changed(&store, &GitStore::statsChanged);
    TestSupport::LogCapture log;

    // No identifier, or one that names no conversation: logged, nothing else.
    store.setModelContainer(conversations);
    store.setModelContainer(conversations); // still one watcher
    finishPrompt(PersistentIdentifier{});
    finishPrompt(PersistentIdentifier{QStringLiteral("Conversation"), 99});
    EXPECT_TRUE(log.contains(".promptFinished notification missing PersistentIdentifier object"));
    EXPECT_TRUE(log.contains("could not resolve Conversation for id Conversation/99"));
    finishPrompt(kConversation);
    ASSERT_TRUE(waitForStats(changed, 1));
    EXPECT_FALSE(changed.wait(300)) << "one notification, one refresh";

    // The container went away: skipped.
    auto gone = std::make_shared<FakeConversations>();
    store.setModelContainer(gone);
    gone.reset();
    finishPrompt(kConversation);
    EXPECT_TRUE(log.contains("no modelContainer, skipping refresh for Conversation/7"));

    // No container: no watcher.
    store.setModelContainer({});
    finishPrompt(kConversation);
    EXPECT_FALSE(changed.wait(300));
    EXPECT_EQ(changed.count(), 1);
}

TEST(GitStore, CommandsDropTheReadersRepositoryOnlyOnSuccess) {
    EditedRepo repo;
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
    TestSupport::LogCapture log;
    auto opens = [&log] {
        int n = 0;
        for (const QString& text : log.texts())
            n += text.contains("GitStatusReader.initializeLibgit2") ? 1 : 0;
        return n;
    };
    await(store.workingTreeStat(repo.url()));
    ASSERT_EQ(opens(), 1);

    // No upstream: the pull fails, the error is the runner's, the cache stays.
    try {
        await(store.pull(repo.url()));
        ADD_FAILURE() << "pull without upstream succeeded";
    } catch (const GitCommandError& error) {
        EXPECT_EQ(error.command(), "git pull --ff-only");
        EXPECT_NE(error.status(), 0);
    }
    await(store.workingTreeStat(repo.url()));
    EXPECT_EQ(opens(), 1);

    const QString created = await(store.createBranch("topic", repo.url()));
    EXPECT_TRUE(created.contains("topic")) << created.toStdString();
    const QList<GitBranch> branches = await(store.branches(repo.url()));
    EXPECT_EQ(opens(), 2);
    ASSERT_EQ(branches.size(), 2);
    EXPECT_EQ(branches[0].name, "topic");
    EXPECT_TRUE(branches[0].isCurrent);
}
