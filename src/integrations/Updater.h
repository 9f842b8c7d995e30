#pragma once

// Keeps plan usage, cached integration content and agent model lists fresh
// in the background. One loop for the life of the application: the first
// pass 2 s after start, each later pass 60 s after the previous one ended. A
// pass starts refreshing the due plan-usage accounts (which goes on beside
// it), then syncs, one job after another, the first page of open pull
// requests that involve the user for every enabled GitHub account, the
// first page of every pinned GitHub view, the assigned issues and then the
// teams of every enabled Linear workspace, and the model lists of enabled
// zorvan, codex and claude agents. A GitHub, pinned-view or Linear job runs
// at most once per 300 s per key; its attempt is recorded before it runs, so
// a failing job waits the full 300 s too.
//
//   updater.start(container, &activity);   // again: swaps both, one loop still
//
// Lives on the main thread; every job awaits services and store actors, so
// nothing blocks the window. While a job runs its label is in the activity
// list. New pull-request or issue titles go out on the notification hub
// (integrationContentUpdated). Every failure is logged and the loop goes on.
//
// Attempts are timed on a monotonic clock, so setting the wall clock back
// holds nothing off. The clock and the sleeps can be replaced (tests).

#include "integrations/UpdaterActivity.h"
#include "model/GithubContentFilter.h"
#include "support/IntegrationContentUpdate.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Persistence;

class Updater : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    struct Timing {
        // Time on a clock that never goes back, from any fixed origin.
        std::function<Duration()> now;
        std::function<QCoro::Task<>(Duration)> sleep;
    };

    static constexpr Duration firstDelay{2'000};
    static constexpr Duration passInterval{60'000};
    static constexpr Duration jobMaxAge{300'000};

    // Without a timing: the continuous clock and timer sleeps.
    explicit Updater(Timing timing = {}, QObject* parent = nullptr);
    ~Updater() override;

    // Takes the container and the activity list (on every call); starts the
    // loop on the first call only.
    void start(std::shared_ptr<Persistence> container, UpdaterActivity* activity);

    // One pass. Never throws.
    QCoro::Task<> tick();

    // Whether the job of `key` may run now; when it may, the attempt is
    // recorded now.
    bool isDue(const QString& key, Duration maxAge);

    // The account job's filter: open pull requests that involve the user.
    static GithubContentFilter accountFilter() { return {}; }

    // The store actor through which a pass reads its jobs.
    class Reader;

Q_SIGNALS:
    // A pass has ended (what it started beside it, the plan-usage refresh,
    // may still run).
    void passFinished();

private:
    // One keyed sync job and what its log lines and announcement say.
    struct Job {
        QString key;
        QString label;      // in the activity list while it runs
        QString failedText; // logged with the error's text after ": "
        QString syncedText;
        IntegrationContentUpdate::Kind kind;
        PersistentIdentifier integrationID;
    };

    // Runs `sync` when the job is due (the attempt is recorded first): its
    // label shows meanwhile, its outcome is logged and the new titles it
    // returns are announced. Never throws.
    QCoro::Task<> runJob(Job job, std::function<QCoro::Task<QStringList>()> sync);
    // The refresher reports and handles its own failures.
    QCoro::Task<> refreshAgentUsage(std::shared_ptr<Persistence> container);
    // Each reads what it has to do through the pass's reader (none: nothing to do).
    QCoro::Task<> syncGithubIntegrations(std::shared_ptr<Persistence> container,
                                         std::shared_ptr<Reader> reader);
    QCoro::Task<> syncPinnedItemScopes(std::shared_ptr<Persistence> container,
                                       std::shared_ptr<Reader> reader);
    QCoro::Task<> syncLinearIntegrations(std::shared_ptr<Persistence> container,
                                         std::shared_ptr<Reader> reader);
    QCoro::Task<> refreshAgentModels(std::shared_ptr<Reader> reader);
    void postContentUpdate(IntegrationContentUpdate::Kind kind, const PersistentIdentifier& integrationID,
                           const QStringList& newTitles);
    void begin(const QString& label);
    void finish(const QString& label);

    Timing m_timing;
    std::shared_ptr<Persistence> m_container;
    QPointer<UpdaterActivity> m_activity;
    bool m_looping = false;
    QHash<QString, Duration> m_lastAttempt;
};
