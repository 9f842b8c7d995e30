/*
 * Drives the background refresh: after a first delay, a loop runs one pass, waits, and runs the
 * next for as long as the updater lives. A pass starts the agent usage refresh, then syncs GitHub
 * accounts, pinned pull request views and Linear workspaces, and last refreshes agent model lists,
 * one job after another. Each step reads its jobs as plain values through a shared Reader; the
 * syncs then go through runJob(), which limits how often a job key is tried. Coroutines hold the
 * updater through a QPointer and must test it after each await before they touch a member.
 */
#include "integrations/Updater.h"

#include "integrations/GithubService.h"
#include "integrations/LinearService.h"
#include "model/Agent.h"
#include "model/AgentModelActor.h"
#include "model/Integration.h"
#include "model/StoreActor.h"
#include "support/Awaiters.h"
#include "support/ErrorText.h"
#include "support/GithubHost.h"
#include "support/Log.h"
#include "support/NotificationHub.h"
#include "usage/AgentUsageRefresher.h"

#include <QPointer>
#include <QTimer>

#include <exception>
#include <vector>

// Reads what a job needs as plain values, off the main thread, and
// refreshes the agents' model lists. One serves a whole pass: a connection
// and a thread for each read would cost more than the reads.
class Updater::Reader final : public AgentModelActor {
public:
    explicit Reader(std::shared_ptr<Persistence> container) : AgentModelActor(std::move(container)) {}
    // Lets the free readAll() run a lambda through perform(); the lambda should return copies, not
    // model objects, because its result is used after the read is over.
    template <typename F> auto read(F work) { return perform(std::move(work), Access::read); }
};

namespace {

// A failed read, or no reader, counts as nothing to do.
template <typename T, typename F>
QCoro::Task<std::vector<T>> readAll(std::shared_ptr<Updater::Reader> reader, F work) {
    if (!reader)
        co_return std::vector<T>{};
    try {
        auto reading = reader->read(std::move(work));
        co_return co_await std::move(reading);
    } catch (...) {
        co_return std::vector<T>{};
    }
}

// Holds copies, so a job can be used after the read that produced it and be captured by a sync
// that outlives the updater.
struct GithubJob {
    QString uid;
    QString host;
    QString username;
    PersistentIdentifier id;
};

struct PinnedJob {
    GithubJob account;
    QString displayTitle;
    GithubContentFilter filter;
};

struct LinearJob {
    QString uid;
    QString workspace;
    QString userEmail;
    PersistentIdentifier id;
};

struct AgentJob {
    QString path;
    PersistentIdentifier id;
};

// Takes a live model object, so it is called inside a read; the job it returns no longer depends
// on that object.
GithubJob githubJob(const GithubIntegration& account) {
    return {account.uid(), GithubHost::text(account.host()), account.username(), account.id()};
}

// The jobs' work, as free coroutines over copies of what they need.
QCoro::Task<QStringList> syncPulls(std::shared_ptr<Persistence> container, GithubJob account,
                                   GithubContentFilter filter) {
    auto syncing =
        GithubService(std::move(container))
            .syncPullRequests(account.host, account.username, std::move(filter), std::nullopt, account.id);
    co_return (co_await std::move(syncing)).newTitles;
}

// Issues, then teams; a failure of either fails the job.
QCoro::Task<QStringList> syncLinear(std::shared_ptr<Persistence> container, LinearJob workspace) {
    const LinearService service(std::move(container));
    // No cursor means a first page, so each sync replaces the cached issues and can report new
    // titles. The next cursor is not followed, which leaves a background sync at one page of at
    // most 50 issues.
    auto issues =
        service.syncAssignedIssues(workspace.workspace, workspace.userEmail, std::nullopt, workspace.id);
    QStringList titles = (co_await std::move(issues)).newTitles;
    auto teams = service.syncTeams(workspace.workspace, workspace.userEmail, workspace.id);
    co_await std::move(teams);
    co_return titles;
}

// Captures the updater weakly, because these functions are stored in the updater itself and are
// also copied into the loop.
Updater::Timing defaultTiming(QPointer<Updater> updater) {
    return {[] { return Updater::Duration(static_cast<qint64>(Log::continuousClockMs())); },
            [updater](Updater::Duration delay) -> QCoro::Task<> {
                // Named: g++ 12 destroys a braced temporary of a co_await twice.
                // The updater's own pause: it ends with the updater.
                const Awaiters::OwnedPause pause{updater.data(), delay};
                co_await pause;
            }};
}

// Holds the updater weakly: it ends once the updater is gone. A failed
// sleep is only a shorter pause.
QCoro::Task<> loop(QPointer<Updater> updater, Updater::Timing timing) {
    try {
        auto first = timing.sleep(Updater::firstDelay);
        co_await std::move(first);
    } catch (...) {
    }
    while (updater) {
        // The pass is awaited before the pause begins, so the loop's passes never overlap and
        // passInterval counts from the end of one pass to the start of the next.
        auto pass = updater->tick();
        co_await std::move(pass);
        // The updater may have been destroyed while the pass was suspended; leaving here saves a
        // pointless pause.
        if (!updater)
            co_return;
        try {
            auto pause = timing.sleep(Updater::passInterval);
            co_await std::move(pause);
        } catch (...) {
        }
    }
}

} // namespace

