#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/ProjectFolders.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    // As a process whose store has opened without projects: the panel's git
    // runs only once the folders commands may have written are known.
    ProjectFolders::resetForTesting();
    return RUN_ALL_TESTS();
}
