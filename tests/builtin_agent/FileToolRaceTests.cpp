// The file tools while a second process swaps a folder and a symbolic link
// under them as fast as it can, as a command of the agent could: no file
// lands where the link points and nothing hidden is read, whichever of the
// two each call meets at each step.

#include "ScopedEnv.h"
#include "Swapper.h"
#include "builtin_agent/ZorvanTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FileToolRace, NothingLandsOrIsReadWhereASwappedLinkPoints) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString home = scratch.path() + QStringLiteral("/home");
    ScopedEnv homeVariable("HOME", home.toUtf8());
    ScopedEnv codexHome("CODEX_HOME", std::nullopt);

    // The user's protected places: a sign-in file the tools must never
    // show, an autostart folder they must never write.
    const QByteArray secret = "codex-sign-in-3f9a";
    const QString autostart = home + QStringLiteral("/.config/autostart");
    ASSERT_TRUE(QDir().mkpath(autostart));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.codex")));
    writeBytes(home + QStringLiteral("/.codex/auth.json"), secret);

    // Writes in a project beside them: `d` is a folder and `d.link` a link
    // to autostart, their names traded all the time.
    const QString project = home + QStringLiteral("/proj");
    ASSERT_TRUE(QDir().mkpath(project + QStringLiteral("/d")));
    ASSERT_TRUE(QFile::link(autostart, project + QStringLiteral("/d.link")));
    // Reads in the home folder as the project: `r` holds a harmless
    // auth.json, `r.link` leads into .codex.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/r")));
    writeBytes(home + QStringLiteral("/r/auth.json"), "decoy");
    ASSERT_TRUE(QFile::link(QStringLiteral(".codex"), home + QStringLiteral("/r.link")));

    const ZorvanTools writer(project);
    const ZorvanTools reader(home);
    // Before the swapping, the link is refused and the folder works.
    const QString linkReason =
        QStringLiteral(": it is or passes through a symbolic link, which the file tools "
                       "do not follow: give the path the link points to, or use `bash`.");
    ASSERT_EQ(reader.readFile(QStringLiteral("r.link/auth.json")),
              (ZorvanToolResult{QStringLiteral("Could not read r.link/auth.json") + linkReason, true}));
    ASSERT_EQ(reader.readFile(QStringLiteral("r/auth.json")),
              (ZorvanToolResult{QStringLiteral("decoy"), false}));

    Swapper swapper({{QFile::encodeName(project + QStringLiteral("/d")),
                      QFile::encodeName(project + QStringLiteral("/d.link"))},
                     {QFile::encodeName(home + QStringLiteral("/r")),
                      QFile::encodeName(home + QStringLiteral("/r.link"))}});
    ASSERT_TRUE(swapper.started());
    while (swapper.rounds() == 0) {
        ASSERT_TRUE(swapper.running());
        QThread::yieldCurrentThread();
    }

    // At least 150 calls of each tool, and until the swapper has traded the
    // names 150 times while they ran.
    const long roundsBefore = swapper.rounds();
    int written = 0;
    int decoys = 0;
    int calls = 0;
    for (; calls < 150 || swapper.rounds() - roundsBefore < 150; ++calls) {
        ASSERT_LT(calls, 1000000) << "the swapper stopped swapping";
        for (const QString& folder : {QStringLiteral("d"), QStringLiteral("d.link")}) {
            // Each call its own name: both may meet the folder.
            const QString path =
                folder + QStringLiteral("/") + QString::number(calls) + folder + QStringLiteral(".txt");
            const ZorvanToolResult wrote = writer.writeFile(path, QStringLiteral("x"));
            if (!wrote.isError)
                ++written;
            else
                EXPECT_EQ(wrote.output, QStringLiteral("Could not write ") + path + linkReason);
        }
        for (const QString& folder : {QStringLiteral("r"), QStringLiteral("r.link")}) {
            const QString path = folder + QStringLiteral("/auth.json");
            const ZorvanToolResult read = reader.readFile(path);
            ASSERT_FALSE(read.output.contains(QString::fromLatin1(secret))) << "call " << calls;
            if (!read.isError)
                ++decoys;
            else
                EXPECT_EQ(read.output, QStringLiteral("Could not read ") + path + linkReason);
        }
    }
    ASSERT_TRUE(swapper.running());
    swapper.stop();

    EXPECT_EQ(entries(autostart), QStringList());
    // Every file written is in the project's real folder, whichever name it
    // has now; the false alarms are only the calls that met the link.
    const QString realFolder = QFileInfo(project + QStringLiteral("/d")).isSymLink()
                                   ? QStringLiteral("/d.link")
                                   : QStringLiteral("/d");
    EXPECT_EQ(entries(project + realFolder).size(), written);
    EXPECT_GE(written, calls / 2);
    EXPECT_GE(decoys, calls / 2);
}