Updater::Updater(Timing timing, QObject* parent) : QObject(parent), m_timing(std::move(timing)) {
    // Each function is filled in on its own, so a caller may supply only a clock or only a sleep.
    // isDue() and loop() call them without a test, so neither may stay empty.
    const Timing fallback = defaultTiming(QPointer<Updater>(this));
    if (!m_timing.now)
        m_timing.now = fallback.now;
    if (!m_timing.sleep)
        m_timing.sleep = fallback.sleep;
}

Updater::~Updater() = default;

// May be called again: the new container and activity take effect, but the running loop is kept
// and no second one starts. The activity may be null; it is not owned and must stay valid while
// jobs report to it.
void Updater::start(std::shared_ptr<Persistence> container, UpdaterActivity* activity) {
    Z_TRACE();
    m_container = std::move(container);
    m_activity = activity;
    if (m_looping)
        return;
    m_looping = true;
    Z_LOG_NOTICE(QStringLiteral("started"));
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. It gets its own copy of the timing, since it can outlive the updater.
    loop(QPointer<Updater>(this), m_timing);
}

QCoro::Task<> Updater::tick() {
    Z_TRACE();
    QPointer<Updater> self(this);
    // A copy, so the whole pass works on one store even if start() replaces the container
    // meanwhile. Without a container the pass ends here and passFinished() is not emitted.
    const std::shared_ptr<Persistence> container = m_container;
    if (!container)
        co_return;
    // Each job catches its own failures; the guard is for a failure outside
    // them (a store actor that cannot start its thread, say).
    try {
        auto usage = refreshAgentUsage(container);
        co_await std::move(usage);
        if (!self)
            co_return;
        // Stays null if the reader cannot be made; readAll() then returns no jobs, so the steps
        // below run through without doing anything.
        std::shared_ptr<Reader> reader;
        try {
            reader = std::make_shared<Reader>(container);
        } catch (...) {
            Z_LOG_ERROR(QStringLiteral("background pass cannot read the store: ") +
                        ErrorText::describe(std::current_exception()));
        }
        auto github = syncGithubIntegrations(container, reader);
        co_await std::move(github);
        if (!self)
            co_return;
        auto pinned = syncPinnedItemScopes(container, reader);
        co_await std::move(pinned);
        if (!self)
            co_return;
        auto linear = syncLinearIntegrations(container, reader);
        co_await std::move(linear);
        if (!self)
            co_return;
        auto models = refreshAgentModels(reader);
        co_await std::move(models);
    } catch (...) {
        Z_LOG_ERROR(QStringLiteral("background pass failed: ") +
                    ErrorText::describe(std::current_exception()));
    }
    // Also emitted after a pass that failed, so it tells that the pass is over, not that it
    // succeeded.
    if (self)
        Q_EMIT self->passFinished();
}

