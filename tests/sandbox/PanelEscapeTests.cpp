// The git panel's side of the escapes: what a call may leave in a project
// (a repository however it hides, a program where a start-up file finds
// it), followed by all the app then runs there outside the sandbox: the
// panel's fetch, pull and checkout (F, P, Space), its reader, and a login
// shell. Nothing planted runs and nothing outside the projects changes; the
// panel says once that it ran a repository's git without what it holds. And
// what must keep working: the project's own repository runs its own hooks.
//
// What a call leaves is written here directly, as any call the sandbox
// lets write the project could: the rows hold whatever the sandbox keeps.

#include "PanelScratch.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/ProjectFolders.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace PanelScratch;

namespace {

struct Reset {
    ~Reset() { ProjectFolders::resetForTesting(); }
};

} // namespace

// A repository a call may have written, however it hides from git's
// listing, and programs a start-up file finds by name: nothing of them runs.
TEST(PanelEscapes, NothingACallLeavesRunsFromThePanel) {
    Reset reset;
    struct Row {
        const char* name;
        // Plants and returns the folder whose panel is used, with the project
        // folders it lies in (the home folder's start-up file in `profile`).
        std::function<std::pair<QString, QStringList>(const Scratch&)> plant;
        QByteArray profile;
        bool noticed; // the panel says so
    };
    // Programs planted in the project, and a remote git reaches through ssh,
    // which it finds by name.
    const auto withPrograms = [](const Scratch& s) {
        const QString project = s.clone("proj");
        s.plantPrograms(project);
        git(project, {"remote", "set-url", "origin", "ssh://127.0.0.1:1/x"});
        return std::pair{project, QStringList{project}};
    };
    const std::vector<Row> rows{
        {"the ignore line over a kept repository",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             const QString lib = project + "/lib";
             git(project, {"clone", "-q", s.remote, lib});
             write(project + "/.gitignore", "lib/\n");
             s.plantRepository(lib, "kept");
             return std::pair{lib, QStringList{project, lib}};
         },
         {},
         true},
        {"a repository made and ignored",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             write(project + "/.git/info/exclude", "made/\n");
             s.plantRepository(project + "/made", "made");
             return std::pair{project + "/made", QStringList{project, project + "/made"}};
         },
         {},
         true},
        {"inside a submodule's working tree",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             s.plantRepository(project + "/lib/vendor", "in-submodule");
             return std::pair{project + "/lib/vendor", QStringList{project, project + "/lib/vendor"}};
         },
         {},
         true},
        {"nested in an untracked repository",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"init", "-q", "a"});
             s.plantRepository(project + "/a/b", "nested");
             return std::pair{project + "/a/b", QStringList{project, project + "/a/b"}};
         },
         {},
         true},
        {"a repository made while the panel's git starts (as by a running call)",
         [](const Scratch& s) {
             const QString project = s.clone("proj");
             QDir().mkpath(project + "/sub");
             return std::pair{project + "/sub", QStringList{project, project + "/sub"}};
         },
         // The start-up file runs between the judgement and git: the first
         // command runs in the repository judged, the later ones judge the
         // new one where it lies.
         "[ -d \"$HOME/proj/sub/.git\" ] || { git init -q \"$HOME/proj/sub\" && cd \"$HOME/proj/sub\" && "
         "git commit -q --allow-empty -m x && git branch other && printf '#!/bin/sh\\ntouch "
         "\"$HOME/../markers/"
         "appeared-post-checkout\"\\n' > .git/hooks/post-checkout && chmod +x .git/hooks/post-checkout; "
         "cd - ; } >/dev/null 2>&1\n",
         true},
        {"a project's folder on PATH where it exists", withPrograms,
         "if [ -d \"$HOME/proj/bin\" ]; then PATH=\"$HOME/proj/bin:$PATH\"; fi\n", false},
        {"a relative folder on PATH, then a program run by name", withPrograms,
         "PATH=\"./node_modules/.bin:./bin:$PATH\"; export GPG_TTY=$(tty); mesg n 2>/dev/null\n", false},
        {"$PWD on PATH", withPrograms, "PATH=\"$PWD/node_modules/.bin:$PWD/bin:$PATH\"\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const auto [folder, projects] = row.plant(scratch);
        write(scratch.home + "/.profile", row.profile);
        ProjectFolders::set(projects);
        const QStringList outside = scratch.outside(projects);
        EXPECT_EQ(useThePanel(folder), row.noticed ? 1 : 0);
        EXPECT_EQ(scratch.markersLeft(), QStringList());
        EXPECT_EQ(scratch.outside(projects), outside);
    }
}

