// Start-up: the lazily created stores, the log lines, and the bootstrap that
// opens the object store once.

#include "../shell/SettingsFixture.h"
#include "TestSupport.h"

#include "app/AppDelegate.h"
#include "app/Zorvan.h"
#include "model/Persistence.h"
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Kind = Zorvan::PersistenceState::Kind;

class StartupTest : public SettingsFixture {
protected:
    QTemporaryDir dir;
    int opened = 0;
    Zorvan::ContainerOpener openerAt(const QString& path) {
        return [this, path] {
            ++opened;
            return Persistence::setup(path);
        };
    }
};

TEST_F(StartupTest, InitLogsAndBootstrapOpensTheStoreOnce) {
    TestSupport::LogCapture log;
    Zorvan app(openerAt(dir.filePath(QStringLiteral("default.store"))));
    EXPECT_TRUE(log.contains(QStringLiteral("Zorvan.init complete")));
    EXPECT_EQ(app.persistence().kind, Kind::loading);
    EXPECT_EQ(opened, 0); // nothing opens before a window shows

    QSignalSpy changed(&app, &Zorvan::persistenceChanged);
    app.bootstrap();
    ASSERT_EQ(app.persistence().kind, Kind::ready);
    EXPECT_TRUE(app.persistence().container);
    app.bootstrap(); // a second window's appearance
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(changed.count(), 1);
    // The stores are created once and kept.
    EXPECT_EQ(&app.gitStore(), &app.gitStore());
    EXPECT_EQ(&app.runnerStore(), &app.runnerStore());
}

TEST_F(StartupTest, AStoreThatCannotOpenIsAFinalFailureWithItsText) {
    // A folder where the store file should be: SQLite cannot open it.
    QString path = dir.filePath(QStringLiteral("default.store"));
    ASSERT_TRUE(QDir().mkpath(path));
    Zorvan app(openerAt(path));
    app.bootstrap();
    ASSERT_EQ(app.persistence().kind, Kind::failed);
    EXPECT_FALSE(app.persistence().failure.isEmpty());
    EXPECT_FALSE(app.persistence().container);
    app.bootstrap();
    EXPECT_EQ(opened, 1);                 // not retried
    EXPECT_TRUE(QFileInfo(path).isDir()); // nothing deleted
}

TEST_F(StartupTest, TheUpdaterStartsAfterTheFirstPaintAndDeferredWorkKeepsItsOrder) {
    TestSupport::LogCapture log;
    const auto updaterStarted = [&log] {
        return log.contains(QStringLiteral("Updater"), QStringLiteral("] started"));
    };
    Zorvan app(openerAt(dir.filePath(QStringLiteral("default.store"))));
    std::vector<int> order;
    app.bootstrap();
    app.afterFirstPaint([&order] { order.push_back(1); });
    ASSERT_EQ(app.persistence().kind, Kind::ready);
    QCoreApplication::processEvents();
    EXPECT_FALSE(updaterStarted()); // no window has painted yet
    EXPECT_TRUE(order.empty());

    app.windowPainted();
    EXPECT_FALSE(updaterStarted()); // not inside the paint either
    EXPECT_TRUE(QTest::qWaitFor(updaterStarted, 20000));
    EXPECT_EQ(order, (std::vector<int>{1}));

    // Asked for once a window has painted: it still runs after the caller returns.
    app.afterFirstPaint([&order] { order.push_back(2); });
    app.afterFirstPaint([&order] { order.push_back(3); });
    EXPECT_EQ(order.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&order] { return order.size() == 3; }, 20000));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AppDelegateTest, LifecycleKeepsRunningAndReopenActivatesOnlyWithoutVisibleWindows) {
    TestSupport::LogCapture log;
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());
    delegate.applicationWillTerminate();
    for (const char* notice : {"applicationWillFinishLaunching", "applicationDidFinishLaunching",
                               "applicationShouldTerminateAfterLastWindowClosed", "applicationWillTerminate"})
        EXPECT_TRUE(log.contains(QLatin1String(notice))) << notice;

    int activated = 0;
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(true, [&] { ++activated; }));
    EXPECT_EQ(activated, 0);
    EXPECT_TRUE(delegate.applicationShouldHandleReopen(false, [&] { ++activated; }));
    EXPECT_EQ(activated, 1);
}

} // namespace