// Answers and records in one step, so ask once per attempt: a second call straight after a true
// one normally returns false. With a maxAge of 100 and a last attempt at 1000, a call at 1099 is
// refused and one at 1100 is due. A key not seen before is due at once.
bool Updater::isDue(const QString& key, Duration maxAge) {
    Z_TRACE();
    const Duration now = m_timing.now();
    const auto last = m_lastAttempt.constFind(key);
    if (last != m_lastAttempt.constEnd() && now - *last < maxAge)
        return false;
    // Stored before the work starts, so a failed job also waits out maxAge before it is tried
    // again.
    m_lastAttempt.insert(key, now);
    return true;
}

void Updater::begin(const QString& label) {
    if (m_activity)
        m_activity->begin(label);
}

void Updater::finish(const QString& label) {
    Z_TRACE();
    if (m_activity)
        m_activity->end(label);
}

QCoro::Task<> Updater::refreshAgentUsage(std::shared_ptr<Persistence> container) {
    Z_TRACE();
    // Started, not awaited: an account that is slow to answer must not hold
    // the syncs that follow.
    AgentUsageRefresher::shared().startDue(std::move(container));
    co_return;
}

// Runs one sync if its key is due and reports the outcome. Failures of the sync end here in the
// log, so the caller's loop goes on to its next job. The job and the function are taken by value
// because they are needed after the await.
QCoro::Task<> Updater::runJob(Job job, std::function<QCoro::Task<QStringList>()> sync) {
    QPointer<Updater> self(this);
    if (!isDue(job.key, jobMaxAge))
        co_return;
    begin(job.label);
    std::exception_ptr failure;
    QStringList titles;
    try {
        auto syncing = sync();
        titles = co_await std::move(syncing);
    } catch (...) {
        // Kept rather than logged here, so that success and failure both pass the test of self
        // below before any member is used.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Z_LOG_ERROR(job.failedText + QStringLiteral(": ") + ErrorText::describe(failure));
    } else {
        Z_LOG_DEBUG(job.syncedText);
        postContentUpdate(job.kind, job.integrationID, titles);
    }
    // Must get the same label as begin(), and comes after both outcomes so that a failed job does
    // not stay shown as running.
    finish(job.label);
}

QCoro::Task<> Updater::syncGithubIntegrations(std::shared_ptr<Persistence> container,
                                              std::shared_ptr<Reader> reader) {
    Z_TRACE();
    QPointer<Updater> self(this);
    auto reading = readAll<GithubJob>(std::move(reader), [](ModelContext& context) {
        std::vector<GithubJob> jobs;
        for (GithubIntegration* account : context.fetch<GithubIntegration>())
            if (account->enabled())
                jobs.push_back(githubJob(*account));
        return jobs;
    });
    const std::vector<GithubJob> accounts = co_await std::move(reading);
    // One account at a time: each job is awaited before the next begins, and the updater is tested
    // again in between.
    for (const GithubJob& account : accounts) {
        if (!self)
            co_return;
        auto running =
            runJob({QStringLiteral("github.pulls.") + account.uid,
                    QStringLiteral("Syncing ") + account.username + QStringLiteral(" pull requests…"),
                    QStringLiteral("GitHub pulls sync failed for ") + account.username,
                    QStringLiteral("synced GitHub pulls for ") + account.username,
                    IntegrationContentUpdate::Kind::githubPulls, account.id},
                   [container, account] { return syncPulls(container, account, accountFilter()); });
        co_await std::move(running);
    }
}

