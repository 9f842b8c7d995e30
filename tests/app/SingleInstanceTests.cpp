#include "app/SingleInstance.h"

#include "../model/ReadOnlyFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

// A second process holding (or asking for) the instance `name` on the store
// in `storeFolder`; see helpers/InstanceHolder.cpp.
std::unique_ptr<QProcess>
startHolder(const QString& name, const QString& storeFolder,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    auto holder = std::make_unique<QProcess>();
    holder->setProcessEnvironment(environment);
    holder->start(QStringLiteral(ZORVAN_HELPER_INSTANCE), {name, storeFolder});
    return holder;
}

// Whether `process` says `text` on `channel` soon; what it said so far
// gathers in `said`.
bool saysSoon(QProcess& process, const QByteArray& text, QByteArray& said,
              QProcess::ProcessChannel channel = QProcess::StandardOutput) {
    return QTest::qWaitFor(
        [&] {
            said += channel == QProcess::StandardOutput ? process.readAllStandardOutput()
                                                        : process.readAllStandardError();
            return said.contains(text);
        },
        20000);
}

bool saysSoon(QProcess& process, const QByteArray& line) {
    QByteArray said;
    return saysSoon(process, line, said);
}

} // namespace

// The claim holds between processes for as long as its holder lives, a later
// start wakes the holder, and a holder killed outright leaves no stale lock.
TEST(SingleInstanceTest, OneProcessHoldsTheClaimUntilItEnds) {
    const QString name = QStringLiteral("zorvan-test-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    auto holder = startHolder(name, store.path());
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));

    {
        SingleInstance later(name, store.path());
        EXPECT_FALSE(later.claim());
    }
    EXPECT_TRUE(saysSoon(*holder, "activated\n"));
    // Another store of the same user is another instance.
    QTemporaryDir otherStore;
    ASSERT_TRUE(otherStore.isValid());
    {
        SingleInstance elsewhere(name, otherStore.path());
        EXPECT_TRUE(elsewhere.claim());
    }

    ::kill(pid_t(holder->processId()), SIGKILL);
    ASSERT_TRUE(holder->waitForFinished(20000));

    SingleInstance next(name, store.path());
    ASSERT_TRUE(next.claim());
    // Now this process holds it: a start elsewhere is refused.
    auto refused = startHolder(name, store.path());
    // This process answers from its event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused->state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(refused->exitCode(), 3);
}

// Two starts on one store meet whatever their environments: one with the
// session's runtime folder and one without (as from cron, ssh or `su`), each
// with its own temporary folder, in either order. The later one hands over
// to the running one and ends.
TEST(SingleInstanceTest, StartsInDifferentEnvironmentsOnOneStoreMeet) {
    QTemporaryDir store, runtime, firstTemp, secondTemp;
    ASSERT_TRUE(store.isValid() && runtime.isValid() && firstTemp.isValid() && secondTemp.isValid());
    QProcessEnvironment withSession = QProcessEnvironment::systemEnvironment();
    withSession.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path()); // made 0700, as a session's is
    withSession.insert(QStringLiteral("TMPDIR"), firstTemp.path());
    QProcessEnvironment withoutSession = QProcessEnvironment::systemEnvironment();
    withoutSession.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    withoutSession.insert(QStringLiteral("TMPDIR"), secondTemp.path());
    const QString name = QStringLiteral("zorvan-test-env-%1").arg(QCoreApplication::applicationPid());
    for (const bool sessionFirst : {true, false}) {
        SCOPED_TRACE(sessionFirst ? "with XDG_RUNTIME_DIR first" : "without XDG_RUNTIME_DIR first");
        auto holder = startHolder(name, store.path(), sessionFirst ? withSession : withoutSession);
        ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
        auto later = startHolder(name, store.path(), sessionFirst ? withoutSession : withSession);
        ASSERT_TRUE(later->waitForFinished(20000));
        EXPECT_EQ(later->exitCode(), 3);
        EXPECT_FALSE(later->readAllStandardOutput().contains("claimed"));
        EXPECT_TRUE(saysSoon(*holder, "activated\n"));
        holder->kill();
        ASSERT_TRUE(holder->waitForFinished(20000));
    }
    // The socket made without a session lies in this user's folder in /tmp.
    const QDir shared(QStringLiteral("/tmp/zorvan-%1").arg(geteuid()));
    for (const QString& left : shared.entryList({name + QStringLiteral("-*")}, QDir::System))
        QFile::remove(shared.filePath(left));
}

