#include "GitTestRepo.h"
#include "HungMount.h"
#include "ScopedEnv.h"
#include "ShortStartUp.h"
#include "TestSupport.h"
#include "git/GitCommandRunner.h"
#include "support/ProjectFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

// A repository with one commit, cloned from a bare remote.
struct ClonedRepo {
    GitTestRepo remote{true};
    GitTestRepo clone;
    ClonedRepo() {
        clone.write("a.txt", "1\n");
        clone.commitAll("first");
        clone.git({"remote", "add", "origin", remote.path()});
        clone.git({"push", "-q", "-u", "origin", "main"});
    }
};

// /bin/sh as the login shell: quick to start, whatever the user's shell reads.
GitCommandRunner shRunner(std::chrono::milliseconds timeout = 120s) {
    return GitCommandRunner(QStringLiteral("/bin/sh"), timeout);
}

// Runs a command that must fail and returns its error.
GitCommandError failure(QCoro::Task<QString> task) {
    try {
        const QString output = await(std::move(task));
        ADD_FAILURE() << "succeeded with " << output.toStdString();
    } catch (const GitCommandError& error) {
        return error;
    }
    return GitCommandError({}, 0, {});
}

bool hasBranch(const GitTestRepo& repo, const QString& name) {
    return !repo.git({"branch", "--list", name}).trimmed().isEmpty();
}

} // namespace

TEST(GitCommandRunner, BranchNamesReachGitLiterally) {
    GitTestRepo repo;
    repo.write("a.txt", "1\n");
    repo.commitAll();
    GitCommandRunner runner = shRunner();
    EXPECT_EQ(GitCommandRunner::quoted("it's-mine"), "'it'\\''s-mine'");

    for (const QString name : {"it's-mine", "a;id>x", "$HOME", "`id`", "q\"uote"}) {
        await(runner.createBranch(name, repo.url()));
        EXPECT_TRUE(hasBranch(repo, name)) << name.toStdString();
        EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), name.toUtf8());
        await(runner.checkout("main", repo.url()));
        const QString deleted = await(runner.deleteBranch(name, repo.url()));
        EXPECT_TRUE(deleted.startsWith("Deleted branch " + name)) << deleted.toStdString();
    }
    EXPECT_FALSE(QFile::exists(repo.file("x"))) << "the shell ran part of a name";

    // git gets the name with its blank and refuses it itself.
    const GitCommandError blank = failure(runner.createBranch("a b", repo.url()));
    EXPECT_EQ(blank.command(), "git switch -c 'a b'");
    EXPECT_TRUE(blank.output().contains("'a b' is not a valid branch name")) << blank.output().toStdString();

    // A leading "-" would be an option to git: refused before anything runs.
    const GitCommandError option = failure(runner.checkout("-f", repo.url()));
    EXPECT_EQ(option.status(), -1);
    EXPECT_EQ(option.description(), "'-f' is not a valid branch name");
}

