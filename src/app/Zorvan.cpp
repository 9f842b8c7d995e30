#include "app/Zorvan.h"

#include "app/AppDelegate.h"
#include "app/ProjectFoldersFeed.h"
#include "app/StartupTimeline.h"
#include "builtin_agent/ZorvanAgent.h"
#include "builtin_agent/ZorvanAgentRunner.h"
#include "git/GitStore.h"
#include "integrations/Updater.h"
#include "integrations/UpdaterActivity.h"
#include "model/AgentModelSources.h"
#include "model/Persistence.h"
#include "runners/AgentRunnerStore.h"
#include "runners/CodexAppServerRunner.h"
#include "runners/CursorAcpRunner.h"
#include "runners/RunnerModelSources.h"
#include "sandbox/CommandSandbox.h"
#include "sandbox/LoginEnvironment.h"
#include "settings/SettingsStore.h"
#include "shell/ConfigStore.h"
#include "shell/StoreGuard.h"
#include "store/StoreError.h"
#include "support/ErrorText.h"
#include "support/FreeHeap.h"
#include "support/Log.h"
#include "update/AppUpdateStore.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>
#include <future>
#include <thread>
#include <utility>

namespace {

// How long the first window waits for the background open before it shows
// the loading mark instead: a clean start's open is done by then, so its
// window shows the store at its first paint; a long open paints the mark
// within a frame.
constexpr auto openGrace = std::chrono::milliseconds(16);

// When the login shell's environment is read if no call asked for it first:
// past the start's own work (the layout measure's quiet moment comes at 6 s).
constexpr auto loginEnvironmentDelay = std::chrono::seconds(12);

} // namespace

struct Zorvan::BackgroundOpen {
    std::future<Opened> result;
    std::thread thread;
    ~BackgroundOpen() {
        // Quitting during the open waits for it: the store is never left half opened.
        if (thread.joinable())
            thread.join();
    }
};

Zorvan::Zorvan(ContainerOpener opener, QObject* parent)
    : QObject(parent), m_appDelegate(std::make_unique<AppDelegate>()), m_opener(std::move(opener)) {
    if (!m_opener)
        m_opener = [] { return Persistence::setup(); };
    Z_TRACE();
    // The settings store is made at start-up and kept: the settings window
    // reopens on the pane chosen last.
    settingsStore();
    Z_LOG_NOTICE(QStringLiteral("Zorvan.init complete"));
    // Window tabbing has no counterpart here: every main window is a window of its own.
}

Zorvan::~Zorvan() {
    // Before anything it would tell goes.
    m_background.reset();
}

ConfigStore& Zorvan::configStore() {
    if (!m_configStore)
        m_configStore = std::make_unique<ConfigStore>();
    return *m_configStore;
}

AgentRunnerStore& Zorvan::runnerStore() {
    if (!m_runnerStore) {
        m_runnerStore = std::make_unique<AgentRunnerStore>();
        installRunners(*m_runnerStore);
        // The sandbox's start-up (what a process killed mid-call left) after
        // the first frame. The login shell's environment, which only a call
        // needs (a login shell in bubblewrap, a tenth of a second of a core),
        // is read by the first call or at a quiet moment once the start's
        // own work is done, never by the start.
        afterFirstPaint([this] {
            CommandSandbox::startUp();
            QTimer::singleShot(loginEnvironmentDelay, this, [] { LoginEnvironment::readWhenIdle(); });
        });
    }
    return *m_runnerStore;
}

void Zorvan::installRunners(AgentRunnerStore& store) {
    // The shell runners (Claude Code, pi) come with the run store; the shared
    // runners of the other kinds are made over the store's container.
    store.setRunnerFactory(AgentType::codex, [](const AgentRunnerStore::RunnerContext& context) {
        return std::make_shared<CodexAppServerRunner>(context.transcripts);
    });
    store.setRunnerFactory(AgentType::cursor, [](const AgentRunnerStore::RunnerContext& context) {
        return std::make_shared<CursorAcpRunner>(context.transcripts);
    });
    ZorvanAgentRunner::install(store);
    // Where the agent store actor learns each agent's models.
    if (!AgentModelSources::installed())
        AgentModelSources::install(
            std::make_shared<RunnerModelSources>([] { return ZorvanAgent::probedModels(); }));
}

GitStore& Zorvan::gitStore() {
    if (!m_gitStore)
        m_gitStore = std::make_unique<GitStore>();
    return *m_gitStore;
}

SettingsStore& Zorvan::settingsStore() {
    if (!m_settingsStore)
        m_settingsStore = std::make_unique<SettingsStore>();
    return *m_settingsStore;
}

AppUpdateStore& Zorvan::updateStore() {
    if (!m_updateStore)
        m_updateStore = std::make_unique<AppUpdateStore>();
    return *m_updateStore;
}

UpdaterActivity& Zorvan::updaterActivity() {
    if (!m_updaterActivity)
        m_updaterActivity = std::make_unique<UpdaterActivity>();
    return *m_updaterActivity;
}

Updater& Zorvan::updater() {
    if (!m_updater)
        m_updater = std::make_unique<Updater>();
    return *m_updater;
}

