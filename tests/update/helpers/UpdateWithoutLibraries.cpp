// The second process of the tests of an update whose libraries cannot be
// loaded (started with a library path that holds broken copies of them):
//
//   update_tests_without_libraries <archive> <scratch folder>
//
// checks a signature and unpacks the archive, and prints what each refusal
// says, one line each.

#include "update/AppUpdateError.h"
#include "update/AppUpdateRelease.h"
#include "update/AppUpdateUnpacker.h"
#include "update/AppUpdateVerifier.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

template <typename Work> void report(Work work) {
    try {
        work();
        std::printf("accepted\n");
    } catch (const AppUpdateError& error) {
        std::printf("%s\n", error.what());
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <archive> <scratch folder>\n", argv[0]);
        return 2;
    }
    report([] {
        AppUpdateVerifier::verifyManifest("0644 0 " + QByteArray(64, 'a') + " a\n",
                                          QByteArray(AppUpdateVerifier::signatureBytes, 's'));
    });
    report([argv] {
        AppUpdateRelease release;
        release.build = QStringLiteral("2");
        AppUpdateUnpacker::unpack(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), release,
                                  QStringLiteral("1"));
    });
    return 0;
}