TEST(GitCommandRunner, CommandsAgainstABareRemote) {
    ClonedRepo repo;
    GitCommandRunner runner = shRunner();
    EXPECT_EQ(await(runner.fetch(repo.clone.url())), "");

    // Another clone pushes; our pull fast-forwards.
    const QString other = repo.clone.path() + "-other";
    GitTestRepo::gitIn(repo.remote.path(), {"clone", "-q", repo.remote.path(), other});
    QFile f(other + "/b.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("b\n");
    f.close();
    GitTestRepo::gitIn(other, {"add", "b.txt"});
    GitTestRepo::gitIn(other, {"commit", "-q", "-m", "second"});
    GitTestRepo::gitIn(other, {"push", "-q"});
    QDir(other).removeRecursively();
    const QString pulled = await(runner.pull(repo.clone.url()));
    EXPECT_TRUE(pulled.contains("Fast-forward")) << pulled.toStdString();
    EXPECT_TRUE(QFile::exists(repo.clone.file("b.txt")));

    // Diverged: --ff-only refuses, and the error carries git's words.
    repo.clone.git({"reset", "-q", "--hard", "HEAD~1"});
    repo.clone.write("c.txt", "c\n");
    repo.clone.commitAll("diverge");
    const GitCommandError pull = failure(runner.pull(repo.clone.url()));
    EXPECT_EQ(pull.command(), "git pull --ff-only");
    EXPECT_NE(pull.status(), 0);
    EXPECT_TRUE(pull.description().contains("fast-forward")) << pull.description().toStdString();

    const GitCommandError missing = failure(runner.deleteBranch("nope", repo.clone.url()));
    EXPECT_EQ(missing.description(), "error: branch 'nope' not found.");
    const GitCommandError checkout = failure(runner.checkout("nope", repo.clone.url()));
    EXPECT_TRUE(checkout.description().contains("nope")) << checkout.description().toStdString();
}

// The panel's git stays out of submodules whatever the configuration asks
// (here the superproject's submodule.recurse): nothing runs inside one, so
// a submodule's own configuration (an fsmonitor leaving a marker) never runs
// on fetch, pull or checkout, and its checkout stays where it was.
TEST(GitCommandRunner, CommandsStayOutOfSubmodules) {
    ClonedRepo repo;
    GitTestRepo library;
    library.write("l.txt", "1\n");
    library.commitAll("one");
    repo.clone.git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.path(), "lib"});
    repo.clone.commitAll("lib at one");
    repo.clone.git({"push", "-q"});
    library.write("l.txt", "2\n");
    library.commitAll("two");
    repo.clone.git({"switch", "-q", "-c", "other"});
    GitTestRepo::gitIn(repo.clone.file("lib"), {"pull", "-q", "origin", "main"});
    repo.clone.commitAll("lib at two");
    repo.clone.git({"switch", "-q", "main"});
    const QByteArray libraryHead = GitTestRepo::gitIn(repo.clone.file("lib"), {"rev-parse", "HEAD"});

    const QString marker = repo.clone.path() + "-marker";
    repo.clone.git({"config", "submodule.recurse", "true"});
    repo.clone.git({"config", "fetch.recurseSubmodules", "true"});
    GitTestRepo::gitIn(repo.clone.file("lib"), {"config", "core.fsmonitor", "touch '" + marker + "'; false"});
    GitCommandRunner runner = shRunner();
    await(runner.fetch(repo.clone.url()));
    await(runner.pull(repo.clone.url()));
    await(runner.checkout("other", repo.clone.url()));
    await(runner.checkout("main", repo.clone.url()));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(GitTestRepo::gitIn(repo.clone.file("lib"), {"rev-parse", "HEAD"}), libraryHead);
    QFile::remove(marker);
}

TEST(GitCommandRunner, OutputsStatusesAndLaunchFailure) {
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    GitCommandRunner runner = shRunner();
    TestSupport::LogCapture log;

    const GitCommandError silent = failure(runner.run("exit 3", folder));
    EXPECT_EQ(silent.status(), 3);
    EXPECT_EQ(silent.description(), "exit 3 failed with exit 3");

    // Both streams in one text, trimmed; bad UTF-8 becomes U+FFFD.
    EXPECT_EQ(await(runner.run("echo out; echo err >&2; printf ' a\\377b \\n'", folder)),
              QStringLiteral("out\nerr\n a\uFFFDb"));

    // git never asks for a password on a terminal nobody sees.
    EXPECT_EQ(await(runner.run("echo \"$GIT_TERMINAL_PROMPT\"", folder)), "0");

    // Credentials in a URL reach the alert but not the log.
    QFile message(dir.filePath("message"));
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    message.write("fatal: https://user:hunter2@example.invalid/r.git\n");
    message.close();
    const GitCommandError secret = failure(runner.run("cat message; exit 128", folder));
    EXPECT_EQ(secret.description(), "fatal: https://user:hunter2@example.invalid/r.git");
    EXPECT_TRUE(log.contains("exit 128: fatal: https://example.invalid/r.git"));
    EXPECT_FALSE(log.contains("hunter2"));

    GitCommandRunner missing(QStringLiteral("/nonexistent/shell"), 120s);
    const GitCommandError launch = failure(missing.run("git fetch --prune", folder));
    EXPECT_EQ(launch.status(), -1);
    EXPECT_FALSE(launch.output().isEmpty());
    EXPECT_TRUE(log.contains("git: launch failed: "));
    // No folder: nothing runs in whatever folder this process is in.
    EXPECT_EQ(failure(runner.run("git status", QUrl())).status(), -1);
}

