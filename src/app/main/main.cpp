#include "app/AppDelegate.h"
#include "app/LowPowerMonitor.h"
#include "app/Notifier.h"
#include "app/SingleInstance.h"
#include "app/Zorvan.h"
#include "app/views/AppWindows.h"
#include "app/WindowState.h"
#include "app/views/Pages.h"
#include "conversation/views/ConversationView.h"
#include "conversation/views/InputBar.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "support/AppSettings.h"
#include "support/ChildProcess.h"
#include "support/Log.h"

#include <QApplication>
#include <QIcon>

#include <unistd.h>

// The application's images live in the views library's resources.
static void initResources() {
    Q_INIT_RESOURCE(app);
}

// The conversation screen's pages in the detail column; they follow the run
// store so a page scrolls when its conversation starts or stops a run.
static void installConversationPages(Zorvan& app) {
    Pages::setDetailPage(DetailViewType::Kind::conversation, [&app](const DetailViewType& detail, WindowState& window) {
        const auto& container = app.persistence().container;
        if (!container)
            return static_cast<QWidget*>(nullptr);
        auto* page = new ConversationView(container->mainContext(), detail.id(), &window);
        AgentRunnerStore& runs = app.runnerStore();
        page->setInputBar(new InputBar({container, &runs, &window}, InputBarState::forConversation(detail.id())));
        auto previous = std::make_shared<QSet<PersistentIdentifier>>(runs.activeConversations());
        QObject::connect(&runs, &AgentRunnerStore::activeConversationsChanged, page, [page, previous, &runs] {
            const QSet<PersistentIdentifier> now = runs.activeConversations();
            page->activeConversationsChanged(*previous, now);
            *previous = now;
        });
        return static_cast<QWidget*>(page);
    });
    Pages::setDetailPage(DetailViewType::Kind::newConversation, [&app](const DetailViewType& detail,
                                                                        WindowState& window) {
        const auto& container = app.persistence().container;
        if (!container)
            return static_cast<QWidget*>(nullptr);
        auto* page = new ConversationNewView(container->mainContext(), detail.id());
        page->setInputBar(
            new InputBar({container, &app.runnerStore(), &window}, InputBarState::forProject(detail.id())));
        return static_cast<QWidget*>(page);
    });
}

int main(int argc, char** argv) {
    ChildProcess::ignoreSigpipe();
    QApplication application(argc, argv);
    initResources();
    AppIdentity::apply();
    QApplication::setApplicationDisplayName(QLatin1String(AppIdentity::displayName));
    QApplication::setApplicationVersion(QStringLiteral(ZORVAN_VERSION));
    QApplication::setDesktopFileName(QLatin1String(AppIdentity::identifier));
    QApplication::setWindowIcon(QIcon::fromTheme(QLatin1String(AppIdentity::identifier),
                                                 QIcon(QStringLiteral(":/zorvan/zorvan.svg"))));

    SingleInstance instance(QLatin1String(AppIdentity::identifier) + QLatin1Char('-') + QString::number(getuid()));
    if (!instance.claim())
        return 0;

    Zorvan app;
    AppDelegate& delegate = app.appDelegate();
    delegate.applicationWillFinishLaunching();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });

    installConversationPages(app);

    LowPowerMonitor power;
    AppWindows windows(app, power);
    Notifier notifier;
    notifier.setActivateMainWindow([&windows] { windows.activateMainWindow(); });
    QObject::connect(&instance, &SingleInstance::activationRequested, &windows, &AppWindows::reopen);

    windows.openMainWindow();
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
