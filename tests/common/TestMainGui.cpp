#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/ProjectFolders.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    AppIdentity::apply();
    // As the application does at start-up.
    TextLayoutCost::install();
    ChildProcess::ignoreSigpipe();
    // As a process whose store has opened without projects: the panel's git
    // runs only once the folders commands may have written are known.
    ProjectFolders::resetForTesting();
    return RUN_ALL_TESTS();
}
