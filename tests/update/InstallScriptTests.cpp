#include "support/AppSettings.h"
#include "update/AppUpdateError.h"
#include "update/AppUpdateInstallScript.h"
#include "update/AppUpdateInstaller.h"
#include "update/AppUpdateVerifier.h"

#include "TestSupport.h"
#include "UpdateTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace UpdateTestSupport;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of a folder with its mode and content, to compare whole trees.
std::map<std::string, std::string> snapshot(const QString& folder) {
    std::map<std::string, std::string> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        tree[QDir(folder).relativeFilePath(path).toStdString()] =
            (QByteArray::number(st.st_mode, 8) + ':' + (S_ISREG(st.st_mode) ? readAll(path) : QByteArray()))
                .toStdString();
    }
    return tree;
}

bool exists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The entries of a folder, hidden ones included, by name.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// A process identifier that no longer runs.
qint64 endedPid() {
    QProcess process;
    process.start(QStringLiteral("true"));
    process.waitForFinished();
    return process.processId() ? process.processId() : 999999;
}

class InstallScriptTest : public ::testing::Test {
protected:
    // Two signed releases, "old" (build 1) and "new" (build 2). Their
    // launcher writes the time it ran and which release it is to "marker"
    // beside the release folder; with ZORVAN_TEST_START set it runs that
    // program on its own release folder instead, the start-up of the
    // application as a copy in that place.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        const QString keys = s_dir->filePath(QStringLiteral("keys"));
        s_publicKey = newKeyPair(keys);
        for (const auto& [which, build] : {std::pair{"old", "1"}, std::pair{"new", "2"}}) {
            const QString folder = s_dir->filePath(QString::fromLatin1(which));
            makeReleaseFolder(
                folder, QString::fromLatin1(build),
                QStringLiteral("here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                               "[ -n \"$ZORVAN_TEST_START\" ] && exec \"$ZORVAN_TEST_START\" \"$here\"\n"
                               "{ date +%s%3N; echo %1; } >> \"$here/../marker\"\n")
                    .arg(QString::fromLatin1(which)),
                QByteArray(which) + "\n");
            if (QByteArray(which) == "new")
                writeFile(folder + QStringLiteral("/share/zorvan/added"), "added\n");
            signFolder(folder, keys);
        }
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static QString release(const char* which) { return s_dir->filePath(QString::fromLatin1(which)); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        previousData = qgetenv("XDG_DATA_HOME");
        AppSettings().setValue(AppUpdateVerifier::additionalKeysSetting, QStringList{s_publicKey});
        lay(dir.path());
    }
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", previousCache);
        qputenv("XDG_DATA_HOME", previousData);
        AppSettings().remove(AppUpdateVerifier::additionalKeysSetting);
    }

