/*
 * Runs refresh passes over the due accounts, fetching one account at a time and storing either its
 * snapshot or its failure along with the next attempt. Three pieces of state keep interleaved
 * coroutines apart: m_pass admits one pass at a time, m_inFlight one fetch per account, and
 * m_inBackground one background start. Scope guards release each of them, so an early return
 * cannot leave one set.
 */
#include "usage/AgentUsageRefresher.h"

#include "model/AgentUsageAccountModelActor.h"
#include "support/ErrorText.h"
#include "support/Log.h"
#include "usage/AgentUsageProviders.h"

#include <QScopeGuard>

namespace {
std::function<QDateTime()>& pinnedClock() {
    static std::function<QDateTime()> now;
    return now;
}

// Seconds from the moment the outcome is known to the next attempt.
constexpr qint64 afterSuccess = 300;
constexpr qint64 afterRateLimit = 900;
constexpr qint64 afterTransient = 300;
constexpr qint64 afterSignInFailure = 1800;
} // namespace

AgentUsageRefresher& AgentUsageRefresher::shared() {
    static AgentUsageRefresher refresher;
    return refresher;
}

void AgentUsageRefresher::setClockForTesting(std::function<QDateTime()> now) {
    pinnedClock() = std::move(now);
}

QDateTime AgentUsageRefresher::now() {
    return pinnedClock() ? pinnedClock()() : QDateTime::currentDateTimeUtc();
}

QDateTime AgentUsageRefresher::nextAttempt(const AgentUsageError& error) {
    Z_TRACE();
    switch (error.kind()) {
    case AgentUsageError::Kind::rateLimited:
        // A date named by the server wins unchanged; without one the wait is 900 seconds.
        if (error.retryAfter())
            return *error.retryAfter();
        return now().addSecs(afterRateLimit);
    case AgentUsageError::Kind::http:
    case AgentUsageError::Kind::invalidResponse:
    case AgentUsageError::Kind::decoding:
    case AgentUsageError::Kind::transport:
        return now().addSecs(afterTransient);
    case AgentUsageError::Kind::notSignedIn:
    case AgentUsageError::Kind::credentialsExpired:
    case AgentUsageError::Kind::unauthorized:
        break;
    }
    // Sign-in failures arrive here and wait longest, 1800 seconds.
    return now().addSecs(afterSignInFailure);
}

QCoro::Task<> AgentUsageRefresher::refreshDue(std::shared_ptr<Persistence> container, bool force) {
    Z_TRACE();
    // The test repeats after each wait because another waiter may have started a new pass in the
    // meantime.
    while (m_pass) {
        // Worked out before waiting, as m_pass is gone or replaced afterwards. A forced call that
        // meets an unforced pass gets false and goes round again; the other three combinations are
        // served by the running pass.
        const bool covers = m_pass->forced || !force;
        const Awaiters::OneShot<> ended;
        m_pass->joined.append(ended);
        co_await ended;
        if (covers)
            co_return;
    }
    // No wait lies between the loop's last test and this line, so two callers cannot both start a
    // pass.
    m_pass = Pass{force, {}};
    const auto end = qScopeGuard([this] {
        // The waiters are copied out and the pass cleared before any is resolved: a resumed caller
        // tests m_pass again and must not find the finished pass there.
        const QList<Awaiters::OneShot<>> joined = m_pass->joined;
        m_pass.reset();
        for (const Awaiters::OneShot<>& waiter : joined)
            waiter.resolve();
    });
    AgentUsageAccountModelActor accounts(container);
    QList<AgentUsageAccountRef> due;
    try {
        due = co_await accounts.dueAccounts(force);
    } catch (...) {
        Z_LOG_ERROR(QStringLiteral("reading due accounts failed: ") +
                    ErrorText::describe(std::current_exception()));
        co_return;
    }
    for (const AgentUsageAccountRef& ref : due)
        co_await refresh(ref, container);
}

void AgentUsageRefresher::startDue(std::shared_ptr<Persistence> container) {
    Z_TRACE();
    if (m_inBackground)
        return;
    // Set before the call, since the coroutine runs at once up to its first wait. If it finished
    // without waiting, setting the flag afterwards would leave it true for good.
    m_inBackground = true;
    refreshDueInBackground(std::move(container));
}

QCoro::Task<> AgentUsageRefresher::refreshDueInBackground(std::shared_ptr<Persistence> container) {
    // The shared refresher outlives every pass; refreshDue never throws.
    const auto done = qScopeGuard([this] { m_inBackground = false; });
    auto pass = refreshDue(std::move(container), false);
    co_await std::move(pass);
}

QCoro::Task<> AgentUsageRefresher::refresh(QString id, std::shared_ptr<Persistence> container, bool force) {
    Z_TRACE();
    std::optional<AgentUsageAccountRef> ref;
    try {
        AgentUsageAccountModelActor accounts(container);
        ref = co_await accounts.dueAccount(id, force);
    } catch (...) {
        co_return;
    }
    if (ref)
        co_await refresh(*ref, container);
}

QCoro::Task<> AgentUsageRefresher::refresh(AgentUsageAccountRef ref, std::shared_ptr<Persistence> container) {
    Z_TRACE();
    const std::unique_ptr<AgentUsageFetcher> fetcher = AgentUsageProviders::fetcher(ref);
    if (!fetcher)
        co_return;
    // Tested and marked before the first wait, so an interleaved call skips
    // the account; released on every way out.
    if (m_inFlight.contains(ref.id))
        co_return;
    m_inFlight.insert(ref.id);
    const auto release = qScopeGuard([this, id = ref.id] { m_inFlight.remove(id); });

    AgentUsageAccountModelActor accounts(container);
    // The failure is carried out of the handlers because C++ forbids co_await inside a catch
    // block, and storing it needs one.
    std::optional<AgentUsageError> failure;
    try {
        auto fetch = fetcher->fetchUsage();
        const AgentUsageSnapshot snapshot = co_await std::move(fetch);
        // The 300 seconds count from the end of the fetch, not its start. An error while storing
        // the snapshot also lands in the handlers below and is recorded as a failure.
        co_await accounts.applyFetched(ref.modelID, snapshot, now().addSecs(afterSuccess));
        Z_LOG_DEBUG(QStringLiteral("refreshed ") + ref.id + QStringLiteral(" usage"));
    } catch (const AgentUsageError& error) {
        failure = error;
    } catch (...) {
        // An error of any other type counts as transport, so the account is due again after 300
        // seconds.
        failure = AgentUsageError::transport(ErrorText::describe(std::current_exception()));
    }
    if (!failure)
        co_return;
    Z_LOG_ERROR(ref.id + QStringLiteral(" usage failed: ") + failure->errorDescription(now()));
    try {
        co_await accounts.applyFailure(ref.modelID, *failure, nextAttempt(*failure));
    } catch (...) {
        // The account keeps its previous next attempt; a later pass retries it.
    }
}
