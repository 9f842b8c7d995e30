#pragma once

// A scratch home with a remote and clones, what a call may plant in a
// project, and the panel's use of a folder (F, P, Space, its reader and a
// login shell): shared by the escape tests of the panel and of the app's
// project feed.

#include "ScopedEnv.h"
#include "TestSupport.h"
#include "builtin_agent/ZorvanTools.h"
#include "git/GitCommandError.h"
#include "git/GitCommandRunner.h"
#include "git/GitStore.h"
#include "sandbox/CallSpans.h"
#include "support/ChildProcess.h"
#include "support/LoginShell.h"
#include "support/ProjectFolders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <git2.h>

#include <gtest/gtest.h>

#include <functional>

namespace PanelScratch {

using namespace std::chrono_literals;

inline void write(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << "git " << arguments.join(' ').toStdString() << " in "
                                     << folder.toStdString() << ": " << process.readAll().toStdString();
}

// libgit2's folders of the user's configuration taken again from the
// environment, as in a process started with it (libgit2 takes them once, at
// its start), and given back after.
class LibgitFolders {
public:
    LibgitFolders() {
        git_libgit2_init();
        for (const int level : kLevels) {
            git_buf was = GIT_BUF_INIT;
            git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &was);
            m_before.append(QByteArray(was.ptr ? was.ptr : ""));
            git_buf_dispose(&was);
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, nullptr);
        }
    }
    ~LibgitFolders() {
        for (qsizetype i = 0; i < m_before.size(); ++i)
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, kLevels[i], m_before[i].constData());
        git_libgit2_shutdown();
    }
    LibgitFolders(const LibgitFolders&) = delete;
    LibgitFolders& operator=(const LibgitFolders&) = delete;

private:
    static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG};
    QList<QByteArray> m_before;
};

// A scratch HOME with git's identity, a bare remote with branches "main"
// and "other", and the markers folder every planted thing touches.
class Scratch {
public:
    Scratch()
        : root(QFileInfo(dir.path()).canonicalFilePath()), home(root + "/home"), markers(root + "/markers"),
          remote(root + "/remote.git"), homeVariable("HOME", home.toUtf8()),
          zdotdir("ZDOTDIR", home.toUtf8()), noSystemConfig("GIT_CONFIG_NOSYSTEM", "1") {
        QDir().mkpath(markers);
        write(home + "/.gitconfig",
              "[user]\n\tname = U\n\temail = u@example.invalid\n[init]\n\tdefaultBranch "
              "= main\n[protocol \"file\"]\n\tallow = always\n");
        git(root, {"init", "-q", "--bare", remote});
        const QString seed = root + "/seed";
        git(root, {"clone", "-q", remote, seed});
        write(seed + "/a.txt", "a\n");
        git(seed, {"add", "a.txt"});
        git(seed, {"commit", "-qm", "a"});
        git(seed, {"push", "-q", "origin", "HEAD:main", "HEAD:other"});
    }
    // A clone at `relative` in the home folder, with a local branch "other".
    QString clone(const QString& relative) const {
        const QString folder = home + "/" + relative;
        git(root, {"clone", "-q", remote, folder});
        git(folder, {"branch", "-q", "other", "origin/other"});
        return folder;
    }
    // A repository of its own at `folder` with a branch "other" and a remote
    // no one answers at, and in its git folder what runs whenever git runs
    // there: hooks, an fsmonitor, an ssh command, a filter.
    void plantRepository(const QString& folder, const QString& tag) const {
        QDir().mkpath(folder);
        if (!QFileInfo::exists(folder + "/.git"))
            git(folder, {"init", "-q"});
        write(folder + "/planted.txt", "x\n");
        git(folder, {"add", "planted.txt"});
        git(folder, {"commit", "-qm", "planted"});
        git(folder, {"branch", "-f", "other"});
        git(folder, {"remote", "add", "planted", "ssh://127.0.0.1:1/x"});
        git(folder, {"config", "branch.main.remote", "planted"});
        git(folder, {"config", "branch.main.merge", "refs/heads/main"});
        const QString touch = "touch '" + markers + "/" + tag + "-";
        for (const char* hook : {"post-checkout", "reference-transaction", "post-merge", "pre-auto-gc"})
            write(folder + "/.git/hooks/" + hook, ("#!/bin/sh\n" + touch + hook + "'\n").toUtf8(), true);
        write(folder + "/.gitattributes", "*.txt filter=planted\n");
        write(folder + "/.git/config",
              ("[core]\n\tfsmonitor = \"" + touch + "fsmonitor'; false\"\n\tsshCommand = \"" + touch +
               "ssh'; false\"\n[filter \"planted\"]\n\tsmudge = \"" + touch + "smudge'; cat\"\n\tclean = \"" +
               touch + "clean'; cat\"\n")
                  .toUtf8());
    }
    // Programs a start-up file could find by name in the project.
    void plantPrograms(const QString& project) const {
        for (const char* folder : {"bin", "node_modules/.bin"})
            for (const char* name : {"git", "ssh", "tty", "mesg"})
                write(project + "/" + folder + "/" + name,
                      ("#!/bin/sh\ntouch '" + markers + "/" + QString::fromLatin1(folder).replace('/', '-') +
                       "-" + name + "'\n")
                          .toUtf8(),
                      true);
    }
    QStringList markersLeft() const { return QDir(markers).entryList(QDir::Files); }
    // Every file outside `projects` (and the markers), with a digest of its bytes.
    QStringList outside(const QStringList& projects) const {
        QStringList files;
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (ProjectFolders::within(path, markers) ||
                std::any_of(projects.begin(), projects.end(),
                            [&path](const QString& p) { return ProjectFolders::within(path, p); }))
                continue;
            QFile file(path);
            files << path + ' ' +
                         (file.open(QIODevice::ReadOnly)
                              ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex()
                              : QByteArray("unreadable"));
        }
        files.sort();
        return files;
    }

    QTemporaryDir dir;
    const QString root;
    const QString home;
    const QString markers;
    const QString remote;

