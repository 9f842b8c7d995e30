#include "support/AppSettings.h"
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
using Outcome = AppUpdateInstallScript::Outcome;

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

// A process identifier that no longer runs.
qint64 endedPid() {
    QProcess process;
    process.start(QStringLiteral("true"));
    process.waitForFinished();
    return process.processId() ? process.processId() : 999999;
}

class InstallScriptTest : public ::testing::Test {
protected:
    // Two signed releases, "old" and "new"; their launcher writes the time
    // it ran and which release it is to "marker" beside the release folder.
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        const QString keys = s_dir->filePath(QStringLiteral("keys"));
        s_publicKey = newKeyPair(keys);
        for (const char* which : {"old", "new"}) {
            const QString folder = s_dir->filePath(QString::fromLatin1(which));
            makeReleaseFolder(
                folder, QStringLiteral("1"),
                QStringLiteral("{ date +%s%3N; echo %1; } > \"$(dirname \"$0\")/../../marker\"\n")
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

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        AppSettings().setValue(AppUpdateVerifier::additionalKeysSetting, QStringList{s_publicKey});
        lay(dir.path());
    }
    void TearDown() override {
        qputenv("XDG_CACHE_HOME", previousCache);
        AppSettings().remove(AppUpdateVerifier::additionalKeysSetting);
    }

    // The old release as the running folder and the new one staged, with
    // the work folder, below `root`.
    void lay(const QString& root) {
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root + QStringLiteral("/cache")));
        // A blank, an apostrophe and double quotes: each path must stay one word.
        base = root + QStringLiteral("/it's a \"quoted\" place");
        marker = base + QStringLiteral("/marker");
        current = base + QStringLiteral("/Zorvan");
        staged = installer.workRoot() + QStringLiteral("/staged/Zorvan");
        QDir().mkpath(base);
        QDir().mkpath(installer.workRoot() + QStringLiteral("/staged"));
        for (const auto& [from, to] :
             {std::pair{QStringLiteral("old"), current}, std::pair{QStringLiteral("new"), staged}})
            ASSERT_EQ(run(QStringLiteral("cp"),
                          {QStringLiteral("-a"), QStringLiteral("-T"), s_dir->filePath(from), to})
                          .exitCode,
                      0);
        standIns.clear();
    }

    AppUpdateInstallScript script() const { return AppUpdateInstallScript(installer.workRoot(), current); }

    // A stand-in for one of the script's tools, written as a shell script
    // that sees the tool's arguments; the script calls it in the tool's place.
    // In `body`, {folder}, {old} and {new} stand for the quoted paths of the
    // running folder and its two siblings.
    void standIn(const QString& tool, QString body) {
        body.replace(QStringLiteral("{folder}"), AppUpdateInstallScript::shellQuoted(current))
            .replace(QStringLiteral("{old}"),
                     AppUpdateInstallScript::shellQuoted(current + QStringLiteral(".old")))
            .replace(QStringLiteral("{new}"),
                     AppUpdateInstallScript::shellQuoted(current + QStringLiteral(".new")));
        const QString path = dir.filePath(QStringLiteral("stand-in-") + QFileInfo(tool).fileName());
        TestSupport::writeScript(path, QStringLiteral("#!/bin/sh\n") + body);
        standIns.append(
            {tool + QLatin1Char(' '), AppUpdateInstallScript::shellQuoted(path) + QLatin1Char(' ')});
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

    QString outcome() const {
        return QString::fromUtf8(readAll(installer.workRoot() + QStringLiteral("/last-install.txt")));
    }
    QString log() const {
        return QString::fromUtf8(readAll(installer.workRoot() + QStringLiteral("/install.log")));
    }
    // The marker's lines once the relaunched launcher has written them.
    QStringList launched() const {
        (void)QTest::qWaitFor([&] { return readAll(marker).count('\n') == 2; }, 5000);
        return QString::fromUtf8(readAll(marker)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    static inline QTemporaryDir* s_dir = nullptr;
    static inline QString s_publicKey;

    QTemporaryDir dir;
    QByteArray previousCache;
    AppUpdateInstaller installer{QStringLiteral("/nonexistent")};
    QString base;
    QString marker;
    QString current;
    QString staged;
    QList<QPair<QString, QString>> standIns;
};

} // namespace

TEST_F(InstallScriptTest, ParsesQuotesEveryPathAndCallsToolsByPath) {
    const QString path = dir.filePath(QStringLiteral("check.sh"));
    const QString text = script().text(staged, 4242);
    writeFile(path, text.toUtf8());
    const ProgramRun check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), path});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_TRUE(text.startsWith(QLatin1String("#!/bin/sh\n")));
    EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(text.contains(QStringLiteral("/bin/mv -T '") +
                              QString(base).replace(QLatin1String("'"), QLatin1String("'\\''"))));
    EXPECT_EQ(AppUpdateInstallScript::shellQuoted(QStringLiteral("it's \"x\" y")),
              QStringLiteral("'it'\\''s \"x\" y'"));
    // No tool is looked up on PATH, where anyone could have put another.
    const QRegularExpression bareTool(QStringLiteral(R"((^|[\s;(!|])(cp|mv|rm|sleep|date|sync|setsid)\s)"),
                                      QRegularExpression::MultilineOption);
    const QString commands = text.split(QLatin1Char('\n'))
                                 .filter(QRegularExpression(QStringLiteral(R"(^\s*[^#\s])")))
                                 .join(QLatin1Char('\n'));
    EXPECT_FALSE(bareTool.match(commands).hasMatch()) << bareTool.match(commands).captured().toStdString();
}