    // The old release as the running folder and the new one staged, with
    // the work folder, below `root`.
    void lay(const QString& root) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
        // A blank, an apostrophe and double quotes: each path must stay one word.
        base = root + QStringLiteral("/it's a \"quoted\" place");
        marker = base + QStringLiteral("/marker");
        current = base + QStringLiteral("/Zorvan");
        made = current + QStringLiteral(".new");
        journal = installer.stateFolder() + QStringLiteral("/journal");
        staged = {installer.workRoot() + QStringLiteral("/staged/Zorvan"), {}, QStringLiteral("2")};
        QDir().mkpath(base);
        QDir().mkpath(installer.workRoot() + QStringLiteral("/staged"));
        ASSERT_TRUE(AppUpdateInstallScript::prepareStateFolder(installer.stateFolder()));
        for (const auto& [from, to] : {std::pair{"old", current}, std::pair{"new", staged.folder}})
            ASSERT_EQ(
                run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("-T"), release(from), to})
                    .exitCode,
                0);
        staged.manifestDigest =
            AppUpdateVerifier::digestOf(readAll(staged.folder + QStringLiteral("/MANIFEST")));
        standIns.clear();
    }

    AppUpdateInstallScript script() const {
        return AppUpdateInstallScript(installer.workRoot(), installer.stateFolder(), current,
                                      QStringLiteral(ZORVAN_HELPER_EXCHANGE));
    }

    // A stand-in for one of the script's tools (or its exchange helper,
    // `helperTool`), written as a shell script that sees the tool's
    // arguments; the script calls it in the tool's place. In `body`,
    // {folder}, {made}, {journal} and {helper} stand for the quoted paths of
    // the running folder, the folder the install makes, its journal and the
    // exchange helper; {folderToken} and {madeToken} for the token files in
    // the first two.
    void standIn(const QString& tool, QString body) {
        body.replace(QStringLiteral("{folderToken}"), AppUpdateInstallScript::shellQuoted(tokenFile(current)))
            .replace(QStringLiteral("{madeToken}"), AppUpdateInstallScript::shellQuoted(tokenFile(made)))
            .replace(QStringLiteral("{folder}"), AppUpdateInstallScript::shellQuoted(current))
            .replace(QStringLiteral("{made}"), AppUpdateInstallScript::shellQuoted(made))
            .replace(QStringLiteral("{journal}"), AppUpdateInstallScript::shellQuoted(journal))
            .replace(QStringLiteral("{helper}"), helperTool());
        const QString path = dir.filePath(QStringLiteral("stand-in-%1").arg(standIns.size()));
        TestSupport::writeScript(path, QStringLiteral("#!/bin/sh\n") + body);
        standIns.append(
            {tool + QLatin1Char(' '), AppUpdateInstallScript::shellQuoted(path) + QLatin1Char(' ')});
    }
    static QString helperTool() {
        return AppUpdateInstallScript::shellQuoted(QStringLiteral(ZORVAN_HELPER_EXCHANGE));
    }

    // Runs the script the installer writes; as an unprivileged user when
    // `unprivileged` and this test runs as root (root ignores permissions).
    // Returns its exit status, -1 when it was killed.
    int runScript(qint64 pid, bool unprivileged = false) {
        const QString path = installer.workRoot() + QStringLiteral("/install.sh");
        QString text = script().text(staged, pid);
        for (const auto& [tool, replacement] : standIns)
            text.replace(tool, replacement);
        writeFile(path, text.toUtf8());
        QProcess process;
        if (unprivileged && ::geteuid() == 0) {
            EXPECT_EQ(run(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("65534:65534"), dir.path()})
                          .exitCode,
                      0);
            process.start(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), path});
        } else {
            process.start(QStringLiteral("/bin/sh"), {path});
        }
        // The event loop runs meanwhile, so a child the script waits for is reaped.
        EXPECT_TRUE(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // Starts the application from `folder` as a user would, by its
    // executable there; what its start-up says ("none", "failed <message>"),
    // or "no application" when there is none to start.
    QString startFrom(const QString& folder) const {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZORVAN_TEST_START"), QStringLiteral(ZORVAN_HELPER_START));
        process.setProcessEnvironment(environment);
        process.start(folder + QStringLiteral("/bin/zorvan"), {});
        if (!process.waitForStarted() ||
            !QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000) ||
            process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return QStringLiteral("no application");
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static QString tokenFile(const QString& folder) {
        return folder + QLatin1Char('/') + QLatin1String(AppUpdateInstallScript::tokenFileName);
    }
    QString outcome() const { return QString::fromUtf8(readAll(script().outcomePath())); }
    QString log() const {
        return QString::fromUtf8(readAll(installer.workRoot() + QStringLiteral("/install.log")));
    }
    // The marker's lines once a relaunched launcher has written them.
    QStringList launched() const {
        (void)QTest::qWaitFor([&] { return readAll(marker).count('\n') >= 2; }, 20000);
        return QString::fromUtf8(readAll(marker)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_publicKey;

    QTemporaryDir dir;
    QByteArray previousCache;
    QByteArray previousData;
    AppUpdateInstaller installer{QStringLiteral("/nonexistent")};
    QString base;
    QString marker;
    QString current;
    QString made;
    QString journal;
    AppUpdateInstallScript::Staged staged;
    QList<QPair<QString, QString>> standIns;
};

const QString kInterrupted =
    QStringLiteral("The update was interrupted before it was installed. The old version is untouched.");

} // namespace

TEST_F(InstallScriptTest, ParsesQuotesEveryPathAndCallsToolsByPath) {
    const QString path = dir.filePath(QStringLiteral("check.sh"));
    const QString text = script().text(staged, 4242);
    writeFile(path, text.toUtf8());
    const ProgramRun check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), path});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_TRUE(text.startsWith(QLatin1String("#!/bin/sh\n")));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(helperTool() + QStringLiteral(" --update-exchange ") +
                              AppUpdateInstallScript::shellQuoted(staged.manifestDigest) + QLatin1Char(' ') +
                              AppUpdateInstallScript::shellQuoted(made) + QLatin1Char(' ') +
                              AppUpdateInstallScript::shellQuoted(current)));
    EXPECT_EQ(AppUpdateInstallScript::shellQuoted(QStringLiteral("it's \"x\" y")),
              QStringLiteral("'it'\\''s \"x\" y'"));
    // No tool is looked up on PATH, where anyone could have put another.
    const QRegularExpression bareTool(
        QStringLiteral(R"((^|[\s;(!|{])(cp|mv|rm|rmdir|mkdir|sleep|date|sync|setsid|flock|tail|wc)\s)"),
        QRegularExpression::MultilineOption);
    const QString commands = text.split(QLatin1Char('\n'))
                                 .filter(QRegularExpression(QStringLiteral(R"(^\s*[^#\s])")))
                                 .join(QLatin1Char('\n'));
    EXPECT_FALSE(bareTool.match(commands).hasMatch()) << bareTool.match(commands).captured().toStdString();
    // The token is set once and otherwise named, never spelled out on a
    // command line, which every user can read.
    const QRegularExpressionMatch token =
        QRegularExpression(QStringLiteral("^token=([0-9a-f]{32})$"), QRegularExpression::MultilineOption)
            .match(text);
    ASSERT_TRUE(token.hasMatch());
    EXPECT_EQ(text.count(token.captured(1)), 1);
    EXPECT_FALSE(script().text(staged, 4242).contains(token.captured(1))) << "a new token each time";
}

