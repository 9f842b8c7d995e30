// The application's start as far as self-update goes, for a copy running
// from a given folder: the previous install's outcome is read and what an
// install cut short left is put right, as at every start. A test release's
// launcher runs it in its own place, so a start is made from the path a
// user starts from.
//
//   update_tests_start <release folder>
//
// Prints the failure the Updates section would show, "failed <message>",
// or "none".

#include "support/AppSettings.h"
#include "update/AppUpdateStore.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QThreadPool>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2)
        return 64;
    QCoreApplication application(argc, argv);
    AppIdentity::apply();
    AppUpdateStore store({.endpoint = QUrl(QStringLiteral("https://127.0.0.1:1/api/latest-release")),
                          .version = QStringLiteral("1"),
                          .build = QStringLiteral("1"),
                          .runningFolder = QFile::decodeName(argv[1]),
                          .firstDelay = std::chrono::hours(24),
                          .quit = [] {}});
    store.start();
    // The repair runs on the thread pool and reports back on this thread.
    for (int quiet = 0; quiet < 3;) {
        QThreadPool::globalInstance()->waitForDone();
        quiet = QCoreApplication::eventDispatcher()->processEvents(QEventLoop::AllEvents) ? 0 : quiet + 1;
    }
    const auto& failure = store.lastInstallFailure();
    std::printf("%s\n", failure ? ("failed " + *failure).toUtf8().constData() : "none");
    return 0;
}
