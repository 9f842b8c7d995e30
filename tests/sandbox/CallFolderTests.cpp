// What a call may leave in its project folder, followed past the call: a
// folder the user owns gets its stand-ins whatever its mode, and no
// stand-in stays whatever mode the call leaves.
//
// The modes only bind a normal user (root passes them): those rows run a
// call in a process of its own as one (the "nobody" account) where the
// tests run as root, and in this process otherwise.

#include "PanelScratch.h"
#include "support/ProjectFolders.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace PanelScratch;

namespace {

// One line each, sorted.
std::string lines(QStringList list) {
    list.sort();
    return list.join('\n').toStdString();
}

} // namespace

// A project folder without write permission that is the user's: one call
// makes it writable and would plant a repository and an agent's settings
// where the panel and the agent CLIs take them for the project's own; the
// stand-ins hold their places, so nothing is planted, and the panel finds
// no repository to run. And a call that leaves its folder without write
// permission leaves no stand-in behind, the folder's mode as it left it.
TEST(CallFolders, AFolderTheUserOwnsIsJudgedByWhatACommandCouldMakeOfIt) {
    struct Row {
        const char* name;
        mode_t before;
        const char* command;
        mode_t after;
        bool withHooks = false; // a repository naming a hooks folder that is missing in `tools`
    };
    const std::vector<Row> rows{
        {"a project at 555 a call makes writable", 0555,
         "chmod 755 . && git init -q . && git -c user.name=a -c user.email=a@b.invalid commit -q "
         "--allow-empty -m x && git branch other && "
         "printf '#!/bin/sh\\ntouch %1/post-checkout\\n' > .git/hooks/post-checkout && "
         "chmod +x .git/hooks/post-checkout && git config core.fsmonitor 'touch %1/fsmonitor; false'; "
         "mkdir -p .claude && echo '{}' > .claude/settings.json; true",
         0755},
        {"a project a call leaves at 555", 0755, "chmod 555 .", 0555},
        {"a project a call leaves at 000", 0755, "chmod 000 .", 0000},
        // A stand-in lies in a folder below the project; the call leaves the
        // folder above it without search permission.
        {"a repository a call leaves at 000, the hooks folder it names missing", 0755, "chmod 000 .", 0000,
         true},
    };
    const bool root = ::geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scratch s;
        const QString project = s.root + "/proj";
        QDir().mkpath(project);
        if (row.withHooks) {
            git(project, {"init", "-q"});
            git(project, {"config", "core.hooksPath", "tools/hooks"});
            QDir().mkpath(project + "/tools");
        }
        QString program = QStringLiteral(ZORVAN_HELPER_ONE_CALL);
        QStringList arguments{project, QString::fromLatin1(row.command).replace("%1", s.markers)};
        QProcess call;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The call's shell named, not taken from the account: a service
        // account's login shell refuses every command.
        environment.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
        if (root) {
            // The call as a normal user, with a home of its own, reaching
            // the helper where that user may run it.
            const QString home = s.root + "/nobody";
            QDir().mkpath(home);
            const QString copy = s.root + "/one-call";
            ASSERT_TRUE(QFile::copy(program, copy));
            ASSERT_EQ(::chown(QFile::encodeName(home).constData(), 65534, 65534), 0);
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("65534:65534"), project});
            ASSERT_EQ(::chmod(QFile::encodeName(s.root).constData(), 0755), 0);
            environment.insert("HOME", home);
            // And the app's folders of that user's, as its own app would have them.
            environment.insert("XDG_DATA_HOME", home + "/.local/share");
            environment.insert("XDG_CONFIG_HOME", home + "/.config");
            environment.insert("XDG_CACHE_HOME", home + "/.cache");
            environment.remove("DBUS_SESSION_BUS_ADDRESS");
            environment.remove("XDG_RUNTIME_DIR");
            arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", copy} + arguments;
            program = QStringLiteral("setpriv");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(project).constData(), row.before), 0);
        call.setProcessEnvironment(environment);
        call.setProcessChannelMode(QProcess::MergedChannels);
        call.start(program, arguments);
        ASSERT_TRUE(call.waitForFinished(180000));
        const QString output = QString::fromUtf8(call.readAll());
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(project).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.after) << output.toStdString();
        ::chmod(QFile::encodeName(project).constData(), 0755);
        // What the call left belongs to the user the panel runs as.
        if (root)
            QProcess::execute(QStringLiteral("chown"),
                              {QStringLiteral("-R"), QStringLiteral("0:0"), project});
        // Nothing planted, no stand-in left: the folder holds what it held.
        const auto entries = [](const QString& folder) {
            return lines(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                QDir::NoDotAndDotDot));
        };
        EXPECT_EQ(entries(project), row.withHooks ? ".git\ntools" : "") << output.toStdString();
        if (row.withHooks) {
            EXPECT_EQ(entries(project + "/tools"), "");
        }
        ProjectFolders::set({project});
        EXPECT_EQ(useThePanel(project), 0);
        EXPECT_EQ(lines(s.markersLeft()), "");
        ProjectFolders::resetForTesting();
    }
}