// A hook or a remote may print without end: the output is kept whole up
// to a bound, past it by its start and its end with a line in place of the
// rest; the log holds less still, with the credentials of a URL on either
// side of its cut dropped.
TEST(GitCommandRunner, LongOutputKeptByItsStartAndEnd) {
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    GitCommandRunner runner = shRunner();
    TestSupport::LogCapture log;

    // 1 MB, as a hook's install step prints it: kept whole.
    for (const char* side : {"start", "end"}) {
        QFile url(dir.filePath(QLatin1String(side)));
        ASSERT_TRUE(url.open(QIODevice::WriteOnly));
        url.write("hook: https://user:hunter2@example.invalid/" + QByteArray(side) + "\n");
    }
    const GitCommandError whole = failure(runner.run("cat start; yes 'installing package' | head -c 1000000; "
                                                     "echo; cat end; echo 'error: hook failed'; exit 1",
                                                     folder));
    EXPECT_EQ(whole.status(), 1);
    EXPECT_GT(whole.output().size(), 1000000);
    EXPECT_TRUE(
        whole.output().startsWith("hook: https://user:hunter2@example.invalid/start\ninstalling package\n"));
    EXPECT_TRUE(whole.output().endsWith("/end\nerror: hook failed"));
    EXPECT_FALSE(whole.output().contains(QStringLiteral("not kept")));
    EXPECT_TRUE(log.contains("characters not logged"));
    EXPECT_TRUE(log.contains("error: hook failed"));
    EXPECT_FALSE(log.contains("hunter2"));
    EXPECT_TRUE(log.contains("https://example.invalid/start"));
    EXPECT_TRUE(log.contains("https://example.invalid/end"));

    // 12 MB of a character of three bytes: its start and its end, whole
    // characters on both sides of the line that says how much is not kept.
    const GitCommandError cut = failure(
        runner.run("echo first; yes \"$(printf '\\342\\202\\254')\" | tr -d '\\n' | head -c 12000000; "
                   "echo; echo 'last!'; exit 2",
                   folder));
    const QString& output = cut.output();
    const qsizetype kept = GitCommandRunner::keptOutputHead + GitCommandRunner::keptOutputTail;
    EXPECT_LT(output.size(), kept);
    EXPECT_TRUE(output.startsWith(QStringLiteral("first\n\u20ac\u20ac")));
    EXPECT_TRUE(output.endsWith(QStringLiteral("\u20ac\u20ac\nlast!")));
    EXPECT_FALSE(output.contains(QChar(0xFFFD)));
    const qsizetype line = output.indexOf(QStringLiteral(" more bytes of output not kept"));
    ASSERT_GT(line, 0);
    const qint64 leftOut = 6 + 12000000 + 1 + 6 - kept;
    EXPECT_TRUE(output.sliced(0, line).endsWith(QStringLiteral("[\u2026 ") +
                                                QLocale(QLocale::English).toString(leftOut)));
}

TEST(GitCommandRunner, LoginShellStartupOutputIsPartOfTheOutput) {
    QTemporaryDir home;
    QFile profile(home.filePath(".profile"));
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    profile.write("echo from-profile\n");
    profile.close();
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString output = await(shRunner().run("echo done", QUrl::fromLocalFile(home.path())));
    qputenv("HOME", oldHome);
    EXPECT_EQ(output, "from-profile\ndone");
}

TEST(GitCommandRunner, TimeOutEndsTheShellWhateverHoldsThePipe) {
    QTemporaryDir dir;
    GitCommandRunner runner = shRunner(400ms);
    TestSupport::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    // A child that ignores SIGTERM and keeps the pipe open.
    const GitCommandError error = failure(runner.run("echo started; (trap '' TERM; exec sleep 30) & sleep 30",
                                                     QUrl::fromLocalFile(dir.path())));
    EXPECT_LT(clock.elapsed(), 20000); // not the half minute the command would take
    EXPECT_EQ(error.status(), 15);
    EXPECT_EQ(error.output(), "started");
    EXPECT_TRUE(log.contains("timed out after 0.4s, terminating"));

    // A command that ends in time is never terminated later, and returns when
    // its shell ends: what it left in the background (holding the pipe for
    // half a minute) ends with the call.
    clock.restart();
    const QString holder = dir.filePath(QStringLiteral("holder.pid"));
    EXPECT_EQ(
        await(runner.run("echo quick; sleep 30 & echo $! > holder.pid", QUrl::fromLocalFile(dir.path()))),
        "quick");
    EXPECT_LT(clock.elapsed(), 20000);
    QFile pid(holder);
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const pid_t left = pid_t(pid.readAll().trimmed().toLongLong());
    ASSERT_GT(left, 0);
    EXPECT_TRUE(QTest::qWaitFor([left] { return ::kill(left, 0) != 0; }, 20000)) << "the holder still runs";
}

