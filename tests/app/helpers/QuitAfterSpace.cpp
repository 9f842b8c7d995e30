// The second process of the former-projects quit test: the app's own stores
// and quit, with what its git panel does first.
//
//   app_tests_quitter <store file> <folder>
//
// opens the store on <store file> as a start opens it (the project folders
// fed from it), presses Space in the git panel of <folder> (a checkout of
// "other"), prints "ran" or "refused: <why>" and "notices <n>" (how often the
// panel said it ran git without what the repository holds), then quits as the
// app quits: it prints "quitting" and the process ends as the app's does.

#include "app/QuitDeadline.h"
#include "app/Zorvan.h"
#include "git/GitCommandError.h"
#include "git/GitStore.h"
#include "model/Persistence.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

QCoro::Task<> space(GitStore& store, QUrl folder, std::shared_ptr<int> notices) {
    try {
        auto checkout = store.checkout(QStringLiteral("other"), folder);
        co_await std::move(checkout);
        std::printf("ran\n");
    } catch (const GitCommandError& error) {
        std::printf("refused: %s\n", qPrintable(error.description()));
    } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
    }
    std::printf("notices %d\nquitting\n", *notices);
    std::fflush(stdout);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <store file> <folder>\n", argv[0]);
        return 2;
    }
    AppIdentity::apply();
    ChildProcess::ignoreSigpipe();
    const QString storePath = QString::fromLocal8Bit(argv[1]);
    const QUrl folder = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2]));
    Zorvan app([storePath] { return Persistence::setup(storePath); });
    // As the app's entry quits.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [] { QuitDeadline::arm(); });
    app.bootstrap();
    auto notices = std::make_shared<int>(0);
    QObject::connect(&app.gitStore(), &GitStore::commandNotice, [notices] { ++*notices; });
    QTimer::singleShot(0, [&app, folder, notices] { space(app.gitStore(), folder, notices); });
    return application.exec();
}
