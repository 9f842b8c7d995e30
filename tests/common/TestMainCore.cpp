#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    return RUN_ALL_TESTS();
}