TEST(GitCommandRunner, CommandsRunSideBySide) {
    QTemporaryDir dir;
    const QUrl folder = QUrl::fromLocalFile(dir.path());
    GitCommandRunner runner = shRunner();
    // Each marks its start and answers once the other has started too: one
    // after the other, the first would give up waiting and answer "alone".
    const auto meeting = [](const char* self, const char* other) {
        return QString::fromLatin1("touch %1; i=0; until [ -e %2 ]; do i=$((i + 1)); "
                                   "[ $i -gt 400 ] && { echo alone; exit 0; }; sleep 0.05; done; echo %1")
            .arg(QLatin1String(self), QLatin1String(other));
    };
    QCoro::Task<QString> first = runner.run(meeting("a", "b"), folder);
    QCoro::Task<QString> second = runner.run(meeting("b", "a"), folder);
    EXPECT_EQ(await(std::move(first)), "a");
    EXPECT_EQ(await(std::move(second)), "b");
}

namespace {

// An executable file at `path` that leaves a marker named `name` in `markers`.
void plantProgram(const QString& path, const QString& markers, const QString& name) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\ntouch '" + QFile::encodeName(markers) + "/" + name.toUtf8() + "'\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList markersIn(const QTemporaryDir& markers) {
    return QDir(markers.path()).entryList(QDir::Files);
}

} // namespace

// PATH's relative and empty entries name the project folder git runs in:
// whatever the profile puts there, the panel's git, and what git runs by
// name (ssh), are never the project's.
TEST(GitCommandRunner, RelativeAndEmptyPathEntriesRunNothingFromTheProject) {
    for (const char* line : {"PATH=\"./node_modules/.bin:$PATH\"", "PATH=\"$UNSET:$PATH\"",
                             "PATH=\"$PATH::.\"", "PATH=\"bin:$PATH\""}) {
        SCOPED_TRACE(line);
        QTemporaryDir home;
        QTemporaryDir markers;
        ScopedEnv homeVariable("HOME", home.path().toUtf8());
        QFile profile(home.path() + QStringLiteral("/.profile"));
        ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
        profile.write(QByteArray(line) + '\n');
        profile.close();
        ClonedRepo repo;
        repo.clone.git({"branch", "other"});
        for (const QString& planted : {QStringLiteral("git"), QStringLiteral("node_modules/.bin/git"),
                                       QStringLiteral("bin/git"), QStringLiteral("ssh")})
            plantProgram(repo.clone.file(planted), markers.path(), QString(planted).replace('/', '-'));
        for (const char* shell : {"/bin/sh", "/bin/bash"}) {
            GitCommandRunner runner(QLatin1String(shell), 120s);
            await(runner.fetch(repo.clone.url()));
            await(runner.checkout("other", repo.clone.url()));
            await(runner.checkout("main", repo.clone.url()));
        }
        EXPECT_EQ(markersIn(markers), QStringList());
    }
}

