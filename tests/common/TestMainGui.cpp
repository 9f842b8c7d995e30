#include "LayoutMeasure.h"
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
    // As the application does at start-up, and once its window is up: every
    // test judges text by this machine's measure. (Its check at a quiet
    // moment is left out: a test's judgement does not change as it runs.)
    TextLayoutCost::install();
    {
        QObject measuring;
        if (!LayoutMeasure::waitUntilKnown(measuring))
            qWarning("the text layout measure is not known: tests judge text by the reference rates");
    }
    ChildProcess::ignoreSigpipe();
    // As a process whose store has opened without projects: the panel's git
    // runs only once the folders commands may have written are known.
    ProjectFolders::resetForTesting();
    return RUN_ALL_TESTS();
}
