// The second process of the kept layout measure's FIFO test: a start of the
// application whose cache folder (the test's XDG_CACHE_HOME) holds a FIFO
// where the measure is kept, whose open would wait for a writer for good.
// Its first main window opens on a conversation; once it has painted, a long
// line of English is pasted into the prompt with Ctrl+V; then Quit runs as Ctrl+Q runs
// it, at once or once the measure is known:
//
//   app_views_tests_pasteandquit <store file> <conversation id> (at-once | measured)
//
// Prints "paste <ms> <held 0|1>" once the paste is decided, "measured" once
// the measure is known (after `measured`), and "quitting" as Quit runs.

#include "RunWhen.h"
#include "app/Zorvan.h"
#include "app/views/AppStyle.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "conversation/views/PromptEditor.h"
#include "model/Persistence.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "shell/views/TextLayoutCost.h"
#include "support/AppSettings.h"
#include "support/PersistentIdentifier.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <store file> <conversation id> (at-once | measured)\n", argv[0]);
        return 64;
    }
    Q_INIT_RESOURCE(app);
    QApplication::setStyle(new AppStyle);
    AppIdentity::apply();
    const QString store = QFile::decodeName(argv[1]);
    const PersistentIdentifier conversation{QStringLiteral("Conversation"), QByteArray(argv[2]).toLongLong()};
    const bool measured = std::strcmp(argv[3], "measured") == 0;

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QByteArray fifo = QFile::encodeName(cache + QStringLiteral("/text-layout-cost.json"));
    if (!QDir().mkpath(cache) || (::mkfifo(fifo.constData(), 0600) != 0 && errno != EEXIST)) {
        std::fprintf(stderr, "no FIFO at %s: %s\n", fifo.constData(), std::strerror(errno));
        return 2;
    }

    Zorvan app([store] { return Persistence::setup(store); });
    app.openInBackground();
    Features::install(app);
    bool painted = false;
    app.afterFirstPaint([&painted] { painted = true; }); // after the features' own
    LowPowerMonitor power(QDBusConnection(QStringLiteral("none")));
    auto windows = std::make_unique<AppWindows>(app, power);
    MainWindow* window = windows->openFirstMainWindow();
    const auto quit = [&windows] {
        std::printf("quitting\n");
        std::fflush(stdout);
        windows->command(QStringLiteral("command.quit"))->trigger();
    };

    PromptEditor* editor = nullptr;
    runWhen([window] { return window->rootView() != nullptr; },
            [&] {
                window->rootView()->windowState().openConversation(conversation);
                runWhen(
                    [&] {
                        editor = window->findChild<PromptEditor*>(QStringLiteral("conversation.input"));
                        return painted && editor && editor->isVisible();
                    },
                    [&] {
                        // 15,000 letters of English in one line: within the display
                        // budget, so judged by the layout measure.
                        const QString sentence = QStringLiteral("The build passed and the tests are green. ");
                        QApplication::clipboard()->setText(sentence.repeated(15000 / sentence.size()));
                        editor->setFocus();
                        QElapsedTimer clock;
                        clock.start();
                        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
                        QApplication::sendEvent(editor, &paste);
                        std::printf("paste %.1f %d\n", double(clock.nsecsElapsed()) / 1e6,
                                    editor->isHoldingText() ? 1 : 0);
                        std::fflush(stdout);
                        if (!measured)
                            return quit();
                        runWhen([] { return TextLayoutCost::measured().has_value(); },
                                [&] {
                                    std::printf("measured\n");
                                    quit();
                                });
                    });
            });
    const int code = application.exec();
    windows.reset();
    return code;
}
