// The process of CodexSignInReadTest.QuittingWhileTheSignInFileBlocksExits:
//
//   usage_tests_quit_during_read
//
// asks for the Codex CLI's sign-in twice (as two clicks on "Add" would)
// with $CODEX_HOME set by the caller, prints "reading" once both wait, then
// quits the application and returns from main as the app does.

#include "usage/CodexOAuthCredentials.h"
#include "usage/DetachedFileRead.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto first = CodexOAuthCredentials::identityLoading();
    auto second = CodexOAuthCredentials::loading();
    QTimer::singleShot(0, &app, [] {
        std::printf("reading %d\n",
                    DetachedFileRead::isReading(CodexOAuthCredentials::authFilePath()) ? 1 : 0);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
