// Where the sandbox takes the files git's configuration includes: as git
// places them (`~name/` through the password database, `%(prefix)/` where
// the gits a login shell finds are installed), so that a project holding
// one is read-only to commands; and one it cannot place makes every project
// read-only rather than none.

#include "CommandProcesses.h"
#include "ScopedEnv.h"
#include "TestSupport.h"
#include "sandbox/OutsideConfiguration.h"
#include "sandbox/OutsideReaders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

TEST(GitConfigPlaces, AnIncludeIsPlacedAsGitPlacesIt) {
    const passwd* own = ::getpwuid(::geteuid());
    ASSERT_TRUE(own && own->pw_name && own->pw_dir);
    const QString name = QFile::decodeName(own->pw_name);
    const QString ownHome = QDir::cleanPath(QFile::decodeName(own->pw_dir));
    struct Row {
        const char* name;
        QString value;
        QStringList prefixes;
        std::optional<QStringList> placed;
    };
    const std::vector<Row> rows{
        {"the home folder", "~/inc.cfg", {}, QStringList{"/h/inc.cfg"}},
        {"the home folder alone", "~", {}, QStringList{"/h"}},
        {"a user's home, through the password database",
         "~" + name + "/a/../inc.cfg",
         {},
         QStringList{ownHome + "/inc.cfg"}},
        {"a user the system does not know", "~zorvan-no-such-user/inc.cfg", {}, std::nullopt},
        {"git's installation, each git found",
         "%(prefix)/etc/inc.cfg",
         {"/opt/a", "/usr"},
         QStringList{"/opt/a/etc/inc.cfg", "/usr/etc/inc.cfg"}},
        {"git's installation where no git is found", "%(prefix)/etc/inc.cfg", {}, std::nullopt},
        {"another %( form is a name", "%(other)/inc.cfg", {"/usr"}, QStringList{"/b/%(other)/inc.cfg"}},
        {"relative, beside the including file", "more/inc.cfg", {}, QStringList{"/b/more/inc.cfg"}},
        {"absolute", "/etc/../x/inc.cfg", {}, QStringList{"/x/inc.cfg"}},
        {"empty: nothing", "", {}, QStringList{}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(placedAsGitDoes(row.value, "/b", "/h", row.prefixes), row.placed) << row.name;

    // `%(prefix)` is the folder above the bin/ each git on PATH lies in,
    // where it really lies.
    QTemporaryDir scratch;
    const QString real = QFileInfo(scratch.path()).canonicalFilePath();
    writeFile(real + "/inst/bin/git", "#!/bin/sh\n", true);
    QDir().mkpath(real + "/links");
    ASSERT_TRUE(QFile::link(real + "/inst/bin/git", real + "/links/git"));
    writeFile(real + "/plain/git", "not a program\n");
    EXPECT_EQ(gitPrefixes({real + "/plain", real + "/links", real + "/inst/bin", real + "/none"}),
              QStringList{real + "/inst"});
}

// The global configuration includes a file of the project by a form git
// places on its own: the project is read-only to commands (one call could
// otherwise set core.fsmonitor there for every later git). An include that
// cannot be placed makes any project read-only, saying what to do.
TEST(GitConfigPlaces, AProjectHoldingAnIncludeIsReadOnly) {
    QTemporaryDir scratch(outsideTmp()); // the login environment is read in a sandbox with a /tmp of its own
    ASSERT_TRUE(scratch.isValid());
    const QString root = QFileInfo(scratch.path()).canonicalFilePath();
    const QString home = root + "/home";
    const QString project = root + "/proj";
    QDir().mkpath(project);
    const ScopedEnv homeVariable("HOME", home.toUtf8());
    const ScopedEnv config("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    const ScopedEnv shell("SHELL", "/bin/sh");
    // A git of the user's own, outside the project, found first.
    writeFile(root + "/inst/bin/git", "#!/bin/sh\nexec /usr/bin/git \"$@\"\n", true);
    writeFile(home + "/.profile", "PATH=\"" + QFile::encodeName(root) + "/inst/bin:$PATH\"\n");
    const QString viaUser = TestSupport::viaUsersHome(project + "/inc.cfg");
    struct Row {
        const char* name;
        QString include;
        QString reason; // what the reason holds; empty: none
    };
    std::vector<Row> rows{
        {"git's installation", "%(prefix)/../proj/inc.cfg",
         "the project holds git's global configuration (" + project + "/inc.cfg)"},
        {"a user the system does not know", "~zorvan-no-such-user/inc.cfg",
         "includes “~zorvan-no-such-user/inc.cfg”, which names no place git can find"},
        {"a file elsewhere", root + "/elsewhere.cfg", {}},
    };
    if (!viaUser.isEmpty())
        rows.push_back({"a user's home", viaUser,
                        "the project holds git's global configuration (" + project + "/inc.cfg)"});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(home + "/.gitconfig", "[include]\n\tpath = " + QFile::encodeName(row.include) + "\n");
        const std::optional<QString> reason = OutsideReaders::readOnlyReason(project);
        if (row.reason.isEmpty()) {
            EXPECT_EQ(reason, std::nullopt) << reason.value_or(QString()).toStdString();
        } else {
            ASSERT_TRUE(reason);
            EXPECT_TRUE(reason->contains(row.reason)) << reason->toStdString();
        }
    }
}