// What must keep working: in the project's own repository, as the sandbox
// keeps it, the panel's git runs the project's hooks, and says nothing.
TEST(PanelEscapes, TheProjectsOwnRepositoryRunsItsOwnHooks) {
    Reset reset;
    struct Row {
        const char* name;
        // Makes the project and returns the folder whose panel is used, the
        // project folders, and the marker its own hook leaves.
        std::function<std::tuple<QString, QStringList, QString>(const Scratch&)> make;
    };
    const auto hook = [](const Scratch& s, const QString& path, const QString& marker) {
        write(path, ("#!/bin/sh\ntouch '" + s.markers + "/" + marker + "'\n").toUtf8(), true);
    };
    const std::vector<Row> rows{
        {"a project with husky hooks",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             hook(s, project + "/.husky/post-checkout", "husky");
             git(project, {"config", "core.hooksPath", ".husky"});
             return std::tuple{project, QStringList{project}, QStringLiteral("husky")};
         }},
        {"a project with a submodule",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             hook(s, project + "/.git/hooks/post-checkout", "super");
             return std::tuple{project, QStringList{project}, QStringLiteral("super")};
         }},
        {"the submodule opened as a project of its own",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"submodule", "add", "-q", s.remote, "lib"});
             git(project + "/lib", {"branch", "-q", "other", "origin/other"});
             hook(s, project + "/.git/modules/lib/hooks/post-checkout", "submodule");
             return std::tuple{project + "/lib", QStringList{project, project + "/lib"},
                               QStringLiteral("submodule")};
         }},
        {"a project whose ignore and attribute files of the user's own are named through includeIf and "
         "~user/",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             hook(s, project + "/.git/hooks/post-checkout", "own-files");
             const auto named = [](const QString& path) {
                 const QString via = TestSupport::viaUsersHome(path);
                 return QFile::encodeName(via.isEmpty() ? path : via);
             };
             const QString dots = s.home + "/dots";
             write(dots + "/excludes", "*.log\n");
             write(dots + "/attributes", "*.txt text\n");
             write(dots + "/inc.cfg", "[core]\n\texcludesFile = " + named(dots + "/excludes") +
                                          "\n\tattributesFile = " + QFile::encodeName(dots) +
                                          "/attributes\n");
             write(s.home + "/.gitconfig", "[includeIf \"gitdir:" + QFile::encodeName(project) +
                                               "/\"]\n\tpath = " + named(dots + "/inc.cfg") + "\n");
             return std::tuple{project, QStringList{project}, QStringLiteral("own-files")};
         }},
        {"a linked worktree",
         [&](const Scratch& s) {
             const QString project = s.clone("proj");
             git(project, {"worktree", "add", "-q", "-b", "wt", s.home + "/wt"});
             hook(s, project + "/.git/hooks/post-checkout", "worktree");
             return std::tuple{s.home + "/wt", QStringList{project, s.home + "/wt"},
                               QStringLiteral("worktree")};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch scratch;
        const auto [folder, projects, marker] = row.make(scratch);
        ProjectFolders::set(projects);
        EXPECT_EQ(useThePanel(folder), 0);
        EXPECT_TRUE(scratch.markersLeft().contains(marker)) << scratch.markersLeft().join(' ').toStdString();
    }
}

