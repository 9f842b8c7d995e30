#pragma once

// The application: its long-lived stores, created at their first use on the
// main thread, and the persistence state that every window follows. The
// object store is opened by the bootstrap when the first main window's
// content shows, once; a failure is final for the process.
//
// Stores of later subsystems that start-up also owns (the update store, the
// background updater and its activity list) are not built yet: their places
// are marked below, where they hook in.

#include "settings/SettingsRowType.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AgentRunnerStore;
class AppDelegate;
class AppUpdateStore;
class ConfigStore;
class GitStore;
class Persistence;
class SettingsStore;
class Updater;
class UpdaterActivity;

class Zorvan : public QObject {
    Q_OBJECT
public:
    // What the windows show: loading while the store is not open yet, the
    // container once it is, or the failure's description.
    struct PersistenceState {
        enum class Kind { loading, ready, failed };
        Kind kind = Kind::loading;
        std::shared_ptr<Persistence> container; // ready only
        QString failure;                        // failed only
        // failed only: the store left in place, which Repair may read (empty: none).
        QString repairPath;
    };

    // Opens the object store, throwing when it cannot (the default opens the
    // store in the application-data folder).
    using ContainerOpener = std::function<std::shared_ptr<Persistence>()>;

    explicit Zorvan(ContainerOpener opener = {}, QObject* parent = nullptr);
    ~Zorvan() override;

    AppDelegate& appDelegate() { return *m_appDelegate; }
    const PersistenceState& persistence() const { return m_persistence; }

    // Created at their first read, then kept for the life of the application.
    ConfigStore& configStore();
    AgentRunnerStore& runnerStore();
    // Runner factories of the shared runners, and the agents' model sources.
    static void installRunners(AgentRunnerStore& store);
    GitStore& gitStore();
    // Which settings pane is listed and chosen, kept while the app runs.
    SettingsStore& settingsStore();
    // Self-update's one store; each main window starts it when it shows.
    AppUpdateStore& updateStore();
    // What the background updater is doing, for the sidebar, and the updater.
    UpdaterActivity& updaterActivity();
    Updater& updater();

    // Chooses `pane` and asks for the settings window (the windows open it,
    // or bring the open one forward).
    void showSettings(SettingsRowType pane);

    // Starts opening the store on a thread of its own, at once: whatever the
    // open costs (a large store's -wal after a crash, a disk whose cache a
    // power loss emptied), the first window paints and the event loop
    // answers (a second start's hand-over) meanwhile. Without it, the
    // bootstrap opens the store itself.
    void openInBackground();
    // Runs each time a main window's content shows: opens the store while the
    // state is still loading (or takes what the background open has made,
    // waiting for it a frame at most), then hands the container on. A
    // background open that ends before the first bootstrap waits for it.
    void bootstrap();
    // Start-up work the first window does not show (the background updater,
    // the update store's checks) waits for that window's first paint: it
    // runs, in the order asked, from a zero-time timer after the paint, or
    // from one right away once a window has painted.
    void afterFirstPaint(std::function<void()> work);
    // A main window has painted, its content or (`content` false) only its
    // frame, to be filled in next. The first paint of either is the start's
    // first paint; the deferred work is let go once a window shows its content.
    void windowPainted(bool content = true);
    // The user has read what the store's start kept aside: the store forgets
    // it and every window drops it. Returns the failure's text, if any.
    std::optional<QString> dismissKeptAside();

Q_SIGNALS:
    void persistenceChanged();
    void keptAsideDismissed();
    // A read or write failed after the start: the store is read-only from now,
    // and SQLite checks it; sent again when the check has answered.
    void storeStateChanged();
    void settingsRequested();

private:
    struct Opened {
        std::shared_ptr<Persistence> container;
        QString failure;
        QString repairPath;
        // Takes the failure of the opener.
        void failed(const std::exception& error);
    };
    struct BackgroundOpen;
    // The store's open is over: the windows show its outcome.
    void takeOpened(Opened opened);
    void runDeferredSoon();
    void releaseFreeHeap();

    std::unique_ptr<AppDelegate> m_appDelegate;
    ContainerOpener m_opener;
    std::unique_ptr<BackgroundOpen> m_background;
    PersistenceState m_persistence;
    bool m_bootstrapped = false;
    bool m_painted = false;
    bool m_anyPainted = false;
    bool m_deferredScheduled = false;
    bool m_heapTrimmed = false;
    std::vector<std::function<void()>> m_deferred;
    std::unique_ptr<ConfigStore> m_configStore;
    std::unique_ptr<AgentRunnerStore> m_runnerStore;
    std::unique_ptr<GitStore> m_gitStore;
    std::unique_ptr<SettingsStore> m_settingsStore;
    std::unique_ptr<AppUpdateStore> m_updateStore;
    std::unique_ptr<UpdaterActivity> m_updaterActivity;
    std::unique_ptr<Updater> m_updater;
};