TEST_F(InstallScriptTest, InstallsOnceTheProcessHasEnded) {
    QProcess sleeper;
    qint64 endedAt = 0;
    QObject::connect(&sleeper, &QProcess::finished,
                     [&endedAt] { endedAt = QDateTime::currentMSecsSinceEpoch(); });
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("1")});
    ASSERT_TRUE(sleeper.waitForStarted());
    writeFile(current + QStringLiteral(".old/leftover"), "from an earlier failed run");

    EXPECT_EQ(runScript(sleeper.processId()), 0) << log().toStdString();
    EXPECT_EQ(snapshot(current), snapshot(s_dir->filePath(QStringLiteral("new"))));
    EXPECT_FALSE(exists(current + QStringLiteral(".old")));
    EXPECT_FALSE(exists(current + QStringLiteral(".new")));
    EXPECT_FALSE(exists(installer.workRoot() + QStringLiteral("/staged")));
    EXPECT_EQ(outcome(), QStringLiteral("ok\n"));
    const QStringList lines = log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^--- install \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ---$)"))
                    .match(lines.first())
                    .hasMatch())
        << lines.first().toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("installed")));
    EXPECT_EQ(QDir(installer.workRoot()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("install.log"), QStringLiteral("install.sh"),
                           QStringLiteral("last-install.txt")}));

    const QStringList ran = launched();
    ASSERT_EQ(ran.size(), 2);
    EXPECT_EQ(ran[1], QStringLiteral("new"));
    ASSERT_NE(endedAt, 0);
    EXPECT_GE(ran[0].toLongLong(), endedAt) << "the new release started only after the process ended";
    EXPECT_EQ(installer.consumeLastOutcome(), (Outcome{true, {}}));
    EXPECT_EQ(script().repairInterrupted(), std::nullopt) << "nothing was left to repair";
}

TEST_F(InstallScriptTest, MovingAsideFails) {
    standIn(QStringLiteral("/bin/mv"),
            QStringLiteral("[ \"$2\" = {folder} ] && exit 1\nexec /bin/mv \"$@\"\n"));
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid()), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Zorvan could not replace itself. The old version is untouched.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("could not move the old bundle aside")));
    EXPECT_EQ(snapshot(current), before);
    EXPECT_FALSE(exists(current + QStringLiteral(".new")));
    EXPECT_EQ(launched().value(1), QStringLiteral("old"));
}

TEST_F(InstallScriptTest, CopyFailsAndTheOldVersionStays) {
    // A file the copy cannot read: it fails halfway through.
    writeFile(staged + QStringLiteral("/share/zorvan/unreadable"), "secret");
    QFile::setPermissions(staged + QStringLiteral("/share/zorvan/unreadable"), {});
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid(), true), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Copying the new version failed, so Zorvan was rolled back.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("copy failed, rolling back")));
    EXPECT_EQ(snapshot(current), before) << "the running folder is never copied into";
    EXPECT_FALSE(exists(current + QStringLiteral(".old")));
    EXPECT_FALSE(exists(current + QStringLiteral(".new")));
    EXPECT_EQ(launched().value(1), QStringLiteral("old"));
}

