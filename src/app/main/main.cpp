#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "shell/LowPowerMonitor.h"
#include "shell/Notifier.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "update/AppUpdateStore.h"

#include <QApplication>
#include <QIcon>

#include <unistd.h>

// The application's images live in the views library's resources.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

int main(int argc, char** argv) {
    ChildProcess::ignoreSigpipe();
    // The web sign-in module, loaded when a sign-in sheet opens, shares GL
    // contexts with the windows; Qt asks for this before the application
    // exists, long before the module is loaded.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    initResources();
    AppIdentity::apply();
    QApplication::setApplicationDisplayName(QLatin1String(AppIdentity::displayName));
    QApplication::setApplicationVersion(QStringLiteral(ZORVAN_VERSION));
    application.setProperty(AppUpdateStore::buildProperty, QStringLiteral(ZORVAN_BUILD));
    QApplication::setDesktopFileName(QLatin1String(AppIdentity::identifier));
    QApplication::setWindowIcon(QIcon::fromTheme(QLatin1String(AppIdentity::identifier),
                                                 QIcon(QStringLiteral(":/zorvan/zorvan.svg"))));

    SingleInstance instance(QLatin1String(AppIdentity::identifier) + QLatin1Char('-') +
                            QString::number(getuid()));
    if (!instance.claim())
        return 0;

    Zorvan app;
    AppDelegate& delegate = app.appDelegate();
    delegate.applicationWillFinishLaunching();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QCoreApplication::aboutToQuit,
                     [&delegate] { delegate.applicationWillTerminate(); });

    Features::install(app);

    LowPowerMonitor power;
    AppWindows windows(app, power);
    Notifier notifier;
    notifier.setActivateMainWindow([&windows] { windows.activateMainWindow(); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);

    windows.openMainWindow();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
