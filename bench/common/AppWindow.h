#pragma once

// The application's main window as a user has it (its stores, features,
// commands and shortcuts), over a store a bench wrote, for benches that time
// what the user sees in the real window. Link app_views.

#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "model/Persistence.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Turns the event loop until `done` holds (at most `ms`), sleeping while
// nothing happens.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake; // the loop looks again at least this often
    wake.start(20);
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Turns the event loop for `ms`.
inline void idleFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitFor([&] { return clock.elapsed() >= ms; });
}

struct AppWindow {
    explicit AppWindow(std::shared_ptr<Persistence> store)
        : app([store] { return store; }), power(QDBusConnection(QStringLiteral("none"))) {
        Features::install(app);
        windows = std::make_unique<AppWindows>(app, power);
        main = windows->openMainWindow();
        main->resize(1200, 760);
        main->show();
        main->activateWindow();
        active = QTest::qWaitForWindowActive(main);
    }
    WindowState& state() const { return main->rootView()->windowState(); }

    Zorvan app;
    LowPowerMonitor power;
    std::unique_ptr<AppWindows> windows;
    MainWindow* main = nullptr;
    bool active = false;
};
