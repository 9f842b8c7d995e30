#pragma once

// Keeps the stored plan usage of every tracked account fresh: picks each
// account's usage source, fetches, and stores the snapshot or the failure
// with the date of the next attempt. One shared instance on the main thread
// serves the background updater, the sidebar widget and the settings.
//
//   co_await AgentUsageRefresher::shared().refreshDue(container, false);
//
// Calls may interleave at every wait; an account whose refresh is running is
// skipped by every other call until its outcome is stored. Nothing throws.

#include "model/AgentUsageAccountRef.h"
#include "model/AgentUsageError.h"
#include "support/Awaiters.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class Persistence;

class AgentUsageRefresher {
public:
    AgentUsageRefresher() = default;
    AgentUsageRefresher(const AgentUsageRefresher&) = delete;
    AgentUsageRefresher& operator=(const AgentUsageRefresher&) = delete;

    // Created on first use, kept for the life of the process. Main thread only.
    static AgentUsageRefresher& shared();

    // Every due account, one after another, from one reading of the list.
    // One pass runs at a time: a call while one runs joins it (a forced call
    // joining an unforced pass then runs a forced one of its own), so two
    // passes started together fetch no account twice.
    QCoro::Task<> refreshDue(std::shared_ptr<Persistence> container, bool force);
    // refreshDue without force, started and not awaited: the background
    // pass goes on with its other jobs while a slow account is fetched.
    // While the last one started is still under way this does nothing, as a
    // second would only fetch again what the first has yet to reach.
    void startDue(std::shared_ptr<Persistence> container);
    bool isRefreshingInBackground() const { return m_inBackground; }
    // The account with that identifier, when it is due (any time when forced).
    QCoro::Task<> refresh(QString id, std::shared_ptr<Persistence> container, bool force);
    // This account now, unless it has no source or is already in flight.
    QCoro::Task<> refresh(AgentUsageAccountRef ref, std::shared_ptr<Persistence> container);

    // When an account that failed with `error` is next due.
    static QDateTime nextAttempt(const AgentUsageError& error);

    // Whether the account's refresh is running now.
    bool isInFlight(const QString& id) const { return m_inFlight.contains(id); }

    // The wall clock the next-attempt dates are counted from (tests pin it);
    // none: the current time.
    static void setClockForTesting(std::function<QDateTime()> now);

private:
    static QDateTime now();
    QCoro::Task<> refreshDueInBackground(std::shared_ptr<Persistence> container);

    QSet<QString> m_inFlight;
    bool m_inBackground = false;
    // The running pass, when one runs: whether it was forced, and the calls
    // waiting for its end.
    struct Pass {
        bool forced = false;
        QList<Awaiters::OneShot<>> joined;
    };
    std::optional<Pass> m_pass;
};
