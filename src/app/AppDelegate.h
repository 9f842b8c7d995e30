#pragma once

// The application's lifecycle: logs each step, keeps the application running
// when its last window closes, and brings it forward when it is started again
// with no window visible.

#include <functional>

class AppDelegate {
public:
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Activates through `activate` when no window is visible; the default
    // handling (showing a main window) goes on either way.
    bool applicationShouldHandleReopen(bool hasVisibleWindows, const std::function<void()>& activate);
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed();
};
