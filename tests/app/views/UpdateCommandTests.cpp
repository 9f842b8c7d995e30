// "Check for Updates…" as the application wires it into every main window.

#include "LocalHttpServer.h"
#include "StoreFixture.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "shell/LowPowerMonitor.h"
#include "update/AppUpdateStore.h"

#include <QAction>
#include <QDBusConnection>
#include <QLabel>
#include <QTest>

namespace {

// No test of the windows asks the real feed: stores ask a closed local port.
class LocalFeedOnly : public testing::Environment {
public:
    void SetUp() override {
        AppUpdateStore::overrideFeedForTests(QUrl(QStringLiteral("http://127.0.0.1:1/api/latest-release")));
    }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, which is why nothing here deletes it.
const auto* const localFeedOnly = testing::AddGlobalTestEnvironment(new LocalFeedOnly);

class UpdateCommandTest : public StoreFixture {
protected:
    // The override outlives a test, and the test below points it at its own server, which goes
    // away with the fixture. Later stores must not inherit that address.
    void TearDown() override {
        AppUpdateStore::overrideFeedForTests(QUrl(QStringLiteral("http://127.0.0.1:1/api/latest-release")));
    }
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
    LocalHttpServer feed;
};

TEST_F(UpdateCommandTest, OpensTheSettingsWindowOnARunningCheckFromAnyWindow) {
    // Set before the application is built, so its update store cannot pick up the closed port
    // instead.
    AppUpdateStore::overrideFeedForTests(feed.url(QStringLiteral("/api/latest-release")));
    LocalHttpServer::Response slow = LocalHttpServer::Response::json(200, {});
    // The answer succeeds but holds an empty JSON object, with no release in it, so the check ends
    // as failed.
    slow.body = {{"{}", 300}};
    feed.setHandler([slow](const LocalHttpServer::Request&) { return slow; });
    Zorvan app([this] { return persistence; });
    Features::install(app);
    AppWindows windows(app, power);
    windows.openMainWindow();
    auto* second = windows.openMainWindow();
    QAction* command = windows.command(QStringLiteral("command.checkForUpdates"));
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->isEnabled());
    // Finding the same action in each window shows that they share one command.
    for (MainWindow* window : windows.mainWindows())
        EXPECT_TRUE(window->actions().contains(command));
    EXPECT_FALSE(windows.settingsWindow());

    second->activateWindow();
    command->trigger();
    ASSERT_TRUE(windows.settingsWindow());
    auto* status = windows.settingsWindow()->findChild<QLabel*>(QStringLiteral("updates.status"));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isVisibleTo(windows.settingsWindow()));
    // Read straight after the trigger, before the test waits on events, so the running state has
    // to be visible at once.
    EXPECT_EQ(status->text(), QStringLiteral("Checking for updates…"));
    EXPECT_EQ(app.updateStore().status().kind, AppUpdateStore::Status::Kind::checking);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.updateStore().status().kind == AppUpdateStore::Status::Kind::failed; }, 20000));
    // Opening the settings window and triggering the command must together send one request, not
    // one each.
    EXPECT_EQ(feed.requests().size(), 1);
}

} // namespace