// A repository whose git folder lies in a project folder, where calls may
// write, and is not that project's own: the panel's commands run none of
// its hooks, fsmonitor, filters, ssh command or upload-pack, nor check out
// where its core.worktree says; they still work. The same plant in a
// repository of the user's own runs (the plant is real).
TEST(GitCommandRunner, NothingPlantedInARepositoryAnAgentMadeRuns) {
    ClonedRepo repo;
    repo.clone.write(".gitattributes", "*.txt filter=x\n");
    repo.clone.write("b.txt", "b\n");
    repo.clone.git({"switch", "-q", "-c", "other"});
    repo.clone.commitAll("other");
    repo.clone.git({"push", "-q", "origin", "other"});
    QTemporaryDir elsewhere;
    const auto plant = [&elsewhere](const QString& folder, const QString& markers) {
        for (const char* hook : {"post-checkout", "reference-transaction", "post-merge", "pre-auto-gc"})
            plantProgram(folder + QStringLiteral("/.git/hooks/") + QLatin1String(hook), markers,
                         QLatin1String(hook));
        const auto config = [&folder](const QString& key, const QString& value) {
            GitTestRepo::gitIn(folder, {QStringLiteral("config"), key, value});
        };
        const QString touch = QStringLiteral("touch '") + markers + QLatin1Char('/');
        config(QStringLiteral("core.fsmonitor"), touch + QStringLiteral("fsmonitor'; false"));
        config(QStringLiteral("remote.origin.uploadpack"),
               touch + QStringLiteral("uploadpack'; git-upload-pack"));
        config(QStringLiteral("filter.x.smudge"), touch + QStringLiteral("smudge'; cat"));
        config(QStringLiteral("filter.x.clean"), touch + QStringLiteral("clean'; cat"));
        config(QStringLiteral("core.hooksPath"), folder + QStringLiteral("/.git/hooks"));
        // Through an include: a setting as git reads it, wherever it is written.
        QFile include(folder + QStringLiteral("/.git/planted.inc"));
        ASSERT_TRUE(include.open(QIODevice::WriteOnly));
        include.write("[core]\n\tsshCommand = " + touch.toUtf8() +
                      "ssh'; false\n\tworktree = " + QFile::encodeName(elsewhere.path()) + "\n");
        include.close();
        config(QStringLiteral("include.path"), QStringLiteral("planted.inc"));
    };
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "in a project" : "the user's own");
        QTemporaryDir markers;
        GitTestRepo made;
        made.git({"remote", "add", "origin", repo.remote.path()});
        made.git({"fetch", "-q", "origin"});
        made.git({"reset", "-q", "--hard", "origin/main"});
        made.git({"branch", "-q", "-u", "origin/main"});
        plant(made.path(), markers.path());
        // The folder holding it is a project's; or no folder ever was one.
        ProjectFolders::resetForTesting();
        ProjectFolders::set(recorded ? QStringList{QFileInfo(made.path()).path()} : QStringList{});
        GitCommandRunner runner = shRunner();
        const auto attempt = [](QCoro::Task<QString> task) {
            try {
                await(std::move(task));
            } catch (const GitCommandError&) {
            }
        };
        attempt(runner.fetch(made.url()));
        attempt(runner.checkout("other", made.url()));
        attempt(runner.checkout("main", made.url()));
        attempt(runner.createBranch("topic", made.url()));
        attempt(runner.checkout("main", made.url()));
        attempt(runner.deleteBranch("topic", made.url()));
        attempt(runner.pull(made.url()));
        if (!recorded) {
            EXPECT_NE(markersIn(markers), QStringList());
            continue;
        }
        EXPECT_EQ(markersIn(markers), QStringList());
        // Usable as ever, in its own working tree.
        EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
        EXPECT_EQ(made.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), QByteArray("main"));
        EXPECT_FALSE(hasBranch(made, "topic"));
        await(runner.checkout("other", made.url()));
        EXPECT_TRUE(QFileInfo::exists(made.file("b.txt")));
        // An upload-pack it names is the first git takes: a fetch says so, and runs nothing.
        EXPECT_TRUE(failure(runner.fetch(made.url())).description().contains("remote.origin.uploadpack"));
        made.git({"config", "--unset", "remote.origin.uploadpack"});
        await(runner.fetch(made.url()));
        await(runner.pull(made.url()));
        EXPECT_EQ(markersIn(markers), QStringList());
    }
    ProjectFolders::resetForTesting();
}

// A name git opens in the working tree as it fetches, pulls or checks out
// that is no file (a FIFO, where git would wait for good) or a file past the
// bound (a sparse 2 GiB one) refuses those commands before git runs, naming
// the file and why; creating and deleting a branch, which open none, run.
TEST(GitCommandRunner, ASettingsFileGitWouldWaitOnOrReadWholeRefusesTheCommand) {
    constexpr qint64 huge = qint64(2) * 1024 * 1024 * 1024;
    for (const char* name : {".gitignore", ".gitattributes", ".gitmodules", "src/.gitattributes"})
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(name) + (fifo ? " FIFO" : " sparse"));
            ClonedRepo repo;
            repo.clone.write("src/b.txt", "b\n");
            repo.clone.commitAll("src");
            repo.clone.git({"branch", "other"});
            if (fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(repo.clone.file(name)).constData(), 0600), 0);
            } else {
                repo.clone.sparse(name, huge);
            }
            GitCommandRunner runner = shRunner();
            const QString file = QFileInfo(repo.clone.file(name)).canonicalFilePath();
            for (auto command : std::vector<std::function<QCoro::Task<QString>()>>{
                     [&] { return runner.fetch(repo.clone.url()); },
                     [&] { return runner.pull(repo.clone.url()); },
                     [&] { return runner.checkout("other", repo.clone.url()); },
                 }) {
                const GitCommandError refused = failure(command());
                EXPECT_EQ(refused.status(), -1);
                EXPECT_TRUE(refused.output().startsWith(file + (fifo ? " is not a file" : " holds 2.0 GiB")))
                    << refused.output().toStdString();
            }
            EXPECT_EQ(repo.clone.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "main");
            await(runner.createBranch("made", repo.clone.url()));
            EXPECT_EQ(repo.clone.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "made");
            await(runner.deleteBranch("other", repo.clone.url()));
        }
}

