// The second process of the single-instance tests:
//
//   app_tests_instance <name> <store folder>
//
// claims the single instance `name` on the store in <store folder>, prints "claimed" (or "refused" and ends
// with 3), then prints "activated" each time another start asks it to show
// itself, until it is killed. A line "quit" on its standard input quits it
// as the app quits; it prints "quitting" and holds its quit (as a slow close
// of the store would) until a line "end" comes, then ends.

#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

// A line of the standard input; "" at its end.
std::string readLine() {
    std::string line;
    char c = 0;
    for (;;) {
        if (::read(STDIN_FILENO, &c, 1) != 1)
            return line.empty() ? std::string() : line;
        if (c == '\n')
            return line.empty() ? std::string(" ") : line;
        line += c;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <name> <store folder>\n", argv[0]);
        return 2;
    }
    SingleInstance instance(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (!instance.claim()) {
        std::printf("refused\n");
        return 3;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, [] {
        std::printf("activated\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        const std::string line = readLine();
        if (line == "quit")
            QCoreApplication::quit();
        else if (line.empty()) // the test closed its end
            input.setEnabled(false);
    });
    std::printf("claimed\n");
    std::fflush(stdout);
    const int status = app.exec();
    std::printf("quitting\n");
    std::fflush(stdout);
    for (std::string line = readLine(); !line.empty() && line != "end";)
        line = readLine();
    return status;
}