// A start while the holder quits (its store closing slowly) is not handed to
// it: it waits until the holder has ended, then claims the store itself.
TEST(SingleInstanceTest, AStartWhileTheHolderQuitsWaitsForItAndThenClaims) {
    const QString name = QStringLiteral("zorvan-test-quit-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    auto holder = startHolder(name, store.path());
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
    holder->write("quit\n");
    ASSERT_TRUE(saysSoon(*holder, "quitting\n")); // and holds its quit until told to end

    auto later = startHolder(name, store.path());
    QByteArray log;
    ASSERT_TRUE(saysSoon(*later, "waiting for it to end", log, QProcess::StandardError)) << log.toStdString();
    EXPECT_EQ(later->state(), QProcess::Running);
    holder->write("end\n");
    ASSERT_TRUE(holder->waitForFinished(20000));
    EXPECT_FALSE(holder->readAllStandardOutput().contains("activated"));
    EXPECT_TRUE(saysSoon(*later, "claimed\n"));
    later->kill();
    ASSERT_TRUE(later->waitForFinished(20000));
}

// A holder that quits and never ends (the system holds it: a thread of it
// waits on a mount that stopped answering) does not hold a start for good:
// the start gives up within its bound and says why.
TEST(SingleInstanceTest, AStartGivesUpOnAHolderThatQuitsAndNeverEnds) {
    const QString name = QStringLiteral("zorvan-test-stuck-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    auto holder = startHolder(name, store.path());
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
    holder->write("quit\n");
    ASSERT_TRUE(saysSoon(*holder, "quitting\n"));
    auto later = startHolder(name, store.path());
    ASSERT_TRUE(later->waitForFinished(60000));
    EXPECT_EQ(later->exitCode(), 3);
    EXPECT_TRUE(later->readAllStandardError().contains("has not ended"));
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(20000));
}

// The lock cannot be lost by deleting a file: with the lock file gone, a
// second start still finds the running process and hands over to it.
TEST(SingleInstanceTest, DeletingTheLockFileLetsNoSecondProcessIn) {
    const QString name = QStringLiteral("zorvan-test-deleted-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    auto holder = startHolder(name, store.path());
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
    ASSERT_TRUE(QFile::remove(SingleInstance::lockPath(store.path())));
    auto later = startHolder(name, store.path());
    ASSERT_TRUE(later->waitForFinished(20000));
    EXPECT_EQ(later->exitCode(), 3);
    EXPECT_TRUE(saysSoon(*holder, "activated\n"));
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(20000));
}

// A store folder that cannot be written to still has one process: the
// first claims it and a second start reaches it without a lock file's help.
TEST(SingleInstanceTest, AFolderThatCannotBeWrittenToKeepsOneProcess) {
    const QString name = QStringLiteral("zorvan-test-ro-%1").arg(QCoreApplication::applicationPid());
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    ReadOnlyFolder readOnly(store.path());
    if (readOnly.skipReason())
        GTEST_SKIP() << readOnly.skipReason()->toStdString();
    auto holder = startHolder(name, store.path());
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
    EXPECT_FALSE(QFileInfo::exists(SingleInstance::lockPath(store.path())));
    auto later = startHolder(name, store.path());
    ASSERT_TRUE(later->waitForFinished(20000));
    EXPECT_EQ(later->exitCode(), 3);
    EXPECT_TRUE(saysSoon(*holder, "activated\n"));
    holder->kill();
    ASSERT_TRUE(holder->waitForFinished(20000));
}
