#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// A second process holding (or asking for) the instance `name`; see
// helpers/InstanceHolder.cpp.
std::unique_ptr<QProcess> startHolder(const QString& name) {
    auto holder = std::make_unique<QProcess>();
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
    QLockFile earlier(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
                      name + QStringLiteral(".lock"));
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
