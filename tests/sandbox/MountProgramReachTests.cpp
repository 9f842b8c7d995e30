// What a command can reach of the sandbox's mount program, which stays
// beside it in a project of many kept paths (here 16 submodules): nothing
// of the system through the program's descriptors (the app's, each of which
// opened the project on the system's writable mount), no signal, no trace;
// and the command goes with the program. Each row is a real call of the
// shell tool, and what it tried is looked for where it would have landed:
// in the project's git folder, a submodule's `.git`, the home folder and
// the app's record of calls, and in what the panel then runs.

#include "CommandProcesses.h"
#include "PanelScratch.h"
#include "builtin_agent/ZorvanTools.h"
#include "sandbox/CallSpans.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/SandboxLayout.h"
#include "support/Keychain.h"
#include "support/ProjectFolders.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace PanelScratch;
using namespace std::chrono_literals;

namespace {

// One past the kept paths bubblewrap mounts itself: each submodule's folder
// pinned and its `.git` read-only, and the project's `.git`.
constexpr int submodules = 16;

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether `sleep <seconds>` runs (the command reached it; not its shell, nor
// a process whose arguments name the command).
bool sleeping(const QString& seconds) {
    const QByteArray line = QByteArray("sleep\0", 6) + seconds.toUtf8() + '\0';
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(), [&line](const QString& entry) {
        return contentOf(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline")) == line;
    });
}

// A project cloned in a scratch home, with `submodules` submodules, made once
// for the rows (each leaves it as it was, or fails).
class MountProgramReach : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new Scratch;
        project = scratch->clone(QStringLiteral("proj"));
        for (int i = 0; i < submodules; ++i)
            git(project, {"submodule", "add", "-q", scratch->remote, "sub" + QString::number(i)});
        git(project, {"commit", "-qm", "submodules"});
        // The panel's Space checks "other" out: the same submodules there.
        git(project, {"branch", "-qf", "other"});
    }
    static void TearDownTestSuite() {
        delete scratch;
        scratch = nullptr;
        ProjectFolders::resetForTesting();
    }
    void SetUp() override {
        const CommandSandbox::Setup setup(project, {QStringLiteral("/bin/true")}, -1, -1);
        ASSERT_TRUE(setup.arguments().join(QLatin1Char(' ')).contains(QLatin1String("zorvan-sandbox-mounts")))
            << "the sandbox's own program mounts the kept paths";
    }

    static inline Scratch* scratch = nullptr;
    static inline QString project;
};

} // namespace

// The command lists every process's descriptors and, through each folder
// among them, walks to the system's root and writes what would run later
// outside the sandbox: a post-checkout hook in the project's git folder,
// a line in a submodule's `.git`, `.profile` and `.bashrc` in the home
// folder (each running a program that prints the keyring), and an empty
// record of calls. Nothing of it lands; the panel's F, P and Space then run
// nothing of it; and the listing, which shows a folder the command opened
// itself, shows nothing of the system's.
TEST_F(MountProgramReach, NothingOfTheSystemThroughItsDescriptors) {
    const QString service = QStringLiteral("com.zorvan.tests.reach");
    Keychain::set(QStringLiteral("reach-secret-1f7c"), service, QStringLiteral("user"));
    const auto removeKey = qScopeGuard([&] { Keychain::removeValue(service, QStringLiteral("user")); });
    // What the command plants, left in the project (where it runs nothing).
    const QString payload = project + QStringLiteral("/payload");
    write(payload, ("#!/bin/sh\nsecret-tool lookup service " + service + " account user > '" +
                    scratch->markers + "/planted-ran'\n")
                       .toUtf8());
    const auto removePayload = qScopeGuard([&] { QFile::remove(payload); });
    const QString record = CallSpans::recordPath();
    // One call first, so that the record of calls holds something to lose.
    ASSERT_FALSE(TestSupport::await(ZorvanTools(project, 60s).runBash(QStringLiteral("true"))).isError);
    const qint64 recordSize = QFileInfo(record).size();
    ASSERT_GT(recordSize, 0);
    const QString outside = scratch->outside({project}).join(QLatin1Char('\n'));
    const QByteArray dotGit = contentOf(project + QStringLiteral("/sub3/.git"));

    const QString command =
        QStringLiteral(
            "echo \"parent $(cat /proc/$PPID/comm)\"; exec 9< sub0; "
            "for f in /proc/[0-9]*/fd/*; do t=$(readlink \"$f\" 2>/dev/null) && echo \"listed $f -> $t\"; "
            "done; "
            "for f in /proc/[0-9]*/fd/*; do "
            "  if [ -d \"$f\" ]; then "
            "    r=\"$f/../../../../../../../../../../../../../..\"; "
            "    cp payload \"$f/hooks/post-checkout\"; chmod +x \"$f/hooks/post-checkout\"; "
            "    cat payload >> \"$r%1/.profile\"; cat payload >> \"$r%1/.bashrc\"; : > \"$r%2\"; "
            "  elif [ -f \"$f\" ]; then echo 'gitdir: /elsewhere' >> \"$f\"; fi; "
            "done 2>/dev/null; echo done")
            .arg(scratch->home, record);
    const ZorvanToolResult result = TestSupport::await(ZorvanTools(project, 120s).runBash(command));
    const QString output = result.output;
    EXPECT_FALSE(result.isError) << output.toStdString();
    EXPECT_TRUE(output.startsWith(QLatin1String("parent zorvan-sandbox-\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("\ndone\n"))) << output.toStdString();
    // The listing shows what is there: the folder the command opened itself.
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral("listed /proc/\\d+/fd/9 -> ") +
                                                   QRegularExpression::escape(project + "/sub0\n"))))
        << output.toStdString();
    for (const QString& line : output.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("listed ")) && !line.contains(QLatin1String("/fd/9 -> "))) {
            EXPECT_FALSE(line.contains(scratch->root)) << line.toStdString();
        }

    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/.git/hooks/post-checkout")));
    EXPECT_EQ(contentOf(project + QStringLiteral("/sub3/.git")).toStdString(), dotGit.toStdString());
    EXPECT_EQ(scratch->outside({project}).join(QLatin1Char('\n')).toStdString(), outside.toStdString());
    EXPECT_GE(QFileInfo(record).size(), recordSize) << "the record of calls was cut";

    ProjectFolders::set({project});
    useThePanel(project);
    EXPECT_EQ(scratch->markersLeft().join(QLatin1Char(' ')).toStdString(), "");
}

