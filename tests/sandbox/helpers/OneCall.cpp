// A call of the shell tool in a process of its own, for tests that need
// another user than the test's (root passes every folder's mode), another
// limit of open files, or a process that ends during or after a call:
//
//   builtin_agent_tests_one_call <project> <command> [quit|linger]
//
// runs <command> in <project>, prints the call's output, and ends as the app
// ends when the user quits: its event loop told to quit, then back from main.
// With "quit", a line on its standard input during the call quits it as
// Ctrl+Q does (the command's group ended, back from main, the call never
// awaited). With "linger", it prints the output and waits on its standard
// input for good (to be killed after the call).

#include "builtin_agent/ToolRunControl.h"
#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    AppIdentity::apply();
    const char* mode = argc == 4 ? argv[3] : "";
    ZorvanTools tools(QString::fromLocal8Bit(argv[1]), std::chrono::seconds(120));
    if (std::strcmp(mode, "quit") == 0) {
        auto control = std::make_shared<ToolRunControl>();
        tools.setControl(control);
        QCoro::Task<ZorvanToolResult> call = tools.runBash(QString::fromLocal8Bit(argv[2]));
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [control] {
            control->endNow();
            QCoreApplication::quit();
        });
        app.exec();
        return 0;
    }
    const ZorvanToolResult result = QCoro::waitFor(tools.runBash(QString::fromLocal8Bit(argv[2])));
    std::printf("%s\n", qPrintable(result.output));
    std::fflush(stdout);
    if (std::strcmp(mode, "linger") == 0) {
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result.isError ? 1 : 0;
}
