// Where windows come back after a restart, and a second start reaching the
// first process's windows.

#include "StoreFixture.h"
#include "app/SingleInstance.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "app/views/SettingsWindow.h"
#include "shell/LowPowerMonitor.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

class WindowPlacesTest : public StoreFixture {
protected:
    LowPowerMonitor power{QDBusConnection(QStringLiteral("none"))};
};

// Each kind of window comes back as it was left, whether it was closed or
// the application quit with it open (its windows deleted, never closed).
TEST_F(WindowPlacesTest, WindowsComeBackWhereTheyWereAfterARestart) {
    Zorvan app([this] { return persistence; });
    const std::vector<std::pair<const char*, std::function<QWidget*(AppWindows&)>>> kinds{
        {"main window", [](AppWindows& windows) -> QWidget* { return windows.openMainWindow(); }},
        {"settings window", [](AppWindows& windows) -> QWidget* { return windows.openSettings(); }},
    };
    for (const auto& [kind, open] : kinds) {
        SCOPED_TRACE(kind);
        for (const bool quit : {false, true}) {
            SCOPED_TRACE(quit ? "quit with it open" : "closed");
            const QRect placed(150, 60, 1000 + (quit ? 37 : 0), 700);
            {
                auto windows = std::make_unique<AppWindows>(app, power);
                QWidget* window = open(*windows);
                window->setGeometry(placed);
                ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == placed; }, 20000));
                if (!quit)
                    window->close();
            }
            AppWindows windows(app, power);
            QWidget* window = open(windows);
            EXPECT_EQ(window->size(), placed.size());
            EXPECT_EQ(window->geometry().topLeft(), placed.topLeft());
        }

        // Maximised, it comes back maximised.
        {
            AppWindows windows(app, power);
            QWidget* window = open(windows);
            window->showMaximized();
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->isMaximized(); }, 20000));
            window->close();
        }
        AppWindows windows(app, power);
        EXPECT_TRUE(open(windows)->isMaximized());
    }
}

// A second main window opened beside the first is set off from it, not laid
// over it.
TEST_F(WindowPlacesTest, ASecondMainWindowIsSetOffFromTheFirst) {
    Zorvan app([this] { return persistence; });
    {
        AppWindows windows(app, power);
        windows.openMainWindow()->setGeometry(150, 60, 1000, 700);
    }
    AppWindows windows(app, power);
    MainWindow* first = windows.openMainWindow();
    MainWindow* second = windows.openMainWindow();
    EXPECT_EQ(first->geometry(), QRect(150, 60, 1000, 700));
    EXPECT_EQ(second->geometry(), QRect(180, 90, 1000, 700));
}

// With every window closed (the application keeps running), a start from
// another process with another temporary folder opens a main window here.
TEST_F(WindowPlacesTest, ASecondStartWithAnotherTemporaryFolderShowsAWindow) {
    Zorvan app([this] { return persistence; });
    AppWindows windows(app, power);
    const QString name = QStringLiteral("zorvan-test-views-%1").arg(QCoreApplication::applicationPid());
    SingleInstance instance(name);
    ASSERT_TRUE(instance.claim());
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);
    windows.openMainWindow()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.mainWindows().isEmpty(); }, 20000));

    QTemporaryDir otherTemp;
    ASSERT_TRUE(otherTemp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), otherTemp.path());
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(ZORVAN_HELPER_INSTANCE), {name});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 3); // refused: this process holds the instance
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return windows.mainWindows().size() == 1 && windows.mainWindows().front()->isVisible(); },
        20000));
}

} // namespace