TEST_F(InstallScriptTest, MovingBackFails) {
    // Nothing can be moved to the folder's path: neither the new version nor
    // the old one back.
    standIn(QStringLiteral("/bin/mv"),
            QStringLiteral("[ \"$3\" = {folder} ] && exit 1\nexec /bin/mv \"$@\"\n"));
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid()), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Copying the new version failed and the old version could not be put "
                             "back. It is at ") +
                  current + QStringLiteral(".old.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("could not put the old version back")));
    EXPECT_EQ(snapshot(current + QStringLiteral(".old")), before);
    EXPECT_FALSE(exists(marker)) << "nothing is started again";
    const auto result = installer.consumeLastOutcome();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->succeeded);
    EXPECT_TRUE(result->message.endsWith(QStringLiteral("It is at ") + current + QStringLiteral(".old.")));
}

TEST_F(InstallScriptTest, CutShortAtAnyStepTheNextStartFindsOneCompleteFolder) {
    const QString interrupted =
        QStringLiteral("The update was interrupted before it was installed. The old version is untouched.");
    const QString putBack = QStringLiteral(
        "The update was interrupted, so the previous version of Zorvan was put back. Quit and reopen Zorvan "
        "to use it.");
    // Each stand-in does its tool's work, or part of it, then ends the
    // script as a power loss would.
    const struct {
        const char* what;
        QString tool;
        QString body;
        const char* left; // which release the folder holds afterwards
        Outcome outcome;
    } cases[] = {
        {"halfway through the copy", QStringLiteral("/bin/cp"),
         QStringLiteral("/bin/cp \"$@\"\n: > \"$4/bin/zorvan\"\nkill -9 $PPID\n"), "old",
         Outcome{false, interrupted}},
        {"before the copy is on disk", QStringLiteral("/bin/sync"), QStringLiteral("kill -9 $PPID\n"), "old",
         Outcome{false, interrupted}},
        {"with the old folder moved aside",
         QStringLiteral("/bin/mv"),
         QStringLiteral("/bin/mv \"$@\" || exit\n[ \"$3\" = {old} ] && kill -9 $PPID\nexit 0\n"),
         "old",
         {false, putBack}},
        {"with the new folder in place", QStringLiteral("/bin/mv"),
         QStringLiteral("/bin/mv \"$@\" || exit\n[ \"$3\" = {folder} ] && kill -9 $PPID\nexit 0\n"), "new",
         Outcome{true, {}}},
        {"halfway through removing the old folder", QStringLiteral("/bin/rm"),
         QStringLiteral(
             "if [ \"$2\" = {old} ] && [ ! -e {new} ] && [ -e {old} ]; then\n"
             "    /bin/rm -rf {old}/bin\n    kill -9 $PPID\n    exit 0\nfi\nexec /bin/rm \"$@\"\n"),
         "new", Outcome{true, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lay(dir.filePath(QString::fromLatin1(c.what)));
        standIn(c.tool, c.body);

        EXPECT_EQ(runScript(endedPid()), -1) << log().toStdString();
        EXPECT_EQ(outcome(), QString()) << "the script never got to write its outcome";
        EXPECT_EQ(script().repairInterrupted(), c.outcome);
        EXPECT_EQ(snapshot(current), snapshot(s_dir->filePath(QString::fromLatin1(c.left))));
        EXPECT_FALSE(exists(current + QStringLiteral(".old")));
        EXPECT_FALSE(exists(current + QStringLiteral(".new")));
        EXPECT_EQ(script().repairInterrupted(), std::nullopt) << "once is enough";
    }
}

TEST_F(InstallScriptTest, RepairKeepsLeftoversWhenNoCopyIsComplete) {
    // The folder and the old one both cut: nothing is moved or removed.
    ASSERT_TRUE(QDir().rename(current, current + QStringLiteral(".old")));
    QFile::remove(current + QStringLiteral(".old/bin/zorvan"));
    const auto before = snapshot(current + QStringLiteral(".old"));
    const auto result = script().repairInterrupted();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->succeeded);
    EXPECT_TRUE(result->message.contains(current)) << result->message.toStdString();
    EXPECT_EQ(snapshot(current + QStringLiteral(".old")), before);
}
