// The app's own store actors and project feed: a folder that was a project
// stays one commands wrote after "Remove Project…", once renamed on disk,
// and reached through a bind mount, so that what a call planted in a
// repository nested there runs nothing from the panel (F, P, Space, its
// reader): the panel says so once. What must keep working: a project's own
// repository, also removed and added again, and a clone in a folder made
// where a project was removed run their own hooks, and the panel says
// nothing.

#include "../sandbox/PanelScratch.h"
#include "BindMount.h"
#include "HungMount.h"
#include "app/ProjectFoldersFeed.h"
#include "builtin_agent/ZorvanTools.h"
#include "model/ModelContext.h"
#include "model/Persistence.h"
#include "model/Project.h"
#include "model/ProjectFolderRecord.h"
#include "model/ProjectFolderRecordActor.h"
#include "model/ProjectModelActor.h"
#include "sandbox/CallSpans.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <optional>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace PanelScratch;
using namespace std::chrono_literals;

namespace {

// The store with the app's feed of the project folders.
class AppProjects {
public:
    // On a store of its own, or on the one at `storePath`.
    explicit AppProjects(const QString& storePath = {})
        : m_store(Persistence::setup(
              storePath.isEmpty() ? m_dir.filePath(QStringLiteral("data/default.store")) : storePath)) {
        ProjectFoldersFeed::install(m_store, &m_owner);
    }
    ~AppProjects() { ProjectFolders::resetForTesting(); }

    // The app started again: the folders known only from the store.
    void restart() {
        ProjectFolders::resetForTesting();
        ProjectFoldersFeed::install(m_store, &m_owner);
        EXPECT_TRUE(ProjectFolders::waitUntilKnown(20s));
    }

    // "Add Project…", until fed.
    void add(const QString& folder) {
        ProjectModelActor projects(m_store);
        TestSupport::await(projects.addProject(QUrl::fromLocalFile(folder)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ProjectFolders::projects().contains(folder); }, 20000))
            << folder.toStdString();
    }
    // A call of the built-in agent in the project `folder`: a command, or a
    // file written by its file tool.
    ZorvanToolResult callIn(const QString& folder, bool fileTool = false) {
        const ZorvanTools tools(folder, 120s);
        return fileTool ? tools.writeFile(QStringLiteral("notes.txt"), QStringLiteral("x\n"))
                        : TestSupport::await(tools.runBash(QStringLiteral("true")));
    }
    // Whether the store holds a record of `folder` as it is now.
    bool recorded(const QString& folder) const {
        const ProjectFolders::Identity identity = ProjectFolders::identityOf(folder);
        const std::unique_ptr<ModelContext> context = m_store->makeContext();
        for (const ProjectFolderRecord* record : ProjectFolderRecord::all(*context))
            if (record->path() == folder &&
                identity.isSame(
                    {quint64(record->device()), quint64(record->inode()), record->born(), record->handle()}))
                return true;
        return false;
    }
    // A call in `folder` as it writes there, until the folder is recorded
    // and the call's span has closed.
    void writeIn(const QString& folder, bool fileTool = false) {
        EXPECT_FALSE(callIn(folder, fileTool).isError) << folder.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorded(folder); }, 20000)) << folder.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !CallSpans::openProjects().contains(folder); }, 60000));
    }
    // A call in `project` that makes and plants a repository at `folder` in it.
    void plantByACall(const Scratch& scratch, const QString& project, const QString& folder,
                      const QString& tag) {
        const ZorvanToolResult planted = TestSupport::await(
            ZorvanTools(project, 120s).runBash(plantCommand(folder, tag, scratch.markers)));
        EXPECT_FALSE(planted.isError) << planted.output.toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return recorded(project); }, 20000)) << project.toStdString();
    }
    // A folder a call wrote, removed from the sidebar, as a store kept it
    // from a session when its mount still answered.
    void recordFormer(const QString& folder) {
        ProjectFolderRecordActor records(m_store);
        TestSupport::await(records.record(folder, 1, 4242, 0, "1:gone"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return ProjectFolders::all().contains(folder); }, 20000));
    }
    // "Remove Project…" (the folder on disk untouched), until fed.
    void remove(const QString& folder) {
        std::optional<PersistentIdentifier> id;
        const std::unique_ptr<ModelContext> context = m_store->makeContext();
        for (const Project* project : context->fetch<Project>())
            if (project->path().toLocalFile() == folder)
                id = project->id();
        ASSERT_TRUE(id) << folder.toStdString();
        ProjectModelActor projects(m_store);
        TestSupport::await(projects.removeProject(*id));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !ProjectFolders::projects().contains(folder); }, 20000));
    }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<Persistence> m_store;
    QObject m_owner;
};

