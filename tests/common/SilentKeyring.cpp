/*
 * Puts an object that never replies on the session bus under the Secret Service's name, and reruns
 * the current test in a child process with a private bus. An environment marker tells the two
 * processes apart: the parent starts the child and judges its exit, while the child goes on to
 * build the object.
 */
#include "SilentKeyring.h"

#include "support/Keychain.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

namespace {
constexpr auto childMarker = "ZORVAN_SILENT_KEYRING_CHILD";
}

SilentKeyring::SilentKeyring(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    EXPECT_TRUE(bus.isConnected());
    // The object goes on the bus before the name is claimed, so a caller that finds the name also
    // finds something to take its call.
    EXPECT_TRUE(bus.registerVirtualObject(QStringLiteral("/"), &m_service, QDBusConnection::SubPath));
    EXPECT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
    Keychain::setTimeoutForTesting(timeout);
}

SilentKeyring::~SilentKeyring() {
    Keychain::setTimeoutForTesting(std::chrono::milliseconds(0));
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
    bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
}

bool SilentKeyring::runInChild(QString* output) {
    if (qEnvironmentVariableIsSet(childMarker))
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childMarker), QStringLiteral("1"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // The filter names one test as Suite.Name, so the child runs nothing else, and
    // dbus-run-session passes the child's exit code on to the checks below.
    child.start(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                 QStringLiteral("--gtest_filter=") + QString::fromUtf8(test->test_suite_name()) +
                     QLatin1Char('.') + QString::fromUtf8(test->name())});
    EXPECT_TRUE(child.waitForFinished(120000));
    const QString printed = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << printed.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << printed.toStdString();
    if (output)
        *output = printed;
    return true;
}
