#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    return RUN_ALL_TESTS();
}