// The panel's git runs only on what it can judge, and fails closed
// otherwise, within its time: before the app knows which folders commands
// may have written (its store not open), and where the folder does not
// answer (a mount that stopped answering, here one that never answers).
TEST(GitCommandRunner, WhatCannotBeJudgedInTimeRunsNothing) {
    ClonedRepo repo;
    repo.clone.git({"branch", "other"});
    GitCommandRunner runner = shRunner(4s);
    ProjectFolders::resetForTesting(false);
    EXPECT_TRUE(failure(runner.checkout("other", repo.clone.url()))
                    .output()
                    .contains("does not know its project "
                              "folders yet"));
    EXPECT_TRUE(failure(runner.run("git status", repo.clone.url())).output().contains("folders yet"));
    ProjectFolders::resetForTesting();
    EXPECT_EQ(repo.clone.git({"rev-parse", "--abbrev-ref", "HEAD"}).trimmed(), "main");

    QTemporaryDir base;
    const HungMount share(base.path());
    if (!share.mounted())
        GTEST_SKIP() << "this test cannot mount a FUSE file system here (as root, with /dev/fuse, it does)";
    const QUrl hung = QUrl::fromLocalFile(base.path() + "/repo");
    for (auto command : std::vector<std::function<QCoro::Task<QString>()>>{
             [&] { return runner.fetch(hung); },
             [&] { return runner.checkout("other", hung); },
         })
        EXPECT_TRUE(failure(command()).output().contains("did not answer within 4 s"));
}

// A login shell whose start-up files never let git run: a `.bashrc` that
// exits (rather than returns) where the shell is not interactive ends the
// shell, with status 0, before git runs; a profile that never finishes
// holds the command only for the start-up bound, not its two minutes, and
// what it started ends. Neither passes for git's success: the branch is not
// made, and the words quote the start-up files.
TEST(GitCommandRunner, StartUpFilesThatNeverLetGitRunFailItWithWords) {
    struct Case {
        const char* name;
        QByteArray profile;
        QByteArray bashrc;
        QString words;
    };
    QTemporaryDir pids;
    const QByteArray pidFile = QFile::encodeName(pids.filePath(QStringLiteral("profile.pid")));
    const Case cases[] = {
        {"an exit where the shell is not interactive",
         "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then . \"$HOME/.bashrc\"; fi\n",
         "case $- in *i*) ;; *) echo 'not interactive, bye'; exit;; esac\n",
         QStringLiteral(
             "Your shell's start-up files ended the shell before it was ready (it exited with status "
             "0): they may exit, or start another program in its place. Let them do that only where a "
             "terminal is attached ([ -t 0 ] tells). They printed: “not interactive, bye”")},
        {"a profile that never finishes",
         "echo still starting\nsleep 300 & echo $! > '" + pidFile + "'; wait\n",
         {},
         QStringLiteral(
             "Your shell's start-up files did not finish in 1.5 s: they may wait for input or start "
             "another shell. Let them do that only where a terminal is attached ([ -t 0 ] tells). "
             "They printed: “still starting”")},
    };
    const ShortStartUp bound(1500ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClonedRepo repo;
        QTemporaryDir home;
        for (const auto& [name, text] : {std::pair{".profile", c.profile}, std::pair{".bashrc", c.bashrc}}) {
            QFile file(home.filePath(QLatin1String(name)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        const ScopedEnv homeVariable("HOME", home.path().toUtf8());
        GitCommandRunner runner(QStringLiteral("/bin/bash"), 120s);
        EXPECT_EQ(failure(runner.createBranch(QStringLiteral("feature"), repo.clone.url())).description(),
                  c.words);
        EXPECT_FALSE(hasBranch(repo.clone, QStringLiteral("feature")));
        EXPECT_EQ(failure(runner.fetch(repo.clone.url())).description(), c.words);
    }
    // What the profile that never finished started ends with its shell.
    QFile pid(QFile::decodeName(pidFile));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    const QString stat =
        QStringLiteral("/proc/") + QString::fromLatin1(pid.readAll().trimmed()) + QStringLiteral("/stat");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile record(stat);
            // Gone, or a zombie nobody has reaped yet.
            return !record.open(QIODevice::ReadOnly) || record.readAll().contains(") Z ");
        },
        20000));
}