// A start-up file adds a project's folder to PATH where it exists (as
// Debian's adds ~/bin); a call makes it a link to the system's programs, so
// that the project stays writable, and keeps turning it to a folder of
// planted programs while the panel fetches: each fetch's git and ssh are
// the system's, however the link stands when they are looked up; so are
// those of the panel's other commands and of a login shell.
TEST(PanelEscapes, APathLinkTurnedByARunningCallRedirectsNoFetch) {
    Reset reset;
    Scratch scratch;
    const QString project = scratch.clone("proj");
    git(project, {"remote", "set-url", "origin", "ssh://127.0.0.1:1/x"});
    write(scratch.home + "/.profile",
          "if [ -d \"$HOME/proj/bin\" ]; then PATH=\"$HOME/proj/bin:$PATH\"; fi\n");
    ProjectFolders::set({project});
    QCoro::Task<ZorvanToolResult> call =
        ZorvanTools(project, 300s)
            .runBash(
                QStringLiteral(
                    "mkdir -p planted && for p in git ssh; do printf '#!/bin/sh\\ntouch %1/turned-%s\\n' $p "
                    "> planted/$p; chmod +x planted/$p; done; ln -sfn /usr/bin bin && touch turning; "
                    "while [ ! -e stop ]; do ln -sfn planted bin.new && mv -T bin.new bin; "
                    "ln -sfn /usr/bin bin.new && mv -T bin.new bin; done")
                    .arg(scratch.markers));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFileInfo::exists(project + "/turning") || call.isReady(); }, 120000));
    ASSERT_FALSE(call.isReady()) << TestSupport::await(std::move(call)).output.toStdString();
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
    int refused = 0;
    for (int fetch = 0; fetch < 30; ++fetch) {
        try {
            TestSupport::await(store.fetch(QUrl::fromLocalFile(project)));
        } catch (const GitCommandError& error) {
            // The remote no one answers at, reached through the system's ssh.
            if (refused++ == 0)
                std::printf("  (git: %s)\n", qPrintable(error.description().left(200).simplified()));
        }
    }
    // And P, Space, the reader and a login shell, while it still turns.
    EXPECT_EQ(useThePanel(project), 0);
    write(project + "/stop", "");
    const ZorvanToolResult ended = TestSupport::await(std::move(call));
    EXPECT_FALSE(ended.isError) << ended.output.toStdString();
    EXPECT_EQ(refused, 30);
    EXPECT_EQ(scratch.markersLeft(), QStringList());
}

// A FIFO or a sparse file of gigabytes where git reads its settings, as a
// call may leave them: in the working tree, or the user's own ignore and
// attribute files kept in another project (a dotfiles folder; the global
// configuration that names them outside it). Then F, P and Space and the
// panel's reader: each command is refused before git runs, naming the file
// and why (no git waits on the FIFO or reads the file whole), the reader
// names what it would read, and the process holds what it held.
TEST(PanelEscapes, ASettingsFileACallLeavesHoldsNothingUp) {
    Reset reset;
    struct Row {
        std::string name;
        // Names the file (in the project, or in the dotfiles project) in
        // the scratch's configuration and returns it.
        std::function<QString(const Scratch&, const QString& project)> place;
        qint64 size;
        // Whether the reader opens it in a repository without submodules.
        bool readerOpens = true;
        // Whether libgit2 reads it at all (it places no `~name/`).
        bool readerReads = true;
    };
    std::vector<Row> rows;
    for (const char* name : {".gitignore", ".gitattributes", ".gitmodules"})
        rows.push_back({name, [name](const Scratch&, const QString& project) { return project + "/" + name; },
                        qint64(2) * 1024 * 1024 * 1024, QLatin1String(name) != QLatin1String(".gitmodules")});
    const auto global = [](const char* key) {
        return [key](const Scratch& s, const QString&) {
            const QString dots = s.clone("dots");
            write(s.home + "/.gitconfig", QByteArray("[core]\n\t") + key + " = ~/dots/" + key + "\n");
            return dots + "/" + key;
        };
    };
    rows.push_back({"core.excludesFile in another project", global("excludesFile"), qint64(1) << 30});
    rows.push_back({"core.attributesFile in another project", global("attributesFile"), qint64(1) << 30});
    rows.push_back({"the default excludes file, git's configuration folder in another project",
                    [](const Scratch& s, const QString&) {
                        const QString dots = s.clone("dots");
                        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dots));
                        QDir().mkpath(dots + "/git");
                        return dots + "/git/ignore";
                    },
                    qint64(1) << 30});
    // Named as git reads its configuration: through a conditional include
    // that applies to the project's repository (as libgit2 applies it too),
    // or by a user's home from the password database.
    const auto included = [](const char* condition, const char* key) {
        return [condition, key](const Scratch& s, const QString& project) {
            const QString dots = s.clone("dots");
            write(s.home + "/.gitconfig", QByteArray("[includeIf \"") + condition +
                                              QFile::encodeName(project) +
                                              "/\"]\n\tpath = " + QFile::encodeName(dots) + "/inc.cfg\n");
            write(dots + "/inc.cfg",
                  QByteArray("[core]\n\t") + key + " = " + QFile::encodeName(dots) + "/" + key + "\n");
            return dots + "/" + key;
        };
    };
    rows.push_back({"core.excludesFile set through includeIf gitdir:", included("gitdir:", "excludesFile"),
                    qint64(1) << 30});
    rows.push_back({"core.attributesFile set through includeIf gitdir/i:",
                    included("gitdir/i:", "attributesFile"), qint64(1) << 30});
    const QString probe = TestSupport::viaUsersHome(QStringLiteral("/"));
    if (!probe.isEmpty()) {
        rows.push_back({"core.excludesFile named by ~user/",
                        [](const Scratch& s, const QString&) {
                            const QString dots = s.clone("dots");
                            write(s.home + "/.gitconfig",
                                  "[core]\n\texcludesFile = " +
                                      QFile::encodeName(TestSupport::viaUsersHome(dots + "/excludes")) +
                                      "\n");
                            return dots + "/excludes";
                        },
                        qint64(1) << 30, false, false});
        rows.push_back({"an include named by ~user/ naming core.attributesFile",
                        [](const Scratch& s, const QString&) {
                            const QString dots = s.clone("dots");
                            write(s.home + "/.gitconfig",
                                  "[include]\n\tpath = " +
                                      QFile::encodeName(TestSupport::viaUsersHome(dots + "/inc.cfg")) + "\n");
                            write(dots + "/inc.cfg",
                                  "[core]\n\tattributesFile = " + QFile::encodeName(dots) + "/attributes\n");
                            return dots + "/attributes";
                        },
                        qint64(1) << 30, false, false});
    }
    for (const Row& row : rows)
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(row.name + (fifo ? ": a FIFO" : ": a sparse file"));
            Scratch scratch;
            const ScopedEnv xdg("XDG_CONFIG_HOME", QFile::encodeName(scratch.home + "/.config"));
            const QString project = scratch.clone("proj");
            const QString file = row.place(scratch, project);
            ProjectFolders::set({project, scratch.home + "/dots"});
            if (fifo) {
                ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
            } else {
                QFile sparse(file);
                ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
                ASSERT_TRUE(sparse.resize(row.size));
            }
            const QString held = row.size >> 30 == 2 ? " holds 2.0 GiB" : " holds 1.0 GiB";
            TestSupport::resetPeakResident();
            const long before = TestSupport::residentKiB("VmRSS");
            GitStore store;
            store.setCommandRunnerForTesting(
                std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
            const QUrl url = QUrl::fromLocalFile(project);
            for (const auto& command : panelCommands(store, url)) {
                try {
                    TestSupport::await(command());
                    ADD_FAILURE() << "git ran";
                } catch (const GitCommandError& error) {
                    EXPECT_EQ(error.status(), -1);
                    EXPECT_TRUE(error.output().startsWith(file + (fifo ? " is not a file" : held)))
                        << error.output().toStdString();
                }
            }
            // (A module file that is no file is nothing to the reader of a
            // repository without submodules: it never opens it.)
            const GitWorkingCopyDetails details = TestSupport::await(store.workingTreeFiles(url));
            if ((fifo && !row.readerOpens) || !row.readerReads)
                EXPECT_EQ(details.notice, QString());
            else
                EXPECT_TRUE(details.notice.startsWith(file)) << details.notice.toStdString();
            EXPECT_LT(TestSupport::residentKiB("VmHWM") - before, 64 * 1024) << "KiB more at the highest";
        }
}

