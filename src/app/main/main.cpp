#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/Log.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    ChildProcess::ignoreSigpipe();
    QApplication app(argc, argv);
    AppIdentity::apply();
    QApplication::setApplicationDisplayName(QLatin1String(AppIdentity::displayName));

    QMainWindow window;
    window.setObjectName(QStringLiteral("mainWindow"));
    window.setWindowTitle(QStringLiteral("Zorvan"));
    window.resize(1100, 720);
    window.show();
    Z_LOG_NOTICE(QStringLiteral("Zorvan started"));
    return app.exec();
}