void Zorvan::showSettings(SettingsRowType pane) {
    Z_TRACE();
    settingsStore().setSelectedTab(pane);
    Q_EMIT settingsRequested();
}

void Zorvan::openInBackground() {
    Z_TRACE();
    if (m_background || m_persistence.kind != PersistenceState::Kind::loading)
        return;
    m_background = std::make_unique<BackgroundOpen>();
    std::promise<Opened> promise;
    m_background->result = promise.get_future();
    QThread* mainThread = thread();
    m_background->thread =
        std::thread([this, opener = m_opener, mainThread, promise = std::move(promise)]() mutable {
            Opened opened;
            try {
                opened.container = opener();
                // Its main context feeds the views: it lives on the main thread.
                opened.container->mainContext().moveToThread(mainThread);
            } catch (const std::exception& error) {
                opened.failed(error);
            } catch (...) {
                opened.failure = QStringLiteral("Could not open the store");
            }
            promise.set_value(std::move(opened));
            // Zorvan waits for this thread before it goes, so it is there to be told.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Until a window shows its content, the bootstrap takes
                    // the outcome: what it sets going (the runners, the git
                    // store, the views) stays off a first frame still to come.
                    if (m_bootstrapped && m_background && m_background->result.valid())
                        takeOpened(m_background->result.get());
                },
                Qt::QueuedConnection);
        });
}

void Zorvan::bootstrap() {
    Z_TRACE();
    m_bootstrapped = true;
    if (m_persistence.kind != PersistenceState::Kind::loading)
        return;
    if (m_background) {
        if (m_background->result.valid() &&
            m_background->result.wait_for(openGrace) == std::future_status::ready)
            takeOpened(m_background->result.get());
        return;
    }
    Opened opened;
    try {
        opened.container = m_opener();
    } catch (const std::exception& error) {
        opened.failed(error);
    }
    takeOpened(std::move(opened));
}

void Zorvan::Opened::failed(const std::exception& error) {
    failure = ErrorText::describe(error);
    if (const auto* storeError = dynamic_cast<const StoreError*>(&error))
        repairPath = storeError->repairPath();
}

void Zorvan::takeOpened(Opened opened) {
    if (m_persistence.kind != PersistenceState::Kind::loading)
        return;
    if (!opened.container) {
        m_persistence = {PersistenceState::Kind::failed, nullptr, opened.failure, opened.repairPath};
        Q_EMIT persistenceChanged();
        return;
    }
    StartupTimeline::mark(QStringLiteral("object store opened"));
    std::shared_ptr<Persistence> container = std::move(opened.container);
    // Met on any thread; said once, on this one.
    container->setStateHandler([app = QPointer<Zorvan>(this)] {
        QMetaObject::invokeMethod(
            app,
            [app] {
                if (app)
                    Q_EMIT app->storeStateChanged();
            },
            Qt::QueuedConnection);
    });
    // Before anything runs in a project: what lies in the project folders.
    ProjectFoldersFeed::install(container, this);
    runnerStore().setModelContainer(container);
    m_persistence = {PersistenceState::Kind::ready, container, {}};
    Q_EMIT persistenceChanged();
    gitStore().setModelContainer(container);
    // Its first pass runs 2 s after it starts, in a task of its own; what
    // that pass freed (its connections, its threads' heaps) is given back
    // once it ends, like start-up's own.
    afterFirstPaint([this, container] {
        connect(&updater(), &Updater::passFinished, this, &Zorvan::releaseFreeHeap, Qt::SingleShotConnection);
        updater().start(container, &updaterActivity());
    });
}

std::optional<QString> Zorvan::dismissKeptAside() {
    Z_TRACE();
    if (!m_persistence.container)
        return std::nullopt;
    const auto failure = StoreGuard::attempt("forgetting the files kept aside",
                                             [this] { m_persistence.container->dismissKeptAside(); });
    if (!failure)
        Q_EMIT keptAsideDismissed();
    return failure;
}

void Zorvan::afterFirstPaint(std::function<void()> work) {
    m_deferred.push_back(std::move(work));
    if (m_painted)
        runDeferredSoon();
}

void Zorvan::runDeferredSoon() {
    if (m_deferredScheduled)
        return;
    m_deferredScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_deferredScheduled = false;
        // Work may ask for more work; that runs from the next timer.
        const auto work = std::exchange(m_deferred, {});
        for (const auto& run : work)
            run();
        if (!std::exchange(m_heapTrimmed, true))
            QTimer::singleShot(0, this, &Zorvan::releaseFreeHeap);
    });
}

void Zorvan::releaseFreeHeap() {
    // Start-up frees much of what it allocated (the store's migration, the
    // first window's styling, the first background pass); glibc keeps those
    // pages until asked. When the deferred start-up work has run, and after
    // the first background pass: the idle window holds less.
    FreeHeap::release();
}

void Zorvan::windowPainted(bool content) {
    const bool first = !std::exchange(m_anyPainted, true);
    if (first)
        StartupTimeline::mark(QStringLiteral("first window painted"));
    if (!content || m_painted)
        return;
    m_painted = true;
    if (!first)
        StartupTimeline::mark(QStringLiteral("first window content painted"));
    runDeferredSoon();
}
