#include "update/AppUpdateInstaller.h"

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
std::map<QString, QByteArray> snapshot(const QString& folder) {
    std::map<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        tree[QDir(folder).relativeFilePath(path)] =
            QByteArray::number(st.st_mode, 8) + ':' + (S_ISREG(st.st_mode) ? readAll(path) : QByteArray());
    }
    return tree;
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
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        previousCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("cache"))));
        // A blank, an apostrophe and double quotes: each path must stay one word.
        base = dir.filePath(QStringLiteral("it's a \"quoted\" place"));
        marker = dir.filePath(QStringLiteral("marker"));
        current = base + QStringLiteral("/Zorvan");
        staged = installer.workRoot() + QStringLiteral("/staged/Zorvan");
        makeRelease(current, "old");
        makeRelease(staged, "new");
        writeFile(staged + QStringLiteral("/share/zorvan/added"), "added\n");
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", previousCache); }

    // Its launcher writes the time it ran and which release it is.
    void makeRelease(const QString& folder, const QByteArray& which) {
        makeReleaseFolder(folder, QStringLiteral("1"),
                          QStringLiteral("{ date +%s%3N; echo %1; } > %2\n")
                              .arg(QString::fromLatin1(which), AppUpdateInstaller::shellQuoted(marker)),
                          which + "\n");
    }

    // Runs the script the installer writes; as an unprivileged user when
    // `unprivileged` and this test runs as root (root ignores permissions).
    int runScript(qint64 pid, bool unprivileged = false) {
        const QString path = installer.workRoot() + QStringLiteral("/install.sh");
        writeFile(path, installer.installScript(current, staged, pid).toUtf8());
        QProcess script;
        if (unprivileged && ::geteuid() == 0) {
            EXPECT_EQ(run(QStringLiteral("chown"),
                          {QStringLiteral("-R"), QStringLiteral("65534:65534"), dir.path()})
                          .exitCode,
                      0);
            script.start(QStringLiteral("setpriv"),
                         {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                          QStringLiteral("--clear-groups"), QStringLiteral("/bin/sh"), path});
        } else {
            script.start(QStringLiteral("/bin/sh"), {path});
        }
        // The event loop runs meanwhile, so a child the script waits for is reaped.
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 30000));
        return script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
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

    QTemporaryDir dir;
    QByteArray previousCache;
    AppUpdateInstaller installer{QStringLiteral("/nonexistent")};
    QString base;
    QString marker;
    QString current;
    QString staged;
};

} // namespace

TEST_F(InstallScriptTest, ParsesAndQuotesEveryPath) {
    const QString path = dir.filePath(QStringLiteral("check.sh"));
    const QString script = installer.installScript(current, staged, 4242);
    writeFile(path, script.toUtf8());
    const ProgramRun check = run(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), path});
    EXPECT_EQ(check.exitCode, 0) << check.err.toStdString();
    EXPECT_TRUE(script.startsWith(QLatin1String("#!/bin/sh\n")));
    EXPECT_FALSE(script.endsWith(QLatin1Char('\n')));
    EXPECT_TRUE(script.contains(QStringLiteral("mv -T '") +
                                base.replace(QLatin1String("'"), QLatin1String("'\\''"))));
    EXPECT_EQ(AppUpdateInstaller::shellQuoted(QStringLiteral("it's \"x\" y")),
              QStringLiteral("'it'\\''s \"x\" y'"));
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
    EXPECT_EQ(readAll(current + QStringLiteral("/share/zorvan/data")), "new\n");
    EXPECT_EQ(readAll(current + QStringLiteral("/share/zorvan/added")), "added\n");
    EXPECT_FALSE(QFile::exists(current + QStringLiteral(".old")));
    EXPECT_FALSE(QFile::exists(installer.workRoot() + QStringLiteral("/staged")));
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
    EXPECT_EQ(installer.consumeLastOutcome(), (AppUpdateInstaller::Outcome{true, {}}));
}

TEST_F(InstallScriptTest, MovingAsideFails) {
    // One character more than a name may hold once ".old" is added.
    const QString longName = base + QLatin1Char('/') + QString(252, QLatin1Char('Z'));
    ASSERT_TRUE(QDir().rename(current, longName));
    current = longName;
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid()), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Zorvan could not replace itself. The old version is untouched.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("could not move the old bundle aside")));
    EXPECT_EQ(snapshot(current), before);
    EXPECT_EQ(launched().value(1), QStringLiteral("old"));
}

TEST_F(InstallScriptTest, CopyFailsAndRollsBack) {
    // A file the copy cannot read: it fails halfway through.
    writeFile(staged + QStringLiteral("/share/zorvan/unreadable"), "secret");
    QFile::setPermissions(staged + QStringLiteral("/share/zorvan/unreadable"), {});
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid(), true), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Copying the new version failed, so Zorvan was rolled back.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("copy failed, rolling back")));
    auto after = snapshot(current);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [path, state] : before)
        EXPECT_EQ(after[path].mid(after[path].indexOf(':')), state.mid(state.indexOf(':')))
            << path.toStdString();
    EXPECT_FALSE(QFile::exists(current + QStringLiteral(".old")));
    EXPECT_EQ(launched().value(1), QStringLiteral("old"));
}

TEST_F(InstallScriptTest, MovingBackFails) {
    // The copy fails inside a folder it then cannot remove, so the old
    // folder cannot take its place again.
    writeFile(staged + QStringLiteral("/locked/kept"), "kept");
    writeFile(staged + QStringLiteral("/locked/unreadable"), "secret");
    QFile::setPermissions(staged + QStringLiteral("/locked/unreadable"), {});
    QFile::setPermissions(staged + QStringLiteral("/locked"), QFile::ReadOwner | QFile::ExeOwner);
    const auto before = snapshot(current);

    EXPECT_EQ(runScript(endedPid(), true), 1);
    EXPECT_EQ(outcome(),
              QStringLiteral("failed Copying the new version failed and the old version could not be put "
                             "back. It is at ") +
                  current + QStringLiteral(".old.\n"));
    EXPECT_TRUE(log().contains(QStringLiteral("could not put the old version back")));
    EXPECT_EQ(snapshot(current + QStringLiteral(".old")).size(), before.size());
    EXPECT_FALSE(QFile::exists(marker)) << "nothing is started again";
    const auto result = installer.consumeLastOutcome();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->succeeded);
    EXPECT_TRUE(result->message.endsWith(QStringLiteral("It is at ") + current + QStringLiteral(".old.")));
}
