#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

// A second process holding (or asking for) the instance `name`; see
// helpers/InstanceHolder.cpp.
std::unique_ptr<QProcess>
startHolder(const QString& name,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    auto holder = std::make_unique<QProcess>();
    holder->setProcessEnvironment(environment);
    holder->start(QStringLiteral(ZORVAN_HELPER_INSTANCE), {name});
    return holder;
}

bool saysSoon(QProcess& process, const QByteArray& line) {
    QByteArray said;
    return QTest::qWaitFor(
        [&] {
            said += process.readAllStandardOutput();
            return said.contains(line);
        },
        20000);
}

} // namespace

// The claim holds between processes for as long as its holder lives, a later
// start wakes the holder, and a holder killed outright leaves no stale lock,
// for this version and for earlier ones, which took the same file with Qt's
// lock file.
TEST(SingleInstanceTest, OneProcessHoldsTheClaimUntilItEnds) {
    const QString name = QStringLiteral("zorvan-test-%1").arg(QCoreApplication::applicationPid());
    auto holder = startHolder(name);
    ASSERT_TRUE(saysSoon(*holder, "claimed\n"));

    {
        SingleInstance later(name);
        EXPECT_FALSE(later.claim());
    }
    EXPECT_TRUE(saysSoon(*holder, "activated\n"));
    QLockFile earlier(SingleInstance::runtimeFolder() + QLatin1Char('/') + name + QStringLiteral(".lock"));
    earlier.setStaleLockTime(0);
    EXPECT_FALSE(earlier.tryLock(0));

    ::kill(pid_t(holder->processId()), SIGKILL);
    ASSERT_TRUE(holder->waitForFinished(20000));
    ASSERT_TRUE(earlier.tryLock(0));
    earlier.unlock();

    SingleInstance next(name);
    ASSERT_TRUE(next.claim());
    // Now this process holds it: a start elsewhere is refused.
    auto refused = startHolder(name);
    ASSERT_TRUE(refused->waitForFinished(20000));
    EXPECT_EQ(refused->exitCode(), 3);
}

// A start with another temporary folder (another terminal, a launcher) finds
// the running process and reaches it, with the session's runtime folder and
// without one.
TEST(SingleInstanceTest, AStartWithAnotherTemporaryFolderReachesTheRunningOne) {
    for (const bool session : {true, false}) {
        SCOPED_TRACE(session ? "with XDG_RUNTIME_DIR" : "without XDG_RUNTIME_DIR");
        const QString name =
            QStringLiteral("zorvan-test-tmp-%1-%2").arg(QCoreApplication::applicationPid()).arg(session);
        QTemporaryDir firstTemp, secondTemp;
        ASSERT_TRUE(firstTemp.isValid() && secondTemp.isValid());
        QProcessEnvironment first = QProcessEnvironment::systemEnvironment();
        if (!session)
            first.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QProcessEnvironment second = first;
        first.insert(QStringLiteral("TMPDIR"), firstTemp.path());
        second.insert(QStringLiteral("TMPDIR"), secondTemp.path());

        auto holder = startHolder(name, first);
        ASSERT_TRUE(saysSoon(*holder, "claimed\n"));
        auto later = startHolder(name, second);
        ASSERT_TRUE(later->waitForFinished(20000));
        EXPECT_EQ(later->exitCode(), 3);
        EXPECT_TRUE(saysSoon(*holder, "activated\n"));
        holder->kill();
        ASSERT_TRUE(holder->waitForFinished(20000));
        if (!session)
            for (const char* suffix : {".lock", ".socket"})
                QFile::remove(QStringLiteral("/tmp/zorvan-%1/").arg(geteuid()) + name +
                              QLatin1String(suffix));
    }
}
