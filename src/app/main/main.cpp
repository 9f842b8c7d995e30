#include "app/AppDelegate.h"
#include "app/QuitDeadline.h"
#include "app/SingleInstance.h"
#include "app/StartupTimeline.h"
#include "app/Zorvan.h"
#include "app/views/AppStyle.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "model/Persistence.h"
#include "shell/LowPowerMonitor.h"
#include "shell/Notifier.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "update/AppUpdateExchange.h"
#include "update/AppUpdateStore.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>

#include <future>
#include <memory>

#include <dlfcn.h>
#include <unistd.h>

// The application's images live in the views library's resources.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

// The first window's text needs the font database. Qt fills it from the
// system's font configuration, which takes longer to read than the
// application takes to be made: one thread reads it from main's entry and
// fills the database once the application exists, on another core while the
// stores and the window's frame are made (the database is thread-safe; the
// window's text waits for it only if it gets there first). fontconfig comes with Qt's Gui
// library; where it is not loaded, Qt reads fonts without it.
static std::future<void> fillFontDatabase(std::shared_future<void> applicationMade) {
    void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    const auto init = fontconfig ? reinterpret_cast<int (*)()>(dlsym(fontconfig, "FcInit")) : nullptr;
    return std::async(std::launch::async, [init, applicationMade] {
        if (init)
            init();
        applicationMade.wait();
        QFontDatabase::families();
    });
}

int main(int argc, char** argv) {
    // The install script's exchange step, run by this executable.
    if (AppUpdateExchange::handles(argc, argv))
        return AppUpdateExchange::main(argc, argv);
    StartupTimeline::begin();
    std::promise<void> applicationMade;
    std::future<void> fontDatabase = fillFontDatabase(applicationMade.get_future().share());
    ChildProcess::ignoreSigpipe();
    // No Qt::AA_ShareOpenGLContexts: it would load the OpenGL driver at every
    // start. The web sign-in module makes the shared context itself when a
    // sign-in page first opens.
    QApplication application(argc, argv);
    applicationMade.set_value();
    // Before any widget: the first window's bars take their icons from it.
    QApplication::setStyle(new AppStyle);
    StartupTimeline::mark(QStringLiteral("application made"));
    initResources();
    AppIdentity::apply();
    QApplication::setApplicationDisplayName(QLatin1String(AppIdentity::displayName));
    QApplication::setApplicationVersion(QStringLiteral(ZORVAN_VERSION));
    application.setProperty(AppUpdateStore::buildProperty, QStringLiteral(ZORVAN_BUILD));
    QApplication::setDesktopFileName(QLatin1String(AppIdentity::identifier));

    // The lock lies beside the store, so any two starts on it meet.
    SingleInstance instance(QLatin1String(AppIdentity::identifier) + QLatin1Char('-') +
                                QString::number(getuid()),
                            QFileInfo(Persistence::storeURL()).absolutePath());
    if (!instance.claim()) {
        // The database is filled before the application it belongs to goes.
        fontDatabase.wait();
        if (instance.failure().isEmpty())
            return 0;
        // Neither started nor handed over: said where the user looks.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Zorvan"), instance.failure());
        box.setObjectName(QStringLiteral("singleInstance.failure"));
        box.show();
        return application.exec();
    }
    StartupTimeline::mark(QStringLiteral("single instance claimed"));

    Zorvan app;
    // On a thread of its own, beside the window's making: a clean start's
    // store is open by the window's first paint, and a long open (a large
    // store after a crash) shows the window with its loading mark meanwhile.
    app.openInBackground();
    StartupTimeline::mark(QStringLiteral("stores made"));
    AppDelegate& delegate = app.appDelegate();
    delegate.applicationWillFinishLaunching();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] {
        // Nothing may keep the process once it quits (a thread a hung mount holds).
        QuitDeadline::arm();
        delegate.applicationWillTerminate();
    });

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
    app.afterFirstPaint([&notifier, &windows] {
        notifier = std::make_unique<Notifier>();
        notifier->setActivateMainWindow([&windows] { windows.activateMainWindow(); });
    });
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);

    StartupTimeline::mark(QStringLiteral("windows made"));

    // The window's first frame draws no text; its menus and views, made
    // once that frame is on screen, would fill the font database themselves
    // if they got there first, reading the configuration a second time
    // beside the thread that is reading it.
    windows.openFirstMainWindow([&fontDatabase] { fontDatabase.wait(); });
    StartupTimeline::mark(QStringLiteral("main window shown"));
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
