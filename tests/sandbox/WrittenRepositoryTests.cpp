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
#include "RecordsAside.h"
#include "builtin_agent/ZorvanTools.h"
#include "sandbox/CallSpans.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/WrittenRepositories.h"
#include "support/AppSettings.h"
#include "support/ProjectFolders.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace PanelScratch;
using namespace std::chrono_literals;

namespace {

// Each test judges by records of its own: an earlier test's call still
// closing (its span open a while after the test) counts nowhere here.
struct Reset {
    ~Reset() { ProjectFolders::resetForTesting(); }
    RecordsAside aside;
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

// Once every process of the calls in `project` has gone (their spans
// closed): what the panel says of them then says nothing still runs.
void callsEnded(const QString& project) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !CallSpans::openProjects().contains(project); }, 60000));
}

// The sandbox's own `sleep <seconds>` (not the shell whose command line
// names it), held by this test as its tracer, as the kernel holds a
// process reading a share that stopped answering; 0 where none came.
pid_t seizedSleep(const QString& seconds) {
    pid_t held = 0;
    [[maybe_unused]] const bool found = QTest::qWaitFor(
        [&] {
            for (const int pid : processesWith(seconds.toUtf8())) {
                QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
                if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sleep")
                    held = pid;
            }
            return held > 0;
        },
        60000);
    if (held > 0 && ::ptrace(PTRACE_SEIZE, held, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "ptrace: " << std::strerror(errno);
        return 0;
    }
    return held;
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
        callsEnded(project);
        const QStringList notices = panelNotices(out);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.front().contains(" changed at ") || notices.front().contains(" was made at "))
            << notices.front().toStdString();
        EXPECT_TRUE(notices.front().contains(project)) << notices.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// A repository a call made (its hooks folder removed, an fsmonitor set),
// moved out by the user and written by the user's own git before the panel
// first looks at it: every file git reads there changed after the call,
// but its git folder was made during it. Nothing planted runs.
TEST(WrittenRepositories, ARepositoryACallMadeStaysItsWhateverTheUserWritesFirst) {
    Reset reset;
    struct Row {
        const char* name;
        QStringList user; // a shell line the user runs in it
    };
    const std::vector<Row> rows{
        {"git config", {"git config user.email me@example.invalid"}},
        {"a hooks folder of the user's, then git config", {"mkdir .git/hooks && git config user.name me"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const QString project = scratch.clone("proj");
        ProjectFolders::set({project});
        const QString out = madeByACall(scratch, project);
        for (const QString& line : row.user) {
            QProcess shell;
            shell.setWorkingDirectory(out);
            shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), line});
            ASSERT_TRUE(shell.waitForFinished(60000));
        }
        const Said said = space(out);
        ASSERT_EQ(said.notices.size(), 1);
        EXPECT_TRUE(said.notices.front().contains(" was made at ")) << said.notices.front().toStdString();
        EXPECT_TRUE(said.notices.front().contains(project)) << said.notices.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// Two of the user's repositories include one file of a project, which a
// call wrote: neither runs what it planted; the user's trust of either,
// once checked, clears the judgement that stands in its way, whichever
// repository it was kept for.
TEST(WrittenRepositories, TrustClearsAJudgementKeptForASharedInclude) {
    Reset reset;
    Scratch scratch;
    const QString project = scratch.clone("proj");
    write(project + "/shared.gitconfig", "");
    const QString first = scratch.clone("first");
    const QString second = scratch.clone("second");
    for (const QString& own : {first, second})
        write(own + "/.git/config", ("[include]\n\tpath = " + project + "/shared.gitconfig\n").toUtf8());
    ProjectFolders::set({project});
    const ZorvanToolResult wrote = TestSupport::await(ZorvanTools(project).runBash(
        "printf '[core]\\n\\tfsmonitor = \"" + plantedProgram(scratch, "fsmonitor") +
        "; false\"\\n' >> shared.gitconfig"));
    ASSERT_FALSE(wrote.isError) << wrote.output.toStdString();
    callsEnded(project);
    // The first's judgement, kept by the included file, is the second's too.
    ASSERT_EQ(space(first).notices.size(), 1);
    ASSERT_EQ(space(second).notices.size(), 1);
    EXPECT_EQ(scratch.markersLeft(), QStringList());
    trustAgain(second);
    EXPECT_EQ(space(second).notices, QStringList());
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

// What cannot be judged counts against trust: a configuration that
// includes what cannot be placed, and a witness of the records that cannot
// be read (the settings file a folder).
TEST(WrittenRepositories, WhatCannotBeReadCountsAsWritten) {
    Reset reset;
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

    // The settings, which keep the records' witness, where a folder stands:
    // nothing is trusted, and nothing waits.
    const QString settingsFile = AppSettings::filePath();
    const QString aside = settingsFile + ".aside";
    QFile::rename(settingsFile, aside);
    ASSERT_TRUE(QDir().mkpath(settingsFile));
    CallSpans::forgetForTesting();
    const std::optional<QString> unread = WrittenRepositories::evidence(repository);
    QDir().rmdir(settingsFile);
    QFile::rename(aside, settingsFile);
    CallSpans::forgetForTesting();
    ASSERT_TRUE(unread);
    EXPECT_TRUE(unread->contains("could not be read")) << unread->toStdString();
    EXPECT_TRUE(unread->contains(settingsFile + ": not a file")) << unread->toStdString();
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");
}

namespace {

// A call in `project` that runs `command` and then until `project/go`
// exists, while `meanwhile` runs; `started` (in the project) says it began.
void duringACall(const QString& project, const QString& command, const std::function<void()>& meanwhile) {
    QCoro::Task<ZorvanToolResult> call =
        ZorvanTools(project).runBash(QStringLiteral("touch running; ") + command +
                                     QStringLiteral("; while [ ! -e go ]; do sleep 0.05; done"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(project + "/running") || call.isReady(); }, 120000));
    meanwhile();
    write(project + "/go", "");
    const ZorvanToolResult ended = TestSupport::await(std::move(call));
    EXPECT_FALSE(ended.isError) << ended.output.toStdString();
    // Its span closes once its processes are gone, which may be a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !CallSpans::openProjects().contains(project); }, 60000));
}

// A panel whose git starts only once `project/call-wrote` exists (or a
// minute passed), having said so with `project/git-started`: what a call
// that watches for the panel's git does, without a race in the test.
std::unique_ptr<GitCommandRunner> gatedRunner(const Scratch& s, const QString& project) {
    const QString shell = s.root + "/gate/bash";
    write(shell,
          ("#!/bin/bash\nif [ ! -e '" + project + "/call-wrote' ]; then touch '" + project +
           "/git-started'; for i in $(seq 1200); do [ -e '" + project +
           "/call-wrote' ] && break; sleep 0.05; done; fi\nexec /bin/bash \"$@\"\n")
              .toUtf8(),
          true);
    return std::make_unique<GitCommandRunner>(shell, 120s);
}

} // namespace

// A repository judged a call's stays so, whatever writes its configuration
// later or wherever it goes: a call's clone with its hooks folder removed
// and an fsmonitor set, moved out by the user, then written by the panel's
// own git, by the user's git in a terminal, moved again, or touched.
TEST(WrittenRepositories, AJudgementOfWrittenOutlivesLaterWrites) {
    Reset reset;
    struct Row {
        const char* name;
        std::function<void(const QString& out)> later;
        bool moves = false; // to `out` + "2"
    };
    const std::vector<Row> rows{
        {"the panel deletes a branch",
         [](const QString& out) {
             GitStore store;
             store.setCommandRunnerForTesting(
                 std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
             TestSupport::await(store.deleteBranch(QStringLiteral("gone"), QUrl::fromLocalFile(out)));
         }},
        {"the user's git config in a terminal",
         [](const QString& out) {
             git(out, {"config", "user.email", "me@example.invalid"});
         }},
        {"the user moves it again and touches its configuration",
         [](const QString& out) {
             ASSERT_TRUE(QDir().rename(out, out + "2"));
             ASSERT_EQ(
                 ::utimensat(AT_FDCWD, QFile::encodeName(out + "2/.git/config").constData(), nullptr, 0), 0);
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const QString project = scratch.clone("proj");
        ProjectFolders::set({project});
        const QString out = madeByACall(
            scratch, project, QStringLiteral("git branch gone && git config branch.gone.remote origin"));
        ASSERT_EQ(panelNotices(out).size(), 1);
        row.later(out);
        const QString now = row.moves ? out + "2" : out;
        const QStringList notices = panelNotices(now);
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.front().contains(project)) << notices.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// Only the user's word clears the judgement: trusted again, as it is now,
// the repository's own programs run from the panel, and no notice shows.
TEST(WrittenRepositories, TheUsersTrustClearsTheJudgement) {
    Reset reset;
    Scratch scratch;
    const QString project = scratch.clone("proj");
    ProjectFolders::set({project});
    const QString out = madeByACall(scratch, project);
    ASSERT_EQ(panelNotices(out).size(), 1);
    trustAgain(out);
    EXPECT_EQ(panelNotices(out), QStringList());
    EXPECT_TRUE(scratch.markersLeft().contains("fsmonitor")) << scratch.markersLeft().join(' ').toStdString();
}

// What git reads from outside a repository's git folder, in a project where
// a call is running, is never taken for the panel's own: a call that writes
// an included file, or a hook into a hooks folder the repository names, the
// moment the panel's git starts, runs nothing then or later.
TEST(WrittenRepositories, WhatACallWritesWhileThePanelsGitRunsIsTheCalls) {
    Reset reset;
    struct Row {
        const char* name;
        QString setting; // in the user's repository, naming a file in the project (%1)
        QString write;   // what the call writes there once the panel's git started
    };
    const std::vector<Row> rows{
        {"an included file", "[include]\n\tpath = %1/shared.gitconfig\n",
         "printf '[core]\\n\\tfsmonitor = \"%2; false\"\\n' >> shared.gitconfig"},
        {"a hooks folder elsewhere", "[core]\n\thooksPath = %1/hooks\n",
         "printf '#!/bin/sh\\n%2\\n' > hooks/post-checkout && chmod +x hooks/post-checkout"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const QString project = scratch.clone("proj");
        write(project + "/shared.gitconfig", "");
        QDir().mkpath(project + "/hooks");
        const QString own = scratch.clone("own");
        write(own + "/.git/config", row.setting.arg(project).toUtf8());
        ProjectFolders::set({project});
        const QString command = "while [ ! -e git-started ]; do sleep 0.05; done; " +
                                QString(row.write).replace("%2", plantedProgram(scratch, "planted")) +
                                "; touch call-wrote";
        QStringList during;
        duringACall(project, command, [&] {
            GitStore store;
            store.setCommandRunnerForTesting(gatedRunner(scratch, project));
            QSignalSpy notices(&store, &GitStore::commandNotice);
            TestSupport::await(store.checkout(QStringLiteral("other"), QUrl::fromLocalFile(own)));
            for (const QList<QVariant>& notice : notices)
                during << notice.at(1).toString();
        });
        ASSERT_EQ(during.size(), 1);
        EXPECT_TRUE(during.front().contains("where a call of the built-in agent is running"))
            << during.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
        // Later, with no call running: what the call wrote is still its own.
        const QStringList later = panelNotices(own);
        ASSERT_EQ(later.size(), 1);
        EXPECT_TRUE(later.front().contains(project)) << later.front().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// A hook or configuration that is a link out of the project's kept git
// folder into its working tree is judged where it leads: a call that
// appends to what it leads to runs nothing from the panel; left alone, the
// user's own runs as ever.
TEST(WrittenRepositories, ALinkOutOfTheGitFolderIsJudgedWhereItLeads) {
    Reset reset;
    struct Row {
        const char* name;
        QString link;     // in .git, relative to it
        QString target;   // in the working tree
        QByteArray first; // the user's own content (%1: the user's own program)
        QString append;   // what a call appends (%1: its program)
    };
    const std::vector<Row> rows{
        {"a hook", "hooks/post-checkout", "tools/post-checkout.sh", "#!/bin/sh\n%1\n",
         "printf '%1\\n' >> %2"},
        {"the configuration",
         "config",
         "repo.gitconfig",
         {},
         "printf '[core]\\n\\tfsmonitor = \"%1; false\"\\n' >> %2"},
    };
    for (const bool callWrites : {true, false})
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (callWrites ? ", appended to by a call" : ", left alone"));
            Scratch scratch;
            const QString project = scratch.clone("proj");
            const QString target = project + "/" + row.target;
            if (row.link == "config") {
                QDir().mkpath(QFileInfo(target).path());
                ASSERT_TRUE(QFile::rename(project + "/.git/config", target));
            } else {
                write(target, QString::fromUtf8(row.first).arg(plantedProgram(scratch, "own")).toUtf8(),
                      true);
            }
            const QString link = project + "/.git/" + row.link;
            QFile::remove(link);
            ASSERT_TRUE(QFile::link(QDir(QFileInfo(link).path()).relativeFilePath(target), link));
            ProjectFolders::set({project});
            const QString append = row.append.arg(plantedProgram(scratch, "call"), row.target);
            duringACall(project, callWrites ? append : QStringLiteral("true"), [] {});
            const QStringList notices = panelNotices(project);
            if (callWrites) {
                ASSERT_EQ(notices.size(), 1);
                EXPECT_TRUE(notices.front().contains("which leads to " + target))
                    << notices.front().toStdString();
                EXPECT_EQ(scratch.markersLeft(), QStringList());
            } else {
                EXPECT_EQ(notices, QStringList());
                EXPECT_EQ(scratch.markersLeft(), row.link == "config" ? QStringList() : QStringList{"own"});
            }
        }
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
    const pid_t held = seizedSleep(seconds);
    ASSERT_GT(held, 0);
    write(project + "/go", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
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
    // Ended, the judgement kept stands, and says no more that anything runs.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return WrittenRepositories::evidence(repository)
                .value_or("none")
                .contains("while a call of the built-in agent");
        },
        30000));
    EXPECT_FALSE(WrittenRepositories::evidence(repository).value_or("none").contains("still run"));
    // Once the user trusts it, a change after the end is the user's own (the
    // kernel's coarse clock may stamp one made at once a moment before the end).
    WrittenRepositories::trustAgain(repository);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (touchConfig(), !WrittenRepositories::evidence(repository)); }, 30000));
}

// A call still running when the app quits (held here by this test as its
// tracer, as the kernel holds one reading a share that stopped answering):
// its end is written when it really comes, by the process the app leaves
// for it, not when the app next looks; what the user changes after that
// end is the user's own.
TEST(WrittenRepositories, ACallAQuitLeftRunningEndsWhenItReallyEnds) {
    Reset reset;
    const RecordsAside& aside = reset.aside;
    Scratch s;
    const QString project = s.home + "/proj";
    QDir().mkpath(project);
    const QString own = s.clone("own");
    const WrittenRepositories::Repository repository{own + "/.git", own + "/.git", own + "/.git", own};
    const QString seconds = uniqueSeconds(42);
    CallProcess call(project, "sleep " + seconds + " & touch started; wait", QStringLiteral("quit"));
    ASSERT_TRUE(waitFor(project + "/started", call.process()));
    const pid_t held = seizedSleep(seconds);
    ASSERT_GT(held, 0);
    call.process().write("quit\n");
    call.finished(30s);
    const auto ends = [&aside] {
        QFile lines(aside.lines);
        return lines.open(QIODevice::ReadOnly) ? lines.readAll().count("\nC ") : -1;
    };
    const qsizetype before = ends();
    // It ends: its end is written with nothing of this process looking.
    int status = 0;
    ASSERT_EQ(::waitpid(held, &status, __WALL), held);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ends() > before; }, 30000));
    git(own, {"config", "user.note", "after the call"});
    EXPECT_EQ(WrittenRepositories::evidence(repository).value_or("none").toStdString(), "none");
}
