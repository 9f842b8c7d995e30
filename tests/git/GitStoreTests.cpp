/*
 * Drives GitStore against real repositories in temporary folders and checks three outputs: the
 * stats kept per folder key, the statChanged signal and the captured log. Store calls are
 * asynchronous, so each one is awaited, while refreshes set off by a notification are awaited
 * through a signal spy. Such a notification carries only a conversation's identifier, and the
 * store needs a model container to get from it to the project's folder. Two tests also replace the
 * command runner and follow how a failed or successful git command affects the reader's open
 * repository and the user's files.
 */
#include "GitTestRepo.h"
#include "TestSupport.h"
#include "git/GitCommandRunner.h"
#include "git/GitStore.h"
#include "model/Agent.h"
#include "model/Conversation.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "support/NotificationHub.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

// An object store in a temporary folder, holding conversations of projects.
struct TemporaryStore {
    QTemporaryDir dir;
    // Must stay declared after `dir`: the initializer reads its path, and reverse destruction
    // releases this reference before the folder is deleted.
    std::shared_ptr<Persistence> persistence = Persistence::setup(dir.filePath("data/default.store"));

    PersistentIdentifier conversationIn(const QUrl& folder) {
        ModelContext& context = persistence->mainContext();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        auto* project = context.insert(std::make_unique<Project>(folder, std::nullopt, true, 0, now));
        auto* agent =
            context.insert(std::make_unique<Agent>(AgentType::claude, "/usr/bin/true", true, 0, now));
        auto* conversation = context.insert(std::make_unique<Conversation>(project, agent, now, now));
        context.save();
        return conversation->id();
    }
};

// The hub is a process-wide instance, so the signal reaches whatever is connected to it, not one
// particular store.
void finishPrompt(const PersistentIdentifier& id, const QString& reason = QStringLiteral("finished")) {
    Q_EMIT NotificationHub::instance().shellPromptFinished(id, reason);
}

// Waits until the store has stored `count` more stats.
bool waitForStats(QSignalSpy& spy, int count) {
    // Compared with all signals since the spy was made, so callers pass a running total. Checking
    // before waiting means a signal that has already arrived does not cost a wait, and the 20
    // seconds start again after each signal.
    while (spy.count() < count)
        if (!spy.wait(20000))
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
    // "." is dropped and "q/.." cancels out, leaving /tmp/p/r.
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/p/./q/../r")), "/tmp/p/r");
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/p/r")), "/tmp/p/r");
    // A trailing slash survives, and "%20" in a local path is literal text, not an encoded space.
    EXPECT_EQ(GitStore::key(QUrl::fromLocalFile("/tmp/a b%20/")), "/tmp/a b%20/");
}

TEST(GitStore, FilesStoreTheTotalsOfBothSides) {
    EditedRepo repo;
    repo.write("staged.txt", "a\nb\nc\nd\n"); // 3 inserted, staged
    repo.git({"add", "staged.txt"});
    repo.write("unstaged.txt", "x\n1\n2\n"); // 2 inserted, 1 deleted
    GitStore store;
    QSignalSpy changed(&store, &GitStore::statChanged);
    const GitWorkingCopyDetails details = await(store.workingTreeFiles(repo.url()));
    EXPECT_EQ(details.staged.size(), 1);
    // Both sides add up: 3 staged and 2 unstaged insertions make 5, and the one deletion is the
    // replaced "y". Listing the files is enough to store this; no separate stat read is made.
    EXPECT_EQ(store.stats().value(GitStore::key(repo.url())), GitWorkingCopyStat(5, 1));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.front().at(0).toString(), GitStore::key(repo.url()));
    EXPECT_EQ(changed.front().at(1).value<GitWorkingCopyStat>(), GitWorkingCopyStat(5, 1));

    // A folder that is no repository gets a zero entry, timed as a stat read.
    QTemporaryDir plain;
    TestSupport::LogCapture log;
    EXPECT_EQ(await(store.workingTreeStat(QUrl::fromLocalFile(plain.path()))), GitWorkingCopyStat(0, 0));
    // Checked with contains() because looking up a missing key by value would yield a default
    // instead of showing that the entry is absent.
    EXPECT_TRUE(store.stats().contains(plain.path()));
    EXPECT_TRUE(log.contains("workingCopyStat took "));
    // Storing the same value again still notifies.
    await(store.workingTreeStat(QUrl::fromLocalFile(plain.path())));
    // One signal from the file listing plus two from the stat reads of the plain folder.
    EXPECT_EQ(changed.count(), 3);
}

TEST(GitStore, EveryEndOfARunRefreshesItsProject) {
    EditedRepo repo;
    TemporaryStore objects;
    const PersistentIdentifier conversation = objects.conversationIn(repo.url());
    GitStore store;
    store.setModelContainer(objects.persistence);
    QSignalSpy changed(&store, &GitStore::statChanged);
    qint64 lines = 2;
    for (const char* reason : {"finished", "failed", "cancelled"}) {
        // Each round appends one more blank line than the last, so a stat left over from the
        // previous reason cannot pass for the new one.
        repo.write("unstaged.txt", "x\ny\n" + QByteArray(lines, '\n'));
        finishPrompt(conversation, QString::fromLatin1(reason));
        // With `lines` running 2, 3, 4, the expected running total of signals is 1, 2, 3.
        ASSERT_TRUE(waitForStats(changed, int(lines) - 1)) << reason;
        EXPECT_EQ(store.stats().value(GitStore::key(repo.url())), GitWorkingCopyStat(lines, 0)) << reason;
        ++lines;
    }
}

