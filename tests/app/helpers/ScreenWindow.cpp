// The second process of the window-fit tests: the application's first main
// window as a start opens it, on the offscreen screen the test gives
// (QT_QPA_PLATFORM=offscreen:configfile=<screens>), with its settings in the
// test's XDG_CONFIG_HOME:
//
//   app_views_tests_screen <store file> <conversation id> [<x> <y> <width> <height> | maximized]
//
// With a geometry, the window is put there (or maximised) and the
// application quits with it open, as a user quits. Without, once the window
// shows the conversation's page it prints, each as "<name> <x> <y> <width>
// <height>" in screen coordinates:
//   available    the screen's available geometry
//   window       the window's frame
//   minimum      the window's minimum size (at 0 0)
//   send         the send button, if visible
//   sidebar      the sidebar, if visible
//   list         the content column (the project's conversations), if visible
//   footer       the git panel's footer, once the panel is opened, if visible
// and "maximized 1" or "maximized 0".

#include "RunWhen.h"
#include "app/Zorvan.h"
#include "app/views/AppStyle.h"
#include "app/views/AppWindows.h"
#include "app/views/Features.h"
#include "app/views/MainWindow.h"
#include "app/views/RootView.h"
#include "model/Persistence.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "support/AppSettings.h"
#include "support/PersistentIdentifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <optional>

namespace {

void print(const char* name, const QRect& rect) {
    std::printf("%s %d %d %d %d\n", name, rect.x(), rect.y(), rect.width(), rect.height());
}

// The widget named `name` inside `window`, where it is on the screen once the
// layouts still pending have run, as the next paint shows it.
std::optional<QRect> shown(QWidget* window, const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* widget = window->findChild<QWidget*>(QLatin1String(name));
    if (!widget || !widget->isVisible())
        return std::nullopt;
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 3 && argc != 4 && argc != 7) {
        std::fprintf(stderr,
                     "usage: %s <store file> <conversation id> [<x> <y> <width> <height> | maximized]\n",
                     argv[0]);
        return 64;
    }
    Q_INIT_RESOURCE(app);
    QApplication::setStyle(new AppStyle);
    AppIdentity::apply();
    const QString store = QFile::decodeName(argv[1]);
    const PersistentIdentifier conversation{QStringLiteral("Conversation"), QByteArray(argv[2]).toLongLong()};

    Zorvan app([store] { return Persistence::setup(store); });
    app.openInBackground();
    Features::install(app);
    LowPowerMonitor power(QDBusConnection(QStringLiteral("none")));
    auto windows = std::make_unique<AppWindows>(app, power);
    MainWindow* window = windows->openFirstMainWindow();

    if (argc == 4) {
        runWhen([window] { return window->rootView() != nullptr; },
                [window] {
                    window->showMaximized();
                    runWhen([window] { return window->isMaximized(); }, [] { QApplication::quit(); });
                });
        const int code = application.exec();
        windows.reset();
        return code;
    }
    if (argc == 7) {
        const QRect placed(QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt(),
                           QByteArray(argv[5]).toInt(), QByteArray(argv[6]).toInt());
        runWhen([window] { return window->rootView() != nullptr; },
                [window, placed] {
                    window->setGeometry(placed);
                    runWhen([window, placed] { return window->geometry() == placed; },
                            [] { QApplication::quit(); });
                });
        const int code = application.exec();
        windows.reset(); // stores where its windows are, as quitting does
        return code;
    }

    runWhen([window] { return window->rootView() != nullptr; },
            [window, conversation, store] {
                window->rootView()->windowState().openConversation(conversation);
                runWhen([window] { return shown(window, "conversation.send").has_value(); },
                        [window, store] {
                            print("available", window->screen()->availableGeometry());
                            print("window", window->frameGeometry());
                            print("minimum", QRect(QPoint(0, 0), window->minimumSize()));
                            print("send", *shown(window, "conversation.send"));
                            for (const auto& [name, widget] :
                                 {std::pair{"sidebar", "sidebarColumn"}, std::pair{"list", "contentColumn"}})
                                if (const auto rect = shown(window, widget))
                                    print(name, *rect);
                            std::printf("maximized %d 0 0 0\n", window->isMaximized() ? 1 : 0);
                            // The panel over the store's folder: its footer shows whatever the folder holds.
                            window->rootView()->windowState().toggleGitChanges(
                                QUrl::fromLocalFile(QFileInfo(store).absolutePath()));
                            runWhen([window] { return shown(window, "gitPanelFooter").has_value(); },
                                    [window] {
                                        print("footer", *shown(window, "gitPanelFooter"));
                                        std::fflush(stdout);
                                        QApplication::quit();
                                    });
                        });
            });
    return application.exec();
}
