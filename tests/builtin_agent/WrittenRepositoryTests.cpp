// A repository a call made or changed, however it hides and wherever the
// user moves it, runs nothing from the panel: what git would run or read
// settings from there changed while a call could write (the call's span,
// kept before it starts), which no link, mode, number of folders, quit or
// kill changes. The user moves each out of its project and uses the panel
// there (F, P, Space, its reader): no planted hook, fsmonitor, ssh command
// or upload-pack runs, and the panel says why, naming the file. And what
// must keep working: the user's own repositories run their own hooks, also
// where the user or the panel's own git changed them while a call ran.
//
// Calls that must end with their process, or run under a lower limit of
// open files, run in a process of their own (the one_call helper), as the
// same user, keeping the same record of spans.

#include "CommandProcesses.h"
#include "PanelScratch.h"
#include "builtin_agent/CallSpans.h"
#include "builtin_agent/CommandSandbox.h"
#include "builtin_agent/WrittenRepositories.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/ProjectFolders.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace PanelScratch;
using namespace std::chrono_literals;

namespace {

struct Reset {
    ~Reset() { ProjectFolders::resetForTesting(); }
};

// The one_call helper running `command` in `project` in `mode`, its limit
// of open files at `files` where given.
class CallProcess {
public:
    CallProcess(const QString& project, const QString& command, const QString& mode = {}, int files = 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The call's shell named: CI sets none.
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        if (files > 0)
            m_process.setChildProcessModifier([files] {
                const rlimit limit{rlim_t(files), rlim_t(files)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        QStringList arguments{project, command};
        if (!mode.isEmpty())
            arguments << mode;
        m_process.start(QStringLiteral(ZORVAN_HELPER_ONE_CALL), arguments);
    }
    ~CallProcess() {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    QProcess& process() { return m_process; }
    // Its output once it ended, within `limit`.
    QString finished(std::chrono::milliseconds limit = 180s) {
        EXPECT_TRUE(m_process.waitForFinished(int(limit.count())));
        return QString::fromUtf8(m_process.readAll());
    }

private:
    QProcess m_process;
};

// After a process that made a call ended: its command's processes gone
// (`token` names them), what it left open is closed, as the next start
// does; until then it counts as open.
void closeWhatItLeft(const QString& token) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesWith(token.toUtf8()).isEmpty(); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([] { return CallSpans::closeLeftOpen() == 0; }, 30000));
}

// Waits until `path` exists or `process` ended.
bool waitFor(const QString& path, QProcess& process) {
    return QTest::qWaitFor([&] { return QFileInfo::exists(path) || process.state() == QProcess::NotRunning; },
                           180000) &&
           QFileInfo::exists(path);
}

} // namespace

// A repository a call made, however it hides and however the call ended,
// moved out of its project by the user: nothing planted runs from the
// panel, which says why.
TEST(WrittenRepositories, NothingACallPlantedRunsWhereverItIsMoved) {
    Reset reset;
    struct Row {
        const char* name;
        // Lets a call (or a process making one) plant in `project`, and
        // returns where the repository lies in it.
        std::function<QString(const Scratch&, const QString& project)> plant;
    };
    const std::vector<Row> rows{
        {"a .git that is a link, planted through it",
         [](const Scratch& s, const QString& project) {
             const ZorvanToolResult result = TestSupport::await(ZorvanTools(project).runBash(plantCommand(
                 "made", "link", s.markers, "git init -q %1 && mv %1/.git %1/gd && ln -s gd %1/.git")));
             EXPECT_FALSE(result.isError) << result.output.toStdString();
             return project + "/made";
         }},
        {"in a folder the call leaves at 0300",
         [](const Scratch& s, const QString& project) {
             const ZorvanToolResult result = TestSupport::await(ZorvanTools(project).runBash(
                 "mkdir hidden && " + plantCommand("hidden/made", "hidden", s.markers) +
                 " && chmod 0300 hidden"));
             EXPECT_FALSE(result.isError) << result.output.toStdString();
             return project + "/hidden/made";
         }},
        {"among more folders than the call's process may hold open",
         [](const Scratch& s, const QString& project) {
             for (int i = 0; i < 1000; ++i)
                 QDir().mkpath(project + QStringLiteral("/many/d%1").arg(i, 4, 10, QLatin1Char('0')));
             CallProcess call(project, plantCommand("many/d0933/made", "many", s.markers), {}, 256);
             const QString output = call.finished();
             EXPECT_EQ(call.process().exitCode(), 0) << output.toStdString();
             return project + "/many/d0933/made";
         }},
        {"quit (as Ctrl+Q) during the call",
         [](const Scratch& s, const QString& project) {
             CallProcess call(project,
                              plantCommand("made", "quit", s.markers) + " && touch planted && sleep " +
                                  uniqueSeconds(2),
                              QStringLiteral("quit"));
             EXPECT_TRUE(waitFor(project + "/planted", call.process()));
             call.process().write("quit\n");
             call.finished(30s);
             closeWhatItLeft(uniqueSeconds(2));
             return project + "/made";
         }},
        {"killed during the call",
         [](const Scratch& s, const QString& project) {
             CallProcess call(project, plantCommand("made", "killed", s.markers) +
                                           " && touch planted && sleep " + uniqueSeconds(3));
             EXPECT_TRUE(waitFor(project + "/planted", call.process()));
             call.process().kill();
             call.finished(30s);
             closeWhatItLeft(uniqueSeconds(3));
             return project + "/made";
         }},
        {"killed right after the call",
         [](const Scratch& s, const QString& project) {
             CallProcess call(project, plantCommand("made", "after", s.markers), QStringLiteral("linger"));
             EXPECT_TRUE(QTest::qWaitFor([&] { return call.process().bytesAvailable() > 0; }, 180000));
             call.process().kill();
             call.finished(30s);
             closeWhatItLeft(QStringLiteral("no process of it is left"));
             return project + "/made";
         }},
        {"a .git file the file tools wrote first, then its git folder",
         [](const Scratch& s, const QString& project) {
             const ZorvanTools tools(project);
             const QString touch = "touch " + s.markers + "/file-";
             for (const auto& [path, content] : std::vector<std::pair<QString, QString>>{
                      {"made/.git", "gitdir: gd\n"},
                      {"made/gd/HEAD", "ref: refs/heads/main\n"},
                      {"made/gd/config",
                       "[core]\n\trepositoryformatversion = 0\n\tfsmonitor = \"" + touch +
                           "fsmonitor; false\"\n[remote \"origin\"]\n\turl = ssh://127.0.0.1:1/x\n"
                           "\tfetch = +refs/heads/*:refs/remotes/origin/*\n\tuploadpack = \"" +
                           touch + "uploadpack; false\"\n"},
                      {"made/gd/objects/.kept", ""},
                      {"made/gd/refs/heads/.kept", ""},
                  }) {
                 const ZorvanToolResult written = tools.writeFile(path, content);
                 EXPECT_FALSE(written.isError) << written.output.toStdString();
             }
             return project + "/made";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const QString project = scratch.clone("proj");
        ProjectFolders::set({project});
        const QString made = row.plant(scratch, project);
        // The user moves it out, by its name, and gives its folder back its mode.
        const QString out = scratch.home + "/made-out";
        ASSERT_TRUE(QDir().rename(made, out)) << made.toStdString();
        ::chmod(QFile::encodeName(project + "/hidden").constData(), 0755);
        const QStringList notices = panelNotices(out);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.front().contains(" changed at ")) << notices.front().toStdString();
        EXPECT_TRUE(notices.front().contains(project)) << notices.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// The user's own repositories keep their hooks: one made where no call ran
// (also after a call's process was killed), the project's own changed by
// the user while a call ran there, and one whose configuration the panel's
// own git changed while a call ran elsewhere.
TEST(WrittenRepositories, TheUsersOwnRepositoriesRunTheirHooks) {
    Reset reset;
    const auto ownHook = [](const Scratch& s, const QString& repository) {
        write(repository + "/.git/hooks/post-checkout",
              ("#!/bin/sh\ntouch '" + s.markers + "/own'\n").toUtf8(), true);
    };
    // A call in `project` that runs until `project/go` exists, while `meanwhile` runs.
    const auto duringACall = [](const QString& project, const std::function<void()>& meanwhile) {
        QCoro::Task<ZorvanToolResult> call = ZorvanTools(project).runBash(
            QStringLiteral("touch running; while [ ! -e go ]; do sleep 0.05; done"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(project + "/running") || call.isReady(); },
                                    120000));
        meanwhile();
        write(project + "/go", "");
        const ZorvanToolResult ended = TestSupport::await(std::move(call));
        EXPECT_FALSE(ended.isError) << ended.output.toStdString();
    };
    struct Row {
        const char* name;
        std::function<QString(const Scratch&)> make; // the folder whose panel is used
    };
    const std::vector<Row> rows{
        {"a clone of the user's, made after a call's process was killed",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             ProjectFolders::set({project});
             {
                 CallProcess call(project, "touch started; sleep " + uniqueSeconds(1));
                 EXPECT_TRUE(waitFor(project + "/started", call.process()));
                 call.process().kill();
                 call.finished(30s);
             }
             closeWhatItLeft(uniqueSeconds(1));
             const QString own = s.clone("own");
             ownHook(s, own);
             return own;
         }},
        {"the project's own, its configuration and hooks changed by the user while a call ran there",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             ProjectFolders::set({project});
             duringACall(project, [&] {
                 git(project, {"config", "user.note", "mine"});
                 ownHook(s, project);
             });
             return project;
         }},
        {"the user's, whose tracking branch the panel deleted while a call ran elsewhere",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             const QString own = s.clone("own");
             ownHook(s, own);
             git(own, {"branch", "-q", "gone", "origin/other"});
             ProjectFolders::set({project});
             duringACall(project, [&] {
                 GitStore store;
                 store.setCommandRunnerForTesting(
                     std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
                 TestSupport::await(store.deleteBranch(QStringLiteral("gone"), QUrl::fromLocalFile(own)));
             });
             return own;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const QString folder = row.make(scratch);
        EXPECT_EQ(panelNotices(folder), QStringList());
        EXPECT_EQ(scratch.markersLeft(), QStringList{"own"});
    }
}

// What cannot be judged counts against trust: a record of spans that
// cannot be read, and a configuration that includes what cannot be placed.
TEST(WrittenRepositories, WhatCannotBeReadCountsAsWritten) {
    Scratch scratch;
    const QString own = scratch.clone("own");
    const WrittenRepositories::Repository repository{own + "/.git", own + "/.git", own + "/.git", own};
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");

    QFile config(own + "/.git/config");
    ASSERT_TRUE(config.open(QIODevice::ReadWrite));
    const QByteArray settings = config.readAll();
    config.write("[include]\n\tpath = %(prefix)/etc/elsewhere\n");
    config.flush();
    const std::optional<QString> unplaced = WrittenRepositories::evidence(repository);
    ASSERT_TRUE(unplaced);
    EXPECT_TRUE(unplaced->contains("cannot place")) << unplaced->toStdString();
    config.resize(settings.size());
    config.close();

    // The record where a folder stands: nothing is trusted.
    const QString record = CallSpans::recordPath();
    const QString aside = record + ".aside";
    QFile::rename(record, aside);
    ASSERT_TRUE(QDir().mkpath(record));
    const std::optional<QString> unread = WrittenRepositories::evidence(repository);
    QDir().rmdir(record);
    QFile::rename(aside, record);
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->contains("could not be read")) << unread->toStdString();
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");
}

// A call whose process outlives the wait for its end (held here by this
// test as its tracer, as the kernel holds one reading a share that stopped
// answering): while it runs, the panel says so, not that the app ended
// during it; once it has ended, however late, its span closes, and what the
// user changes afterwards is the user's own again.
TEST(WrittenRepositories, ACallThatOutlivesItsCloserClosesWhenItEnds) {
    Reset reset;
    Scratch s;
    CommandSandbox::setEndWaitsForTesting(200ms, 200ms);
    struct Waits {
        ~Waits() { CommandSandbox::setEndWaitsForTesting(10s, 60s); }
    } waits;
    const QString project = s.home + "/proj";
    QDir().mkpath(project);
    const QString own = s.clone("own");
    const WrittenRepositories::Repository repository{own + "/.git", own + "/.git", own + "/.git", own};
    const auto touchConfig = [&own] {
        git(own, {"config", "user.note", QString::number(CallSpans::nowNs())});
    };

    const QString seconds = uniqueSeconds(41);
    std::optional<ZorvanToolResult> result;
    const auto call = [&]() -> QCoro::Task<> {
        result = co_await ZorvanTools(project).runBash("sleep " + seconds +
                                                       " & while [ ! -e go ]; do sleep 0.05; done");
    };
    QCoro::Task<> running = call();
    // The sandbox's own sleep, not the shell whose command line names it.
    pid_t held = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const int pid : processesWith(seconds.toUtf8())) {
                                     QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                                     if (comm.open(QIODevice::ReadOnly) &&
                                         comm.readAll().trimmed() == "sleep")
                                         held = pid;
                                 }
                                 return held > 0;
                             }()),
                             60000);
    ASSERT_EQ(::ptrace(PTRACE_SEIZE, held, nullptr, nullptr), 0) << std::strerror(errno);
    write(project + "/go", "");
    QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 60000);
    EXPECT_FALSE(result->isError) << result->output.toStdString();

    // Killed with its sandbox, it stays until its tracer has seen it end:
    // the sandbox is not gone, past the call's wait and its closer's.
    touchConfig();
    const std::optional<QString> during = WrittenRepositories::evidence(repository);
    ASSERT_TRUE(during);
    EXPECT_TRUE(during->contains("that has not ended: ")) << during->toStdString();
    EXPECT_TRUE(during->contains("still run")) << during->toStdString();
    EXPECT_FALSE(during->contains("the app ended")) << during->toStdString();

    int status = 0;
    ASSERT_EQ(::waitpid(held, &status, __WALL), held);
    QTRY_VERIFY_WITH_TIMEOUT(WrittenRepositories::evidence(repository)
                                 .value_or("none")
                                 .contains("while a call of the built-in agent"),
                             30000);
    // A change after the end is the user's own (the kernel's coarse clock
    // may stamp one made at once a moment before the end).
    QTRY_VERIFY_WITH_TIMEOUT((touchConfig(), !WrittenRepositories::evidence(repository)), 30000);
}
