// The second process of the single-instance tests:
//
//   app_tests_instance <name> <store folder>
//
// claims the single instance `name` on the store in <store folder>, prints "claimed" (or "refused" and ends
// with 3), then prints "activated" each time another start asks it to show
// itself, until it is killed.

#include "app/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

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
    std::printf("claimed\n");
    std::fflush(stdout);
    return app.exec();
}
