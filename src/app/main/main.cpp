#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "app/StartupHeap.h"
#include "app/StartupTimeline.h"
#include "app/Zorvan.h"
#include "app/views/AppStyle.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "shell/LowPowerMonitor.h"
#include "shell/Notifier.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "update/AppUpdateStore.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QThreadPool>

#include <future>
#include <memory>

#include <dlfcn.h>
#include <unistd.h>

// The application's images live in the views library's resources.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

// Qt's font database first reads the system's font configuration, which
// takes longer than making the application: it is read on a thread of its
// own from main's entry, and the database is filled once it is read.
// fontconfig comes with Qt's Gui library; where it is not loaded, Qt reads
// fonts without it and there is nothing to read ahead.
static std::shared_future<void> readFontConfiguration() {
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    const auto init = fontconfig ? reinterpret_cast<int (*)()>(dlsym(fontconfig, "FcInit")) : nullptr;
    return std::async(std::launch::async,
                      [init] {
                          // Reading it allocates about this much.
                          StartupHeap::reserve(576 * 1024);
                          if (init)
                              init();
                      })
        .share();
}

int main(int argc, char** argv) {
    StartupTimeline::begin();
    // About what the main thread's heap grows by before the first paint.
    StartupHeap::reserve(896 * 1024);
    const std::shared_future<void> fontConfiguration = readFontConfiguration();
    ChildProcess::ignoreSigpipe();
    // The web sign-in module, loaded when a sign-in sheet opens, shares GL
    // contexts with the windows; Qt asks for this before the application
    // exists, long before the module is loaded.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    // The first window's text needs the font database: it is filled on
    // another core while the stores and the window are made (the database is
    // thread-safe; the window waits for it only if it gets there first).
    QThreadPool::globalInstance()->start([fontConfiguration] {
        StartupHeap::reserve(256 * 1024);
        fontConfiguration.wait();
        QFontDatabase::families();
    });
    // Before any widget: the first window's bars take their icons from it.
    QApplication::setStyle(new AppStyle);
    StartupTimeline::mark(QStringLiteral("application made"));
    initResources();
    AppIdentity::apply();
    QApplication::setApplicationDisplayName(QLatin1String(AppIdentity::displayName));
    QApplication::setApplicationVersion(QStringLiteral(ZORVAN_VERSION));
    application.setProperty(AppUpdateStore::buildProperty, QStringLiteral(ZORVAN_BUILD));
    QApplication::setDesktopFileName(QLatin1String(AppIdentity::identifier));

    SingleInstance instance(QLatin1String(AppIdentity::identifier) + QLatin1Char('-') +
                            QString::number(getuid()));
    if (!instance.claim())
        return 0;
    StartupTimeline::mark(QStringLiteral("single instance claimed"));

    Zorvan app;
    StartupTimeline::mark(QStringLiteral("stores made"));
    AppDelegate& delegate = app.appDelegate();
    delegate.applicationWillFinishLaunching();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });

    Features::install(app);
    StartupTimeline::mark(QStringLiteral("features installed"));

    LowPowerMonitor power;
    AppWindows windows(app, power);
    // Clicks on notifications are listened for once the window is up: no
    // notification of this process can exist before it.
    std::unique_ptr<Notifier> notifier;
    // The window icon looks through the icon theme's folders: the first
    // frame does without it (the desktop file names the icon meanwhile).
    app.afterFirstPaint([] {
        QApplication::setWindowIcon(QIcon::fromTheme(QLatin1String(AppIdentity::identifier),
                                                     QIcon(QStringLiteral(":/zorvan/zorvan.svg"))));
    });
    app.afterFirstPaint([] { StartupHeap::release(); });
    app.afterFirstPaint([&notifier, &windows] {
        notifier = std::make_unique<Notifier>();
        notifier->setActivateMainWindow([&windows] { windows.activateMainWindow(); });
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);

    StartupTimeline::mark(QStringLiteral("windows made"));

    // The window's first text fills the font database itself if it gets
    // there first, and would read the configuration a second time beside
    // the thread that is reading it.
    fontConfiguration.wait();
    windows.openMainWindow();
    StartupTimeline::mark(QStringLiteral("main window shown"));
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