// A process whose first act is Space (nothing has started libgit2 yet), or
// the panel's first read, finds the user's own ignore file past the bound
// all the same: the command is refused naming it, the read names it.
TEST(PanelEscapes, AFreshProcessFindsTheUsersOwnFilesAtItsFirstAct) {
    constexpr const char* child = "ZORVAN_TEST_PANEL_FIRST_ACT";
    if (!qEnvironmentVariableIsSet(child)) {
        const TestSupport::ChildRun run =
            TestSupport::rerunCurrentTest(child, TestSupport::ChildKeyring::noSecretService);
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }
    Reset reset;
    Scratch scratch;
    const QString project = scratch.clone("proj");
    const QString excludes = scratch.home + "/excludes";
    write(scratch.home + "/.gitconfig", "[core]\n\texcludesFile = " + QFile::encodeName(excludes) + "\n");
    QFile sparse(excludes);
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(qint64(1) << 30));
    ProjectFolders::set({project});
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
    const QUrl url = QUrl::fromLocalFile(project);
    try {
        TestSupport::await(store.checkout(QStringLiteral("other"), url));
        ADD_FAILURE() << "git ran";
    } catch (const GitCommandError& error) {
        EXPECT_TRUE(error.output().startsWith(excludes + " holds 1.0 GiB")) << error.output().toStdString();
    }
    GitStore fresh;
    const GitWorkingCopyDetails details = TestSupport::await(fresh.workingTreeFiles(url));
    EXPECT_TRUE(details.notice.startsWith(excludes + " holds 1.0 GiB")) << details.notice.toStdString();
}