TEST(GitStore, WatcherFollowsTheContainer) {
    EditedRepo repo;
    // Held by pointer so that the container can be destroyed midway while the store lives on.
    auto objects = std::make_unique<TemporaryStore>();
    const PersistentIdentifier conversation = objects->conversationIn(repo.url());
    GitStore store;
    QSignalSpy changed(&store, &GitStore::statChanged);
    TestSupport::LogCapture log;

    // No identifier, or one that names no conversation: logged, nothing else.
    store.setModelContainer(objects->persistence);
    store.setModelContainer(objects->persistence); // still one watcher
    // Three ways to fail resolution: an empty identifier, an unknown number, and an existing
    // conversation's number under the wrong entity name.
    finishPrompt(PersistentIdentifier{});
    finishPrompt(PersistentIdentifier{QStringLiteral("Conversation"), 99});
    finishPrompt(PersistentIdentifier{QStringLiteral("Project"), conversation.id});
    EXPECT_TRUE(log.contains(".promptFinished notification missing PersistentIdentifier object"));
    EXPECT_TRUE(log.contains("could not resolve Conversation for id Conversation/99"));
    EXPECT_TRUE(log.contains("could not resolve Conversation for id Project/"));
    // Each watcher takes a notification at once, and says so.
    const auto handled = [&log] {
        int count = 0;
        for (const QString& text : log.texts())
            count += text.contains(QStringLiteral("prompt finished for ")) ? 1 : 0;
        return count;
    };
    // Counts are compared as differences, so messages logged earlier do not matter. A second
    // watcher left by the repeated setModelContainer call would add 2 here.
    const int before = handled();
    finishPrompt(conversation);
    EXPECT_EQ(handled(), before + 1) << "one notification, one refresh";
    // Lets this refresh deliver its stat before the container is destroyed below.
    ASSERT_TRUE(waitForStats(changed, 1));

    // The container went away: skipped.
    objects.reset();
    finishPrompt(conversation);
    EXPECT_TRUE(log.contains("no modelContainer, skipping refresh for " + conversation.toText()));

    // No container: no watcher.
    store.setModelContainer({});
    const int watched = handled();
    finishPrompt(conversation);
    EXPECT_EQ(handled(), watched);
    // The single stat belongs to the notification sent while the container was alive.
    EXPECT_EQ(changed.count(), 1);
}

TEST(GitStore, CommandsDropTheReadersRepositoryOnlyOnSuccess) {
    EditedRepo repo;
    GitStore store;
    // Pull, branch creation and checkout go through this runner, whereas stats and branch lists
    // are read through the repository the reader keeps open.
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
    TestSupport::LogCapture log;
    // Counts the reader's opening messages, so a read served from the already open repository adds
    // nothing.
    auto opens = [&log] { return repositoryOpens(log); };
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
    // Still 1: the read after the failed pull reused the open repository.
    EXPECT_EQ(opens(), 1);

    const QString created = await(store.createBranch("topic", repo.url()));
    EXPECT_TRUE(created.contains("topic")) << created.toStdString();
    const QList<GitBranch> branches = await(store.branches(repo.url()));
    // The successful command dropped the repository, so listing the branches had to open it again.
    EXPECT_EQ(opens(), 2);
    ASSERT_EQ(branches.size(), 2);
    // "topic" comes first although "main" precedes it alphabetically, and it is current: creating
    // a branch also switches to it.
    EXPECT_EQ(branches[0].name, "topic");
    EXPECT_TRUE(branches[0].isCurrent);
}

TEST(GitStore, CheckoutOfABranchGoneMeanwhileKeepsTheEdits) {
    GitTestRepo repo;
    // The folder deliberately shares its name with the branch created below, so "docs" can mean
    // either a revision or a path to git.
    repo.write("docs/windows.txt", "committed\n");
    repo.commitAll();
    repo.git({"branch", "docs"});
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/sh"), 120s));
    const QList<GitBranch> listed = await(store.branches(repo.url()));
    ASSERT_TRUE(
        std::any_of(listed.begin(), listed.end(), [](const GitBranch& b) { return b.name == "docs"; }));

    // Deleted outside the app after the list was read; the name now only
    // matches a folder of the working tree.
    repo.git({"branch", "-D", "docs"});
    // This edit is what a checkout of the path "docs" would overwrite with the committed content.
    repo.write("docs/windows.txt", "committed\nmy uncommitted edit\n");
    try {
        await(store.checkout("docs", repo.url()));
        ADD_FAILURE() << "checkout of a missing branch succeeded";
    } catch (const GitCommandError& error) {
        // The trailing "--" makes git take "docs" as a revision only. Without it, git would fall
        // back to the folder of that name and restore its files.
        EXPECT_EQ(error.command(), "git checkout 'docs' --");
        EXPECT_NE(error.status(), 0);
    }
    QFile file(repo.file("docs/windows.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "committed\nmy uncommitted edit\n");
    // HEAD has not moved either, so the failed checkout left both branch and files as they were.
    EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "main");
}
