#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    ASSERT_TRUE(refused->waitForFinished(20000));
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