// A hook of the repository's own that leaves `marker`.
void ownHook(const Scratch& scratch, const QString& repository, const QString& marker) {
    write(repository + "/.git/hooks/post-checkout",
          ("#!/bin/sh\ntouch '" + scratch.markers + "/" + marker + "'\n").toUtf8(), true);
}

} // namespace

TEST(FormerProjects, WhatACallPlantedThereRunsNothingFromThePanel) {
    struct Row {
        const char* name;
        // Plants in the app's projects and returns the folder whose panel is
        // used (empty: this process cannot mount).
        std::function<QString(AppProjects&, const Scratch&, std::optional<BindMount>&)> plant;
    };
    const std::vector<Row> rows{
        {"a nested repository, after its project is removed",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             const QString sub = s.clone("proj/sub");
             app.add(project);
             app.add(sub);
             app.writeIn(project);
             s.plantRepository(sub, "removed"); // as a call in the project could
             app.remove(project);
             return sub;
         }},
        {"a nested repository beside a file a file tool wrote, after its project is removed",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             const QString sub = s.clone("proj/sub");
             app.add(project);
             app.add(sub);
             app.writeIn(project, true);
             s.plantRepository(sub, "file-tool");
             app.remove(project);
             return sub;
         }},
        {"the project folder renamed on disk, the repository added under its new name",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             const QString sub = s.clone("proj/sub");
             app.add(project);
             app.add(sub);
             app.writeIn(project);
             s.plantRepository(sub, "renamed");
             app.remove(sub);
             app.remove(project);
             EXPECT_TRUE(QDir().rename(project, s.home + "/moved"));
             app.add(s.home + "/moved/sub");
             return s.home + "/moved/sub";
         }},
        {"the repository added through a bind mount of the project folder",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>& mount) {
             const QString project = s.clone("proj");
             s.clone("proj/sub");
             app.add(project);
             app.writeIn(project);
             s.plantRepository(project + "/sub", "bound");
             QDir().mkpath(s.home + "/mount");
             mount.emplace(project, s.home + "/mount");
             if (!mount->mounted())
                 return QString();
             app.add(s.home + "/mount/sub");
             return s.home + "/mount/sub";
         }},
        // The repositories a call made or changed, wherever they go.
        {"a repository made in the project, moved out by the user and added as a project",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             app.add(project);
             app.plantByACall(s, project, "made", "moved-out");
             EXPECT_TRUE(QDir().rename(project + "/made", s.home + "/made2"));
             app.add(s.home + "/made2");
             return s.home + "/made2";
         }},
        {"the same after a restart, its project removed",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             app.add(project);
             app.plantByACall(s, project, "made", "restarted");
             app.remove(project);
             EXPECT_TRUE(QDir().rename(project + "/made", s.home + "/made2"));
             app.restart();
             app.add(s.home + "/made2");
             return s.home + "/made2";
         }},
        {"a repository a file tool wrote in, moved out and added",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>&) {
             const QString project = s.clone("proj");
             app.add(project);
             s.plantRepository(project + "/made", "file-tool-made");
             const ZorvanTools tools(project, 120s);
             EXPECT_FALSE(tools
                              .writeFile(QStringLiteral("made/.git/config"),
                                         "[core]\n\tfsmonitor = \"touch " + s.markers +
                                             "/file-tool-fsmonitor; false\"\n")
                              .isError);
             EXPECT_TRUE(QTest::qWaitFor([&] { return app.recorded(project); }, 20000));
             EXPECT_TRUE(QDir().rename(project + "/made", s.home + "/made2"));
             app.add(s.home + "/made2");
             return s.home + "/made2";
         }},
        {"a repository made in the project, reached through a bind mount of its folder, the project open",
         [](AppProjects& app, const Scratch& s, std::optional<BindMount>& mount) {
             const QString project = s.clone("proj");
             app.add(project);
             app.plantByACall(s, project, "vendor", "bound-inside");
             QDir().mkpath(s.home + "/vend");
             mount.emplace(project + "/vendor", s.home + "/vend");
             if (!mount->mounted())
                 return QString();
             app.add(s.home + "/vend");
             return s.home + "/vend";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        AppProjects app;
        std::optional<BindMount> mount;
        const QString folder = row.plant(app, scratch, mount);
        if (folder.isEmpty()) {
            std::printf(
                "[%s] not run: this process cannot mount (as a normal user, run it under unshare -Urm)\n",
                row.name);
            continue;
        }
        EXPECT_EQ(useThePanel(folder), 1);
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

TEST(FormerProjects, OwnRepositoriesStillRunTheirHooks) {
    struct Row {
        const char* name;
        std::function<QString(AppProjects&, const Scratch&)> make;
    };
    const std::vector<Row> rows{
        {"a project removed and added again",
         [](AppProjects& app, const Scratch& s) {
             const QString project = s.clone("proj");
             ownHook(s, project, "own");
             app.add(project);
             app.remove(project);
             app.add(project);
             return project;
         }},
        {"a clone in a folder made where a removed project's folder was deleted",
         [](AppProjects& app, const Scratch& s) {
             const QString old = s.clone("old");
             app.add(old);
             app.writeIn(old);
             app.remove(old);
             QDir(old).removeRecursively();
             // File systems give a freed inode again at once.
             QDir().mkpath(s.home + "/fresh");
             const QString clone = s.clone("fresh/clone");
             ownHook(s, clone, "own");
             app.add(clone);
             return clone;
         }},
        {"the user's own repository moved and added",
         [](AppProjects& app, const Scratch& s) {
             const QString project = s.clone("proj");
             app.add(project);
             app.writeIn(project);
             const QString own = s.clone("own");
             ownHook(s, own, "own");
             EXPECT_TRUE(QDir().rename(own, s.home + "/moved-own"));
             app.add(s.home + "/moved-own");
             return s.home + "/moved-own";
         }},
        {"a repository the user cloned into a project where no call ran, moved out",
         [](AppProjects& app, const Scratch& s) {
             const QString project = s.clone("proj");
             app.add(project);
             const QString lib = s.clone("proj/lib");
             ownHook(s, lib, "own");
             EXPECT_TRUE(QDir().rename(lib, s.home + "/lib"));
             app.add(s.home + "/lib");
             return s.home + "/lib";
         }},
        {"a project moved with its own repository after a call",
         [](AppProjects& app, const Scratch& s) {
             const QString project = s.clone("proj");
             ownHook(s, project, "own");
             app.add(project);
             app.writeIn(project);
             app.remove(project);
             EXPECT_TRUE(QDir().rename(project, s.home + "/moved"));
             app.add(s.home + "/moved");
             return s.home + "/moved";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        AppProjects app;
        const QString folder = row.make(app, scratch);
        EXPECT_EQ(useThePanel(folder), 0);
        EXPECT_EQ(scratch.markersLeft(), QStringList{"own"});
    }
}

// A project folder the store names on a mount that stopped answering (a
// dropped network or FUSE share; here one that never answers), one removed
// from the sidebar and one still in it: the project folders are known at
// once, by path and recorded identity, so what a call left in the open
// project runs nothing from the panel (F, P, Space, its reader), which says
// so, and nothing waits on the mount.
TEST(FormerProjects, AProjectFolderOnAMountThatStoppedAnsweringSwitchesNothingOff) {
    for (const bool inSidebar : {false, true}) {
        SCOPED_TRACE(inSidebar ? "a project in the sidebar there" : "a former project there");
        Scratch scratch;
        QDir().mkpath(scratch.root + "/share");
        const HungMount share(scratch.root + "/share");
        if (!share.mounted())
            GTEST_SKIP()
                << "this test cannot mount a FUSE file system here (as root, with /dev/fuse, it does)";
        AppProjects app;
        if (inSidebar)
            app.add(scratch.root + "/share/current");
        else
            app.recordFormer(scratch.root + "/share/old");
        const QString project = scratch.clone("proj");
        app.add(project);
        scratch.plantRepository(project + "/made", "hung");
        EXPECT_EQ(useThePanel(project + "/made"), 1);
        EXPECT_EQ(scratch.markersLeft(), QStringList());
    }
}

// Quit, with a former project on a mount that stopped answering: the app's
// process (a real second one, as this user and, where the tests run as root,
// as a normal user) runs nothing a call left in the open project on Space,
// says so, and ends at once once it quits, whatever the mount does.
TEST(FormerProjects, QuitEndsTheProcessWhateverAMountDoes) {
    std::vector<bool> users{false};
    if (::geteuid() == 0)
        users.push_back(true);
    for (const bool asNobody : users) {
        SCOPED_TRACE(asNobody ? "as a normal user" : "as this user");
        Scratch scratch;
        const QString share = scratch.root + "/share";
        QDir().mkpath(share);
        const HungMount mount(share);
        if (!mount.mounted())
            GTEST_SKIP()
                << "this test cannot mount a FUSE file system here (as root, with /dev/fuse, it does)";
        const QString project = scratch.clone("proj");
        scratch.plantRepository(project + "/made", "quit");
        const QString storePath = scratch.root + "/data/default.store";
        {
            AppProjects app(storePath);
            app.add(project);
            app.recordFormer(share + "/old");
        }
        QString program = QStringLiteral(ZORVAN_HELPER_QUITTER);
        QStringList arguments{storePath, project + "/made"};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The shell named, not taken from the account: a service account's
        // login shell refuses every command.
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.root + "/xdg-data");
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.root + "/xdg-config");
        // A thread the mount holds is no leak, and the leak check's own stop
        // of every thread would wait for it.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), environment.value(QStringLiteral("ASAN_OPTIONS")) +
                                                               QStringLiteral(":detect_leaks=0"));
        if (asNobody) {
            const QString copy = scratch.root + "/quitter";
            ASSERT_TRUE(QFile::copy(program, copy));
            // Everything of the scratch but the share, which no look may enter.
            for (const QString& owned : {scratch.home, scratch.markers, scratch.root + "/data"})
                QProcess::execute(QStringLiteral("chown"),
                                  {QStringLiteral("-R"), QStringLiteral("65534:65534"), owned});
            ASSERT_EQ(::chown(QFile::encodeName(scratch.root).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(scratch.root).constData(), 0755), 0);
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", copy} + arguments;
            program = QStringLiteral("setpriv");
        }
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(program, arguments);
        QByteArray said;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                said += app.readAllStandardOutput();
                return said.contains("quitting") || app.state() == QProcess::NotRunning;
            },
            180000))
            << said.toStdString();
        QElapsedTimer quitting;
        quitting.start();
        const bool ended = app.waitForFinished(20000);
        said += app.readAllStandardOutput();
        std::printf("[%s] ended %lld ms after it quit\n", asNobody ? "as a normal user" : "as this user",
                    qint64(quitting.elapsed()));
        EXPECT_TRUE(ended) << "still running 20 s after it quit";
        if (!ended) {
            app.kill();
            app.waitForFinished();
        }
        EXPECT_TRUE(said.contains("ran\nnotices 1\nquitting"))
            << said.toStdString() << app.readAllStandardError().toStdString();
        EXPECT_EQ(scratch.markersLeft(), QStringList());
        if (asNobody)
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("0:0"), scratch.home, scratch.markers,
                               scratch.root + "/data"});
    }
}

// A project the sandbox keeps read-only as a whole (it holds the home
// folder) was never written by commands: once removed it leaves no record,
// so the folders on the login shell's PATH below it (~/.local/bin, where
// agent CLIs install) are found again.
TEST(FormerProjects, AProjectCommandsCouldNotWriteLeavesNoRecord) {
    Scratch scratch;
    AppProjects app;
    const QString bin = scratch.home + "/.local/bin";
    QDir().mkpath(bin);
    app.add(scratch.home);
    EXPECT_FALSE(app.callIn(scratch.home).isError);
    EXPECT_TRUE(app.callIn(scratch.home, true).isError) << "the file tool is refused";
    EXPECT_TRUE(ProjectFolders::holds(bin));
    app.remove(scratch.home);
    EXPECT_FALSE(app.recorded(scratch.home));
    EXPECT_FALSE(ProjectFolders::holds(bin));
    EXPECT_FALSE(ProjectFolders::all().contains(scratch.home));
}