TEST_F(InstallScriptTest, InstallsOnceTheProcessHasEndedBesideTheUsersOwnFolders) {
    // Folders a user keeps beside the release, under the names an install
    // would choose first: never looked into, never removed.
    writeFile(current + QStringLiteral(".old/notes.txt"), "my notes\n");
    writeFile(current + QStringLiteral(".new/keep/data.txt"), "my data\n");
    const auto own = [this] {
        return std::pair{snapshot(current + QStringLiteral(".old")),
                         snapshot(current + QStringLiteral(".new"))};
    };
    const auto before = own();
    QProcess sleeper;
    qint64 endedAt = 0;
    QObject::connect(&sleeper, &QProcess::finished,
                     [&endedAt] { endedAt = QDateTime::currentMSecsSinceEpoch(); });
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(sleeper.waitForStarted());

    EXPECT_EQ(runScript(sleeper.processId()), 0) << log().toStdString();
    EXPECT_EQ(snapshot(current), snapshot(release("new")));
    EXPECT_EQ(own(), before);
    EXPECT_FALSE(exists(installer.workRoot() + QStringLiteral("/staged")));
    EXPECT_EQ(outcome(), QStringLiteral("ok\n"));
    const QStringList lines = log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^--- install \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ---$)"))
                    .match(lines.first())
                    .hasMatch())
        << lines.first().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("installed")));
    EXPECT_EQ(entries(installer.workRoot()),
              (QStringList{QStringLiteral("install.log"), QStringLiteral("install.sh")}));
    EXPECT_EQ(entries(installer.stateFolder()),
              (QStringList{QStringLiteral("install.lock"), QStringLiteral("last-install.txt")}));

    const QStringList ran = launched();
    ASSERT_EQ(ran.size(), 2);
    EXPECT_EQ(ran[1], QStringLiteral("new"));
    ASSERT_NE(endedAt, 0);
    EXPECT_GE(ran[0].toLongLong(), endedAt) << "the new release started only after the process ended";
    EXPECT_EQ(entries(base), (QStringList{QStringLiteral("Zorvan"), QStringLiteral("Zorvan.new"),
                                          QStringLiteral("Zorvan.old"), QStringLiteral("marker")}))
        << "the folder the install made (Zorvan.new-2) and its journal are gone";
    EXPECT_EQ(startFrom(current), QStringLiteral("none"));
    EXPECT_EQ(own(), before);
}

TEST_F(InstallScriptTest, AStartWithoutAnInstallRecordLeavesTheUsersFoldersAlone) {
    writeFile(current + QStringLiteral(".old/notes.txt"), "my notes\n");
    writeFile(current + QStringLiteral(".new/keep/data.txt"), "my data\n");
    const auto tree = snapshot(base);
    EXPECT_EQ(startFrom(current), QStringLiteral("none")) << "no word of an interrupted update";
    EXPECT_EQ(snapshot(base), tree);
    EXPECT_EQ(readAll(current + QStringLiteral(".old/notes.txt")), "my notes\n");
    EXPECT_EQ(readAll(current + QStringLiteral(".new/keep/data.txt")), "my data\n");
}

