/*
 * Stateless lifecycle hooks that trace every call and log a notice for each but the reopen; none
 * depends on another having run first.
 */
#include "app/AppDelegate.h"

#include "support/Log.h"

void AppDelegate::applicationWillFinishLaunching() {
    Z_TRACE();
    Z_LOG_NOTICE(QStringLiteral("applicationWillFinishLaunching"));
}

void AppDelegate::applicationDidFinishLaunching() {
    Z_TRACE();
    Z_LOG_NOTICE(QStringLiteral("applicationDidFinishLaunching"));
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows,
                                                const std::function<void()>& activate) {
    Z_TRACE();
    // An empty `activate` is skipped, as calling an empty std::function would throw; with a window
    // visible nothing is activated.
    if (!hasVisibleWindows && activate)
        activate();
    return true;
}

void AppDelegate::applicationWillTerminate() {
    Z_TRACE();
    Z_LOG_NOTICE(QStringLiteral("applicationWillTerminate"));
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() {
    Z_TRACE();
    Z_LOG_NOTICE(QStringLiteral("applicationShouldTerminateAfterLastWindowClosed"));
    return false;
}
