// The panel's git commands against start-up files that never let git run:
// a `.bashrc` that exits where the shell is not interactive, a profile that
// never finishes. Neither passes for git's success; each fails in words that
// quote the start-up files, within the start-up bound.

#include "GitTestRepo.h"
#include "ScopedEnv.h"
#include "ShortStartUp.h"
#include "TestSupport.h"
#include "git/GitCommandRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

using TestSupport::await;
using namespace std::chrono_literals;

namespace {

// A repository with one commit, cloned from a bare remote, and a home whose
// start-up files are the case's, for bash as the login shell.
struct StartUpCase {
    GitTestRepo remote{true};
    GitTestRepo clone;
    QTemporaryDir home;
    std::optional<ScopedEnv> homeVariable;

    StartUpCase(const QByteArray& profile, const QByteArray& bashrc) {
        clone.write("a.txt", "1\n");
        clone.commitAll("first");
        clone.git({"remote", "add", "origin", remote.path()});
        clone.git({"push", "-q", "-u", "origin", "main"});
        write(".profile", profile);
        write(".bashrc", bashrc);
        homeVariable.emplace("HOME", home.path().toUtf8());
    }

    void write(const char* name, const QByteArray& text) {
        QFile file(home.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    static GitCommandError failure(QCoro::Task<QString> task) {
        try {
            const QString output = await(std::move(task));
            ADD_FAILURE() << "succeeded with " << output.toStdString();
        } catch (const GitCommandError& error) {
            return error;
        }
        return GitCommandError({}, 0, {});
    }

    bool hasBranch(const QString& name) const {
        return !clone.git({"branch", "--list", name}).trimmed().isEmpty();
    }
};

// Debian's ~/.profile: bash reads ~/.bashrc from it.
const QByteArray debianProfile = "if [ -n \"$BASH_VERSION\" ] && [ -f \"$HOME/.bashrc\" ]; then\n"
                                 "    . \"$HOME/.bashrc\"\nfi\n";

bool ended(pid_t pid) {
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return true;
    pollfd exited{fd, POLLIN, 0};
    const bool gone = ::poll(&exited, 1, 20000) == 1;
    ::close(fd);
    return gone;
}

} // namespace

// A `.bashrc` that exits (rather than returns) for shells that are not
// interactive ends the shell before git runs, with status 0: the branch is
// not made, and the words say why.
TEST(GitCommandStartUp, AnExitBeforeGitRanIsNeverItsSuccess) {
    StartUpCase c(debianProfile, "case $- in *i*) ;; *) echo 'not interactive, bye'; exit;; esac\n");
    GitCommandRunner runner(QStringLiteral("/bin/bash"), 120s);
    const QString words = QStringLiteral(
        "Your shell's start-up files ended the shell before it was ready (it exited with status 0): they may "
        "exit, or start another program in its place. Let them do that only where a terminal is attached "
        "([ -t 0 ] tells). They printed: “not interactive, bye”");
    const GitCommandError branch = c.failure(runner.createBranch(QStringLiteral("feature"), c.clone.url()));
    EXPECT_EQ(branch.description(), words);
    EXPECT_FALSE(c.hasBranch(QStringLiteral("feature")));
    EXPECT_EQ(c.failure(runner.fetch(c.clone.url())).description(), words);
}

// A profile that never finishes fails the command once the start-up bound
// has passed, not the command's two minutes; what it left running ends.
TEST(GitCommandStartUp, AProfileThatNeverFinishesFailsWithinTheBound) {
    QTemporaryDir pids;
    const QByteArray pidFile = QFile::encodeName(pids.filePath(QStringLiteral("profile.pid")));
    StartUpCase c("echo still starting\nsleep 300 & echo $! > '" + pidFile + "'; wait\n", {});
    const ShortStartUp bound(1500ms);
    GitCommandRunner runner(QStringLiteral("/bin/bash"), 120s);
    const GitCommandError branch = c.failure(runner.createBranch(QStringLiteral("feature"), c.clone.url()));
    EXPECT_EQ(
        branch.description(),
        QStringLiteral("Your shell's start-up files did not finish in 1.5 s: they may wait for input or "
                       "start another shell. Let them do that only where a terminal is attached ([ -t 0 ] "
                       "tells). They printed: “still starting”"));
    EXPECT_FALSE(c.hasBranch(QStringLiteral("feature")));
    QFile pid(QFile::decodeName(pidFile));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly));
    EXPECT_TRUE(ended(pid_t(pid.readAll().trimmed().toInt())));
}