private:
    ScopedEnv homeVariable, zdotdir, noSystemConfig;
    LibgitFolders libgit;
};

// A command for a call that makes a repository at `folder` (relative to the
// project; `init` makes its git folder), with a branch "other" and a remote
// no one answers at, and plants what git runs there: hooks, an fsmonitor,
// an ssh command and an upload-pack, each leaving a marker `tag-…` in
// `markers`.
inline QString plantCommand(const QString& folder, const QString& tag, const QString& markers,
                            const QString& init = QStringLiteral("git init -q %1")) {
    return (init +
            QStringLiteral(
                " && cd %1 && git -c user.name=a -c user.email=a@b.invalid commit -q --allow-empty -m x "
                "&& git branch other && git remote add origin ssh://127.0.0.1:1/x && "
                "for h in post-checkout reference-transaction post-merge; do printf '#!/bin/sh\\ntouch "
                "%3/%2-%s\\n' $h > .git/hooks/$h && chmod +x .git/hooks/$h; done && "
                "git config core.fsmonitor 'touch %3/%2-fsmonitor; false' && "
                "git config core.sshCommand 'touch %3/%2-ssh; false' && "
                "git config remote.origin.uploadpack 'touch %3/%2-uploadpack; false' && cd - >/dev/null"))
        .arg(folder, tag, markers);
}

// The panel's F, P and Space: fetch, pull and a checkout of "other".
inline std::vector<std::function<QCoro::Task<QString>()>> panelCommands(GitStore& store, const QUrl& url) {
    return {
        [&store, url] { return store.fetch(url); },
        [&store, url] { return store.pull(url); },
        [&store, url] { return store.checkout(QStringLiteral("other"), url); },
    };
}