TEST_F(InstallScriptTest, KilledAfterAnyStepTheLaunchPathHoldsOneCompleteRelease) {
    const QString interrupted = QStringLiteral("failed ") + kInterrupted;
    // Each stand-in does its tool's work, or part of it, then ends the
    // script as a power loss would. Whatever the cut leaves of the install,
    // the next start removes, found by its token alone: nothing depends on
    // what the file system tells of a folder (no birth time is read).
    const struct {
        const char* step;
        QString tool;
        QString body;
        const char* left; // the release at the launch path from the kill on
        QString status;   // what the next start says
    } cases[] = {
        {"the journal's draft written", QStringLiteral("/bin/mv"), QStringLiteral("kill -9 $PPID\n"), "old",
         interrupted},
        {"the journal written", QStringLiteral("/bin/mkdir"), QStringLiteral("kill -9 $PPID\n"), "old",
         interrupted},
        {"the folder made, its token not yet written", QStringLiteral("/bin/mkdir"),
         QStringLiteral("/bin/mkdir \"$@\" && kill -9 $PPID\n"), "old", interrupted},
        {"the token written, nothing copied", QStringLiteral("/bin/cp"), QStringLiteral("kill -9 $PPID\n"),
         "old", interrupted},
        {"halfway through the copy", QStringLiteral("/bin/cp"),
         QStringLiteral("/bin/cp \"$@\"\n: > {made}/bin/zorvan\nkill -9 $PPID\n"), "old", interrupted},
        {"the copy on disk", QStringLiteral("/bin/sync"),
         QStringLiteral("/bin/sync \"$@\" || exit\n[ \"$2\" = {made} ] && kill -9 $PPID\nexit 0\n"), "old",
         interrupted},
        {"the token written into the running folder", helperTool(), QStringLiteral("kill -9 $PPID\n"), "old",
         interrupted},
        {"the folders exchanged", helperTool(), QStringLiteral("{helper} \"$@\" || exit\nkill -9 $PPID\n"),
         "new", QStringLiteral("none")},
        {"the token taken out of the new version", QStringLiteral("/bin/rm"),
         QStringLiteral("/bin/rm \"$@\"\n[ \"$2\" = {folderToken} ] && kill -9 $PPID\nexit 0\n"), "new",
         QStringLiteral("none")},
        {"the outcome written", QStringLiteral("/bin/rm"),
         QStringLiteral("case \"$3\" in {made}/*) kill -9 $PPID; exit 0 ;; esac\nexec /bin/rm \"$@\"\n"),
         "new", QStringLiteral("none")},
        {"halfway through removing the old version", QStringLiteral("/bin/rm"),
         QStringLiteral("case \"$3\" in {made}/*) /bin/rm \"$@\"; kill -9 $PPID; exit 0 ;; esac\n"
                        "exec /bin/rm \"$@\"\n"),
         "new", QStringLiteral("none")},
        {"the old version emptied, its token removed", QStringLiteral("/bin/rm"),
         QStringLiteral("/bin/rm \"$@\"\n[ \"$2\" = {madeToken} ] && kill -9 $PPID\nexit 0\n"), "new",
         QStringLiteral("none")},
        {"the old version removed, the journal not yet", QStringLiteral("/bin/rmdir"),
         QStringLiteral("/bin/rmdir \"$@\" && kill -9 $PPID\n"), "new", QStringLiteral("none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        lay(dir.filePath(QString::fromLatin1(c.step)));
        standIn(c.tool, c.body);

        EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
        // At the instant of the kill, before anything is put right.
        auto atKill = snapshot(current);
        atKill.erase(AppUpdateInstallScript::tokenFileName);
        EXPECT_EQ(atKill, snapshot(release(c.left))) << "the token, if any, aside";
        EXPECT_EQ(startFrom(current), c.status);
        EXPECT_EQ(snapshot(current), snapshot(release(c.left)));
        EXPECT_EQ(entries(base), QStringList{QStringLiteral("Zorvan")})
            << "nothing else of the install is left";
        EXPECT_FALSE(exists(journal));
        EXPECT_EQ(startFrom(current), QStringLiteral("none")) << "once is enough";
    }
}

// A journal left behind names a folder the user has made since under that
// name (the install's own folder gone, or never made), or names the user's
// folder without knowing its token; or a file beside the release claims to
// be a journal, as older versions wrote them there: the user's folder stays,
// whole, and nothing beside the release is acted on or shown.
TEST_F(InstallScriptTest, AJournalLeftBehindNeverRemovesTheUsersFolder) {
    const QString interrupted = QStringLiteral("failed ") + kInterrupted;
    const QString removeMadeThenKill = QStringLiteral("/bin/rmdir \"$@\" && kill -9 $PPID\n");
    // The exchange fails; the script gives up and is cut right after it
    // removed the folder it made, named `madeName`.
    const auto givenUpAndCut = [&](const QString& madeName) {
        made = base + QLatin1Char('/') + madeName;
        standIn(helperTool(), QStringLiteral("exit 3\n"));
        standIn(QStringLiteral("/bin/rmdir"), removeMadeThenKill);
        EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
        EXPECT_TRUE(exists(journal));
    };
    const QString beside = base + QStringLiteral("/.Zorvan.update-journal");
    // The identity an older version recorded: device, inode and birth time,
    // which anyone who can search the parent reads.
    const auto identityOf = [](const QString& path) {
        const ProgramRun stat =
            run(QStringLiteral("/usr/bin/env"), {QStringLiteral("TZ=UTC"), QStringLiteral("stat"),
                                                 QStringLiteral("-c"), QStringLiteral("%d:%i:%w"), path});
        return stat.out.trimmed();
    };
    const struct {
        const char* what;
        QStringList before; // the user's folders beside the release before the install
        std::function<void()> leave;
        QStringList after; // the user's folders made after it
        const char* left;
        QString status;
    } cases[] = {
        {"installed, cut right after the folder it made was removed",
         {},
         [&] {
             standIn(QStringLiteral("/bin/rmdir"), removeMadeThenKill);
             EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
         },
         {QStringLiteral("Zorvan.new")},
         "new",
         QStringLiteral("none")},
        {"given up, cut right after the folder it made was removed",
         {},
         [&] { givenUpAndCut(QStringLiteral("Zorvan.new")); },
         {QStringLiteral("Zorvan.new")},
         "old",
         interrupted},
        {"given up beside the user's Zorvan.new, cut right after Zorvan.new-2 was removed",
         {QStringLiteral("Zorvan.new")},
         [&] { givenUpAndCut(QStringLiteral("Zorvan.new-2")); },
         {QStringLiteral("Zorvan.new-2")},
         "old",
         interrupted},
        {"cut before the folder was made",
         {},
         [&] {
             standIn(QStringLiteral("/bin/mkdir"), QStringLiteral("kill -9 $PPID\n"));
             EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
         },
         {QStringLiteral("Zorvan.new")},
         "old",
         interrupted},
        {"a journal naming the user's Zorvan.new with a token it does not carry",
         {QStringLiteral("Zorvan.new")},
         [&] {
             QDir().mkpath(installer.stateFolder());
             writeFile(journal, "zorvan-update-journal 3\ntarget " + current.toUtf8() + "\nmade " +
                                    current.toUtf8() + ".new\nbuild 2\nmanifest " +
                                    staged.manifestDigest.toUtf8() + "\ntoken " + QByteArray(32, 'a') + "\n");
         },
         {},
         "old",
         interrupted},
        {"beside the release, an older version's journal naming Zorvan.new",
         {QStringLiteral("Zorvan.new")},
         [&] { writeFile(beside, "zorvan-update-journal 1\ntarget Zorvan\nmade Zorvan.new\nbuild 2\n"); },
         {},
         "old",
         QStringLiteral("none")},
        {"beside the release, a journal forged with the user's folder's identity",
         {QStringLiteral("Zorvan.new")},
         [&] {
             writeFile(beside,
                       "zorvan-update-journal 2\ntarget Zorvan\nmade Zorvan.new\nbuild 2\ncurrent-id " +
                           identityOf(current) + "\nmade-id " + identityOf(made) + "\n");
         },
         {},
         "old",
         QStringLiteral("none")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lay(dir.filePath(QString::fromLatin1(c.what)));
        const auto keep = [this](const QString& name) {
            writeFile(base + QLatin1Char('/') + name + QStringLiteral("/notes.txt"),
                      name.toUtf8() + " is mine\n");
        };
        for (const QString& name : c.before)
            keep(name);
        c.leave();
        for (const QString& name : c.after) {
            ASSERT_FALSE(exists(base + QLatin1Char('/') + name));
            keep(name);
        }
        std::map<QString, std::map<std::string, std::string>> mine;
        for (const QString& name : c.before + c.after)
            mine[name] = snapshot(base + QLatin1Char('/') + name);
        const QByteArray besideBefore = readAll(beside);

        EXPECT_EQ(startFrom(current), c.status);
        for (const auto& [name, tree] : mine)
            EXPECT_EQ(snapshot(base + QLatin1Char('/') + name), tree) << name.toStdString();
        EXPECT_EQ(snapshot(current), snapshot(release(c.left)));
        EXPECT_FALSE(exists(journal));
        EXPECT_EQ(readAll(beside), besideBefore) << "not Zorvan's to remove";
        EXPECT_EQ(startFrom(current), QStringLiteral("none"));
    }
}

TEST_F(InstallScriptTest, AStartFromTheFolderTheInstallMadePutsThingsRight) {
    const QString goneNow =
        QStringLiteral(" This copy was left over from it and is gone now: quit Zorvan and open it from %1.");
    const struct {
        const char* step;
        QString tool;
        QString body;
        const char* left;
        QString status;
    } cases[] = {
        {"before the exchange", QStringLiteral("/bin/sync"),
         QStringLiteral("/bin/sync \"$@\" || exit\n[ \"$2\" = {made} ] && kill -9 $PPID\nexit 0\n"), "old",
         QStringLiteral("failed The update was interrupted before it was installed.") + goneNow},
        {"after the exchange", helperTool(), QStringLiteral("{helper} \"$@\" || exit\nkill -9 $PPID\n"),
         "new", QStringLiteral("failed The update was installed at %1.") + goneNow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        lay(dir.filePath(QString::fromLatin1(c.step)));
        standIn(c.tool, c.body);
        EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
        ASSERT_TRUE(AppUpdateInstallScript::isReleaseFolder(made));

        EXPECT_EQ(startFrom(made), QString(c.status).replace(QStringLiteral("%1"), current));
        EXPECT_EQ(snapshot(current), snapshot(release(c.left)));
        EXPECT_EQ(entries(base), QStringList{QStringLiteral("Zorvan")});
    }
}

// Cut right after the exchange, then the release folder moved by its user:
// the next start judges by what is on disk. Started from the moved folder,
// the new version is installed and keeps no token of the install; started
// from another copy, it says where the update went. The old version, which
// the install had moved aside, goes either way.
TEST_F(InstallScriptTest, CutAfterTheExchangeThenMovedTheStartSaysWhatIsOnDisk) {
    const struct {
        const char* startedFrom;
        bool fromMoved;
        QString status;
    } cases[] = {
        {"the moved folder", true, QStringLiteral("none")},
        {"another copy", false,
         QStringLiteral(
             "failed The update was installed at %1, and that folder has been moved since. The old "
             "version it replaced is gone.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.startedFrom);
        lay(dir.filePath(QString::fromLatin1(c.startedFrom)));
        standIn(helperTool(), QStringLiteral("{helper} \"$@\" || exit\nkill -9 $PPID\n"));
        EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
        const QString moved = base + QStringLiteral("/Moved Zorvan");
        ASSERT_TRUE(QDir().rename(current, moved));
        ASSERT_TRUE(exists(tokenFile(moved))) << "the cut left the token in the new version";
        // A token an install left does not make the release fail its check.
        EXPECT_NO_THROW(AppUpdateVerifier::verifySignature(moved));
        const QString other = base + QStringLiteral("/Other Zorvan");
        ASSERT_EQ(
            run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("-T"), release("old"), other})
                .exitCode,
            0);

        EXPECT_EQ(startFrom(c.fromMoved ? moved : other),
                  QString(c.status).replace(QStringLiteral("%1"), current));
        EXPECT_EQ(snapshot(other), snapshot(release("old")));
        EXPECT_EQ(entries(base),
                  (QStringList{QStringLiteral("Moved Zorvan"), QStringLiteral("Other Zorvan")}));
        EXPECT_FALSE(exists(journal));
        EXPECT_EQ(startFrom(c.fromMoved ? moved : other), QStringLiteral("none")) << "once is enough";
        // The moved release's first start, if it was not the one above, takes
        // the token out of it too.
        EXPECT_EQ(startFrom(moved), QStringLiteral("none"));
        EXPECT_EQ(snapshot(moved), snapshot(release("new"))) << "no token left in it";
    }
}

// The install's journal keeps the folder's path on a line of its own, so a
// path with a line break is refused before anything is written, and the
// reason says so.
TEST_F(InstallScriptTest, APathWithALineBreakIsRefusedForWhatItIs) {
    const QString broken = base + QStringLiteral("/Zor\nvan");
    ASSERT_EQ(run(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral("-T"), release("old"), broken})
                  .exitCode,
              0);
    const QString text =
        QStringLiteral("Zorvan cannot replace itself at ") + broken +
        QStringLiteral(": the path holds a line break, which its installer cannot record. Move "
                       "the release folder to a path without one, and try again.");
    EXPECT_EQ(AppUpdateInstallScript::replaceBlocker(broken), text);
    try {
        AppUpdateInstallScript::assertReplaceable(broken);
        ADD_FAILURE() << "a path with a line break was accepted";
    } catch (const AppUpdateError& error) {
        EXPECT_EQ(error.kind(), AppUpdateError::Kind::bundleNotWritable);
        EXPECT_EQ(error.description(), text);
    }
    EXPECT_EQ(AppUpdateInstallScript::replaceBlocker(current), std::nullopt) << "the same release elsewhere";
}

TEST_F(InstallScriptTest, AStagedReleaseChangedAfterItsCheckIsNotInstalled) {
    const QString bin = QStringLiteral("/bin/zorvan");
    const struct {
        const char* what;
        std::function<void(const QString&)> change;
    } cases[] = {
        {"a line added to the executable",
         [&bin](const QString& folder) {
             QFile file(folder + bin);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("echo changed\n");
         }},
        {"a set-user-id program added",
         [](const QString& folder) {
             writeFile(folder + QStringLiteral("/bin/evil"), "#!/bin/sh\n");
             ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/bin/evil")).constData(), 04755),
                       0);
         }},
        {"a file given another mode",
         [](const QString& folder) {
             QFile::setPermissions(folder + QStringLiteral("/share/zorvan/data"),
                                   QFile::permissions(folder + QStringLiteral("/share/zorvan/data")) |
                                       QFile::WriteOther);
         }},
        {"a folder others may write to",
         [](const QString& folder) {
             ASSERT_EQ(::chmod(QFile::encodeName(folder + QStringLiteral("/share")).constData(), 0777), 0);
         }},
        {"MANIFEST written anew",
         [](const QString& folder) {
             QFile file(folder + QStringLiteral("/MANIFEST"));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("0644 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 extra\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lay(dir.filePath(QString::fromLatin1(c.what)));
        c.change(staged.folder);
        const auto before = snapshot(current);

        EXPECT_EQ(runScript(endedPid()), 1) << log().toStdString();
        EXPECT_EQ(outcome(),
                  QStringLiteral("failed The new version changed after it was checked, so Zorvan did "
                                 "not install it. The old version is untouched.\n"));
        EXPECT_TRUE(log().contains(QStringLiteral("the copy is not what was verified")))
            << log().toStdString();
        EXPECT_EQ(snapshot(current), before);
        EXPECT_EQ(launched().value(1), QStringLiteral("old"));
        EXPECT_EQ(entries(base), (QStringList{QStringLiteral("Zorvan"), QStringLiteral("marker")}));
    }
}

TEST_F(InstallScriptTest, TheExchangeFails) {
    standIn(helperTool(), QStringLiteral("exit 3\n"));
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid()), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Zorvan could not replace itself. The old version is untouched.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("could not exchange the folders")));
    EXPECT_EQ(snapshot(current), before);
    EXPECT_EQ(launched().value(1), QStringLiteral("old"));
    EXPECT_EQ(entries(base), (QStringList{QStringLiteral("Zorvan"), QStringLiteral("marker")}));
}

// A copy that fails says why, in the system's words, and leaves the old
// version in place; the staged copy goes at the next start.
TEST_F(InstallScriptTest, CopyFailsAndTheOldVersionStays) {
    const struct {
        const char* what;
        std::function<void()> arrange;
        bool unprivileged;
        QString reason;
    } cases[] = {
        {"a file it cannot read",
         [this] {
             // It fails halfway through.
             writeFile(staged.folder + QStringLiteral("/share/zorvan/unreadable"), "secret");
             QFile::setPermissions(staged.folder + QStringLiteral("/share/zorvan/unreadable"), {});
         },
         true, QStringLiteral("Permission denied")},
        {"a full disk",
         [this] {
             // The copy, then a write where no space is left.
             standIn(QStringLiteral("/bin/cp"),
                     QStringLiteral("/bin/cp \"$@\" && /bin/cp {folder}/bundle.json /dev/full\n"));
         },
         false, QStringLiteral("No space left on device")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lay(dir.filePath(QString::fromLatin1(c.what)));
        c.arrange();
        const auto before = snapshot(current);

        EXPECT_EQ(runScript(endedPid(), c.unprivileged), 1);
        EXPECT_EQ(outcome(),
                  QStringLiteral("failed Copying the new version failed (%1), so Zorvan was rolled "
                                 "back.\n")
                      .arg(c.reason));
        EXPECT_TRUE(log().contains(QStringLiteral("copy failed, rolling back")));
        EXPECT_EQ(snapshot(current), before) << "the running folder is never copied into";
        EXPECT_EQ(launched().value(1), QStringLiteral("old"));
        EXPECT_EQ(entries(base), (QStringList{QStringLiteral("Zorvan"), QStringLiteral("marker")}));
        // Zorvan, started as the user it ran as, trusts only a state folder of its own.
        if (c.unprivileged && ::geteuid() == 0) {
            EXPECT_EQ(run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("0:0"), dir.path()})
                          .exitCode,
                      0);
        }

        ASSERT_TRUE(exists(installer.workRoot() + QStringLiteral("/staged")));
        EXPECT_EQ(startFrom(current),
                  QStringLiteral("failed Copying the new version failed (%1), so Zorvan was rolled back.")
                      .arg(c.reason));
        EXPECT_FALSE(exists(installer.workRoot() + QStringLiteral("/staged")));
    }
}

// While an install runs (its script holds its own file locked), a start of
// Zorvan reads no outcome and puts nothing right: the install is not over.
TEST_F(InstallScriptTest, AStartWhileTheInstallRunsLeavesItBe) {
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const QString path = installer.workRoot() + QStringLiteral("/install.sh");
    writeFile(path, script().text(staged, sleeper.processId()).toUtf8());
    QProcess running;
    running.start(QStringLiteral("/bin/sh"), {path});
    ASSERT_TRUE(running.waitForStarted());
    // Waiting for the process: its outcome so far says it did not run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcome().isEmpty(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return script().installRunning(); }, 20000));
    writeFile(journal, "zorvan-update-journal 1\ntarget Zorvan\nmade Zorvan.new\nbuild 2\n");
    const auto tree = snapshot(base);

    EXPECT_EQ(startFrom(current), QStringLiteral("none"));
    EXPECT_EQ(snapshot(base), tree);
    EXPECT_TRUE(exists(installer.workRoot() + QStringLiteral("/staged")));
    EXPECT_EQ(outcome(), QStringLiteral("failed ") + kInterrupted + QLatin1Char('\n'));

    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return running.state() == QProcess::NotRunning; }, 30000))
        << log().toStdString();
    EXPECT_FALSE(script().installRunning());
}

