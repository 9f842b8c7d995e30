#pragma once

// The store actor of plan-usage accounts: which are due for a fetch, adding,
// removing and reordering them, and storing what a fetch brought (its lanes
// matched by key) or how it failed. Every write is one transaction; the
// keychain item of a web session is deleted only once the removal is stored.
//
//   AgentUsageAccountModelActor accounts(persistence);   // one per piece of work
//   for (const AgentUsageAccountRef& due : co_await accounts.dueAccounts(false)) …

#include "model/AgentUsageAccountRef.h"
#include "model/AgentUsageError.h"
#include "model/AgentUsageSnapshot.h"
#include "model/StoreActor.h"

#include <QList>
#include <QStringList>

class AgentUsageWidgetAccount;

class AgentUsageAccountModelActor : public StoreActor {
public:
    explicit AgentUsageAccountModelActor(std::shared_ptr<Persistence> persistence);

    // Enabled, servable accounts whose next attempt is not later than now
    // (any time when forced), in display order.
    QCoro::Task<QList<AgentUsageAccountRef>> dueAccounts(bool force);
    QCoro::Task<std::optional<AgentUsageAccountRef>> dueAccount(QString id, bool force);
    // A new account at the end of the list and in every plan-usage widget, or
    // the account with that identifier switched to this sign-in; due at once.
    // The sign-in's workspace label, when it has one, is recorded (two
    // workspaces of one sign-in are told apart before their first fetch).
    // None when the pair of kind and source cannot be served.
    QCoro::Task<std::optional<AgentUsageAccountRef>>
    add(AgentType type, AgentUsageSource source, QString accountKey, std::optional<QString> keychainAccount,
        std::optional<QString> workspaceLabel = std::nullopt);
    // Deletes the account with its lanes, renumbers the rest and deletes its
    // captured web session.
    QCoro::Task<> remove(PersistentIdentifier id);
    // Position i for the account with the i-th identifier; others keep theirs.
    QCoro::Task<> reorder(QStringList orderedIdentifiers);
    QCoro::Task<> applyFetched(PersistentIdentifier id, AgentUsageSnapshot snapshot, QDateTime nextAttemptAt);
    QCoro::Task<> applyFailure(PersistentIdentifier id, AgentUsageError error, QDateTime nextAttemptAt);

private:
    // Every account by order, then creation.
    static std::vector<AgentUsageWidgetAccount*> accounts(ModelContext& context);
    static std::optional<AgentUsageAccountRef> ref(const AgentUsageWidgetAccount& account);
    // Removes a web session's keychain item on a worker thread; a failure is
    // logged, never thrown.
    static QCoro::Task<> clearSession(QString identifier, QString keychainAccount);
};