QCoro::Task<> Updater::syncPinnedItemScopes(std::shared_ptr<Persistence> container,
                                            std::shared_ptr<Reader> reader) {
    Z_TRACE();
    QPointer<Updater> self(this);
    // A view of a missing, Linear or disabled account is left out here, so
    // no attempt is recorded for it.
    auto reading = readAll<PinnedJob>(std::move(reader), [](ModelContext& context) {
        std::vector<PinnedJob> jobs;
        for (GithubPullRequestsPinnedItem* view : context.fetch<GithubPullRequestsPinnedItem>()) {
            const GithubContentFilter filter = view->filter();
            // A view with the account's own filter would fetch the same pulls as
            // syncGithubIntegrations(), which runs earlier in the pass.
            if (filter == accountFilter())
                continue;
            // A null integration and one of another type both come out of the cast as null, so one
            // test covers them.
            const auto* account = dynamic_cast<GithubIntegration*>(view->integration());
            if (!account || !account->enabled())
                continue;
            jobs.push_back({githubJob(*account), view->displayTitle(), filter});
        }
        return jobs;
    });
    const std::vector<PinnedJob> views = co_await std::move(reading);
    for (const PinnedJob& view : views) {
        if (!self)
            co_return;
        auto running =
            runJob({QStringLiteral("github.pulls.") + view.account.uid + QLatin1Char('.') +
                        view.filter.searchQuery(),
                    QStringLiteral("Syncing ") + view.displayTitle + QStringLiteral(" pull requests…"),
                    QStringLiteral("GitHub pulls sync failed for ") + view.displayTitle,
                    QStringLiteral("synced GitHub pulls for ") + view.displayTitle,
                    IntegrationContentUpdate::Kind::githubPulls, view.account.id},
                   [container, view] { return syncPulls(container, view.account, view.filter); });
        co_await std::move(running);
    }
}

QCoro::Task<> Updater::syncLinearIntegrations(std::shared_ptr<Persistence> container,
                                              std::shared_ptr<Reader> reader) {
    Z_TRACE();
    QPointer<Updater> self(this);
    auto reading = readAll<LinearJob>(std::move(reader), [](ModelContext& context) {
        std::vector<LinearJob> jobs;
        for (LinearIntegration* workspace : context.fetch<LinearIntegration>())
            if (workspace->enabled())
                jobs.push_back({workspace->uid(), workspace->workspaceUrlKey(), workspace->userEmail(),
                                workspace->id()});
        return jobs;
    });
    const std::vector<LinearJob> workspaces = co_await std::move(reading);
    for (const LinearJob& workspace : workspaces) {
        if (!self)
            co_return;
        // Issues and teams share this one key and are tried together.
        auto running = runJob({QStringLiteral("linear.") + workspace.uid,
                               QStringLiteral("Syncing ") + workspace.workspace + QStringLiteral("…"),
                               QStringLiteral("Linear sync failed for ") + workspace.workspace,
                               QStringLiteral("synced Linear content for ") + workspace.workspace,
                               IntegrationContentUpdate::Kind::linearIssues, workspace.id},
                              [container, workspace] { return syncLinear(container, workspace); });
        co_await std::move(running);
    }
}

void Updater::postContentUpdate(IntegrationContentUpdate::Kind kind,
                                const PersistentIdentifier& integrationID, const QStringList& newTitles) {
    Z_TRACE();
    // A sync that found nothing new sends no signal, so listeners can count on at least one title.
    if (newTitles.isEmpty())
        return;
    Q_EMIT NotificationHub::instance().integrationContentUpdated({kind, integrationID, newTitles});
}

// Does not go through runJob(): there is no key to limit it and no activity label, so every pass
// refreshes each matching agent.
QCoro::Task<> Updater::refreshAgentModels(std::shared_ptr<Reader> reader) {
    Z_TRACE();
    QPointer<Updater> self(this);
    // Only these kinds read their catalogue from a source worth polling.
    auto reading = readAll<AgentJob>(reader, [](ModelContext& context) {
        std::vector<AgentJob> jobs;
        for (Agent* agent : Agent::enabledInOrder(context)) {
            const QString kind = agent->typeRaw();
            if (kind == QLatin1String("zorvan") || kind == QLatin1String("codex") ||
                kind == QLatin1String("claude"))
                jobs.push_back({agent->path(), agent->id()});
        }
        return jobs;
    });
    const std::vector<AgentJob> agents = co_await std::move(reading);
    for (const AgentJob& agent : agents) {
        if (!self)
            co_return;
        // Caught per agent, so one failing refresh does not keep the others from theirs.
        try {
            // The reader that found the job refreshes its list.
            auto refreshing = reader->refreshModels(agent.id);
            co_await std::move(refreshing);
        } catch (...) {
            Z_LOG_ERROR(QStringLiteral("model refresh failed for ") + agent.path + QStringLiteral(": ") +
                        ErrorText::describe(std::current_exception()));
        }
    }
}
