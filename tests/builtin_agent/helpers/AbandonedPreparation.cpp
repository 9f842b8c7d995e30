// The second process of the quit-after-a-call test:
//
//   builtin_agent_tests_abandoned_preparation <project> <seconds>
//
// runs one shell-tool call in <project> with a time-out of <seconds>, prints
// its result's first line, and ends as the app ends: back from main, with
// everything a process runs at its exit.

#include "builtin_agent/ZorvanTools.h"
#include "support/AppSettings.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    AppIdentity::apply();
    const ZorvanTools tools(QString::fromLocal8Bit(argv[1]), std::chrono::seconds(std::atoi(argv[2])));
    const ZorvanToolResult result = QCoro::waitFor(tools.runBash(QStringLiteral("echo ran")));
    std::printf("%s\n", qPrintable(result.output.section(QLatin1Char('\n'), 0, 0)));
    std::fflush(stdout);
    return 0;
}