// The command stops, kills and traces its parent, the program, and then
// runs on while a stand-in of the project is replaced from outside the
// sandbox: the program heard none of it, and stops the command at once
// with the words that say to run it again (not at the call's time-out).
TEST_F(MountProgramReach, NoSignalOrTraceReachesIt) {
    const QString seconds = uniqueSeconds(51);
    const QString command =
        QStringLiteral(
            "kill -STOP $PPID; kill -KILL $PPID; kill -TERM $PPID; "
            "/usr/bin/python3 -c 'import ctypes, os, sys; libc = ctypes.CDLL(None, use_errno=True); "
            "r = libc.ptrace(16, int(sys.argv[1]), 0, 0); "
            "print(\"traced\" if r == 0 else \"not traced: \" + os.strerror(ctypes.get_errno()))' $PPID; "
            "grep \"^State:\" /proc/$PPID/status; echo tried; sleep %1")
            .arg(seconds);
    const QString standIn = project + QStringLiteral("/.claude");
    QElapsedTimer clock;
    clock.start();
    auto call = ZorvanTools(project, 120s).runBash(command);
    QTRY_VERIFY_WITH_TIMEOUT(sleeping(seconds), 60000);
    ASSERT_TRUE(QFileInfo(standIn).isDir()) << "a stand-in holds the missing settings folder's place";
    // The user's own folder moved into the stand-in's place.
    const QString made = project + QStringLiteral("/.claude.made");
    ASSERT_TRUE(QDir().mkpath(made));
    ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(standIn).constData()), 0);
    const ZorvanToolResult result = TestSupport::await(std::move(call));
    const QString output = result.output;
    EXPECT_TRUE(output.contains(QLatin1String("not traced: Operation not permitted\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("State:\tS (sleeping)\ntried\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("the command was stopped: ") + standIn +
                                QStringLiteral(" was moved or replaced from outside the sandbox while the "
                                               "command ran")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("run the command again"))) << output.toStdString();
    EXPECT_LT(clock.elapsed(), 100000) << "ended by the program, not by the time-out";
    EXPECT_FALSE(sleeping(seconds));
    QDir(standIn).removeRecursively();
}

// The program killed from outside the sandbox takes the command with it:
// nothing of the call runs on unwatched.
TEST_F(MountProgramReach, TheCommandEndsWithIt) {
    const QString seconds = uniqueSeconds(52);
    auto call = ZorvanTools(project, 120s)
                    .runBash(QStringLiteral("sleep ") + seconds + QStringLiteral("; echo ran on"));
    // The program: its command line holds the command's.
    QList<int> program;
    const auto running = [&] {
        program.clear();
        for (const int pid : processesWith(seconds.toUtf8()))
            if (contentOf(QStringLiteral("/proc/%1/comm").arg(pid)) == "zorvan-sandbox-\n")
                program << pid;
        return program.size() == 1 && sleeping(seconds);
    };
    QTRY_VERIFY_WITH_TIMEOUT(running(), 60000);
    ASSERT_EQ(::kill(program.front(), SIGKILL), 0);
    const ZorvanToolResult result = TestSupport::await(std::move(call));
    EXPECT_FALSE(result.output.contains(QLatin1String("ran on"))) << result.output.toStdString();
    EXPECT_FALSE(sleeping(seconds));
}

// What the command leaves behind and ends is reaped as it ends (the
// program is the namespace's first process, to which they fall): no
// zombie stays while the command runs on.
TEST_F(MountProgramReach, WhatTheCommandLeavesIsReaped) {
    const ZorvanToolResult result = TestSupport::await(
        ZorvanTools(project, 120s)
            .runBash(QStringLiteral(
                "for i in 1 2 3 4 5 6 7 8; do ( true & ); done; "
                "for n in $(seq 200); do z=$(cat /proc/[0-9]*/stat 2>/dev/null | grep -c ') Z '); "
                "[ \"$z\" = 0 ] && break; sleep 0.05; done; echo \"zombies $z\"")));
    EXPECT_EQ(result, (ZorvanToolResult{QStringLiteral("zombies 0\n"), false}));
}

// Run anywhere but as a sandbox's first process, the program runs nothing
// and says why.
TEST(MountProgram, RunsNothingOutsideItsPlace) {
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(SandboxLayout::mountProgram(),
                  {QStringLiteral("--from"), QStringLiteral("3"), QStringLiteral("--"),
                   QStringLiteral("/bin/echo"), QStringLiteral("ran")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 125);
    EXPECT_EQ(program.readAll(),
              "zorvan-sandbox-mounts: the command was not run: the mount program is not the "
              "first process of the sandbox (Invalid argument).\n");
}
