// The second process of the kept layout measure's tests: a start of the
// application (its cache folder is the test's XDG_CACHE_HOME). Its first
// main window opens on a conversation; once it has painted, text is pasted
// into the prompt with Ctrl+V; then Quit runs as Ctrl+Q runs it.
//
//   app_views_tests_pasteandquit <store file> <conversation id> <mode>
//
// `at-once`, `measured`: the measure is kept in a FIFO, whose open would
// wait for a writer for good; a long line of English is pasted, and Quit
// runs at once or once the measure is known. `plant`: the measure is taken
// at once and kept, then replaced by one of other fonts (a character no
// face draws as cheap as a letter, an emoji's glyph too), and nothing is
// pasted. `planted`: 8,000 private-use characters are pasted, a letter is
// typed after them, and Quit runs once the kept measure is read.
//
// Prints "paste <ms> <held 0|1>" once the paste is decided, "key <ms>" once
// the letter typed is painted, "measured <weight of a character no face
// draws>" once the measure is known (after `measured` and `planted`),
// "planted" (after `plant`) and "quitting" as Quit runs.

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
#include "support/DisplayBudget.h"
#include "support/PersistentIdentifier.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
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
    const QByteArray mode = argv[3];
    const bool planting = mode == "plant", planted = mode == "planted";
    const bool measured = mode == "measured" || planted;

    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    const QString kept = cache + QStringLiteral("/text-layout-cost.json");
    const QByteArray fifo = QFile::encodeName(kept);
    if (!planting && !planted &&
        (!QDir().mkpath(cache) || (::mkfifo(fifo.constData(), 0600) != 0 && errno != EEXIST))) {
        std::fprintf(stderr, "no FIFO at %s: %s\n", fifo.constData(), std::strerror(errno));
        return 2;
    }

    Zorvan app([store] { return Persistence::setup(store); });
    app.openInBackground();
    if (planting) {
        // Before the features' own: the measure is taken at once, not at a quiet moment.
        app.afterFirstPaint([&app, kept] {
            TextLayoutCost::prepare(app, TextLayoutCost::Start::now);
            runWhen(TextLayoutCost::isSettled, [kept] {
                QFile file(kept);
                if (!file.open(QIODevice::ReadOnly))
                    return QCoreApplication::exit(3);
                QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
                file.close();
                const double latin = object.value(QStringLiteral("latin")).toDouble();
                object.insert(QStringLiteral("undrawn"), latin);
                object.insert(QStringLiteral("emoji"), latin / 32);
                object.insert(QStringLiteral("quiet"), true);
                if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                    file.write(QJsonDocument(object).toJson()) <= 0)
                    return QCoreApplication::exit(4);
                file.close();
                std::printf("planted\n");
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
    }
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
                        if (planting)
                            return;
                        if (planted) {
                            // Icons of a font this machine lacks: no face draws them.
                            QString icons;
                            for (char16_t c = 0xE000; icons.size() < 8000; ++c)
                                icons += QChar(c);
                            QApplication::clipboard()->setText(icons);
                        } else {
                            // 15,000 letters of English in one line: within the display
                            // budget, so judged by the layout measure.
                            const QString sentence =
                                QStringLiteral("The build passed and the tests are green. ");
                            QApplication::clipboard()->setText(sentence.repeated(15000 / sentence.size()));
                        }
                        editor->setFocus();
                        QElapsedTimer clock;
                        clock.start();
                        QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
                        QApplication::sendEvent(editor, &paste);
                        std::printf("paste %.1f %d\n", double(clock.nsecsElapsed()) / 1e6,
                                    editor->isHoldingText() ? 1 : 0);
                        std::fflush(stdout);
                        if (planted) {
                            // A letter typed after it, to its repaint.
                            clock.restart();
                            QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
                            QApplication::sendEvent(editor, &key);
                            editor->viewport()->repaint();
                            std::printf("key %.1f\n", double(clock.nsecsElapsed()) / 1e6);
                            std::fflush(stdout);
                        }
                        if (!measured)
                            return quit();
                        runWhen([] { return TextLayoutCost::measured().has_value(); },
                                [&] {
                                    std::printf("measured %lld\n",
                                                qlonglong(DisplayBudget::undrawnCharacterWeight()));
                                    quit();
                                });
                    });
            });
    const int code = application.exec();
    windows.reset();
    return code;
}
