// A call of the shell tool in a process of its own, for tests that need
// another user than the test's (root passes every folder's mode):
//
//   builtin_agent_tests_one_call <project> <command>
//
// runs <command> in <project>, prints the call's output, and ends as the app
// ends when the user quits: its event loop told to quit, then back from main.

#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    AppIdentity::apply();
    const ZorvanTools tools(QString::fromLocal8Bit(argv[1]), std::chrono::seconds(120));
    const ZorvanToolResult result = QCoro::waitFor(tools.runBash(QString::fromLocal8Bit(argv[2])));
    std::printf("%s\n", qPrintable(result.output));
    std::fflush(stdout);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result.isError ? 1 : 0;
}