// A second install while one runs, from another copy of Zorvan or a script
// started anew, is refused before it touches anything; the first installs
// as if alone, and Zorvan starts once.
TEST_F(InstallScriptTest, TwoInstallsAtOnceTheSecondIsRefused) {
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    AppUpdateInstaller first(current, nullptr, QStringLiteral(ZORVAN_HELPER_EXCHANGE));
    first.handOff(staged, sleeper.processId());
    EXPECT_TRUE(script().installRunning()) << "the script holds the lock it was handed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !outcome().isEmpty(); }, 20000));
    const QString scriptPath = installer.workRoot() + QStringLiteral("/install.sh");
    const QByteArray firstScript = readAll(scriptPath);
    EXPECT_EQ(QFile::permissions(scriptPath),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    const AppUpdateError refused = AppUpdateError::handoffFailed(QStringLiteral(
        "Another update of Zorvan is being installed. Wait until it has finished and Zorvan has started "
        "again."));
    AppUpdateInstaller second(current, nullptr, QStringLiteral(ZORVAN_HELPER_EXCHANGE));
    AppUpdateRelease offered;
    offered.build = staged.build;
    offered.url = QUrl(QStringLiteral("https://127.0.0.1:1/Zorvan-2.zip"));
    EXPECT_EQ(failure([&] { TestSupport::await(second.prepare(offered, QStringLiteral("1"), {})); }),
              refused);
    EXPECT_EQ(failure([&] { second.handOff(staged, sleeper.processId()); }), refused);
    const QString again = dir.filePath(QStringLiteral("again.sh"));
    writeFile(again, script().text(staged, endedPid()).toUtf8());
    EXPECT_EQ(run(QStringLiteral("/bin/sh"), {again}).exitCode, 1);
    EXPECT_TRUE(log().contains(QStringLiteral("another install is running")));
    EXPECT_EQ(readAll(scriptPath), firstScript);
    EXPECT_EQ(snapshot(staged.folder), snapshot(release("new")));
    EXPECT_EQ(outcome(), QStringLiteral("failed ") + kInterrupted + QLatin1Char('\n'));

    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !script().installRunning(); }, 30000)) << log().toStdString();
    EXPECT_EQ(outcome(), QStringLiteral("ok\n")) << log().toStdString();
    EXPECT_EQ(snapshot(current), snapshot(release("new")));
    const QStringList ran = launched();
    EXPECT_EQ(ran.size(), 2) << "started once";
    EXPECT_EQ(ran.value(1), QStringLiteral("new"));
    EXPECT_EQ(entries(base), (QStringList{QStringLiteral("Zorvan"), QStringLiteral("marker")}));
    EXPECT_EQ(startFrom(current), QStringLiteral("none"));
}