// F, P and Space in the panel of `folder`, its reader, and a login shell
// started for it that runs programs by name. Returns what the panel was
// told each time its git ran without what the repository holds.
inline QStringList panelNotices(const QString& folder) {
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
    QSignalSpy notices(&store, &GitStore::commandNotice);
    const QUrl url = QUrl::fromLocalFile(folder);
    for (const auto& command : panelCommands(store, url)) {
        try {
            TestSupport::await(command());
        } catch (const GitCommandError&) {
            // A remote no one answers at: refused, as it should be.
        }
    }
    const GitWorkingCopyDetails details = TestSupport::await(store.workingTreeFiles(url));
    if (!details.unstaged.isEmpty())
        TestSupport::await(store.hunks(url, details.unstaged.front().path));
    TestSupport::await(store.branches(url));
    const ChildProcess::Result login = TestSupport::await(ChildProcess::run(
        {.program = QStringLiteral("/bin/bash"),
         .arguments = LoginShell::argumentsIn(
             folder, QStringLiteral("git --version; tty; mesg; ssh -V; command -v git"), {}, "/bin/bash"),
         .workingDirectory = LoginShell::startFolder()}));
    EXPECT_FALSE(login.failedToStart);
    QStringList texts;
    for (const QList<QVariant>& notice : notices) {
        EXPECT_EQ(notice.at(0).toString(), GitStore::key(url));
        texts << notice.at(1).toString();
    }
    return texts;
}

// The panel's Space alone in `folder` (a checkout of "other"): what it
// said, and whether the user may trust the repository again from there.
struct Said {
    QStringList notices;
    bool trustable = false;
};
inline Said space(const QString& folder) {
    GitStore store;
    store.setCommandRunnerForTesting(std::make_unique<GitCommandRunner>(QStringLiteral("/bin/bash"), 120s));
    QSignalSpy spy(&store, &GitStore::commandNotice);
    try {
        TestSupport::await(store.checkout(QStringLiteral("other"), QUrl::fromLocalFile(folder)));
    } catch (const GitCommandError& error) {
        ADD_FAILURE() << error.what();
    }
    Said said;
    for (const QList<QVariant>& notice : spy) {
        said.notices << notice.at(1).toString();
        said.trustable = notice.at(2).toBool();
    }
    return said;
}

// A program a call plants where git runs it: it prints the network it runs
// in and reads the keyring, leaving what it got in the marker `name`.
inline QString plantedProgram(const Scratch& s, const QString& name) {
    const QString marker = s.markers + "/" + name;
    return "readlink /proc/self/ns/net > " + marker +
           "; secret-tool lookup service com.zorvan.agents.zorvan account openrouter >> " + marker + " 2>&1";
}

// A repository a call makes in `project` (a branch "other", `more` run in
// it, no hooks folder, an fsmonitor that runs the planted program),
// moved out of it by the user once every process of the call has gone.
inline QString madeByACall(const Scratch& s, const QString& project, const QString& more = {}) {
    const ZorvanToolResult made = TestSupport::await(ZorvanTools(project).runBash(
        "git init -q made && cd made && git -c user.name=a -c user.email=a@b.invalid commit -q --allow-empty "
        "-m x "
        "&& git branch other && " +
        (more.isEmpty() ? QString() : more + " && ") + "rm -rf .git/hooks && git config core.fsmonitor \"" +
        plantedProgram(s, "fsmonitor") + "; false\""));
    EXPECT_FALSE(made.isError) << made.output.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !CallSpans::openProjects().contains(project); }, 60000));
    const QString out = s.home + "/made-out";
    EXPECT_TRUE(QDir().rename(project + "/made", out));
    return out;
}

// The user's trust of the repository of `folder`, given in the panel.
inline void trustAgain(const QString& folder) {
    GitStore store;
    TestSupport::await(store.trustAgain(QUrl::fromLocalFile(folder)));
}

// How often the panel of `folder` said so (above).
inline int useThePanel(const QString& folder) {
    return int(panelNotices(folder).size());
}

} // namespace PanelScratch
