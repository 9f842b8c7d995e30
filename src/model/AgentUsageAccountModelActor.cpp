/*
 * Keeps the list of tracked usage accounts in the store and decides which are due for a fetch.
 * Public methods pack store work into lambdas run by perform, with arguments captured by copy;
 * model pointers stay inside those lambdas and callers get plain references. The next attempt time
 * links the parts: add clears it for an existing account, dueAccounts filters on it, and the two
 * apply methods set it after a fetch. Keyring work starts only after the store work has returned.
 */
#include "model/AgentUsageAccountModelActor.h"

#include "model/AgentUsageAccountLane.h"
#include "model/AgentUsageProviders.h"
#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"
#include "support/Keychain.h"
#include "support/Log.h"
#include "support/OffThread.h"

#include <QHash>

#include <algorithm>

namespace {
const QString persistenceCategory = QStringLiteral("Persistence");
} // namespace

AgentUsageAccountModelActor::AgentUsageAccountModelActor(std::shared_ptr<Persistence> persistence)
    : StoreActor(std::move(persistence), QStringLiteral("AgentUsageAccountModelActor")) {
    Z_TRACE();
}

std::vector<AgentUsageWidgetAccount*> AgentUsageAccountModelActor::accounts(ModelContext& context) {
    Z_TRACE();
    return AgentUsageWidgetAccount::inListOrder(context);
}

// Yields none when a stored text is not a known kind or source, or the pair is not supported. Such
// an account is left out of the due list but stays in the store.
std::optional<AgentUsageAccountRef> AgentUsageAccountModelActor::ref(const AgentUsageWidgetAccount& account) {
    Z_TRACE();
    const auto type = AgentTypes::fromRaw(account.typeRaw());
    const auto source = AgentUsageSources::fromRaw(account.sourceRaw());
    if (!type || !source || !AgentUsageProviders::supports(*type, *source))
        return std::nullopt;
    return AgentUsageAccountRef{
        account.identifier(),   account.id(),       *type, *source, account.accountKey(), account.name(),
        account.accountLabel(), account.planLabel()};
}

// The identifier serves only the log message; the keychain account names what is deleted.
QCoro::Task<> AgentUsageAccountModelActor::clearSession(QString identifier, QString keychainAccount) {
    // Callers resume on their own thread after the store work, the GUI
    // thread for the settings: the keyring is asked on a worker thread.
    auto removing =
        Awaiters::offThread([keychainAccount] { Keychain::removeAgentUsageWebCookies(keychainAccount); });
    // An exception from the worker surfaces at the co_await, so that has to be inside the try.
    // After a failure the caller carries on as usual, and the keychain item may remain.
    try {
        co_await std::move(removing);
    } catch (const std::exception& error) {
        Z_LOG_ERROR_CAT(persistenceCategory, QStringLiteral("clearing the usage session for ") + identifier +
                                                 QStringLiteral(" failed: ") +
                                                 QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QList<AgentUsageAccountRef>> AgentUsageAccountModelActor::dueAccounts(bool force) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<AgentUsageAccountRef> due;
        for (const AgentUsageWidgetAccount* account : accounts(context)) {
            if (!account->enabled())
                continue;
            // An account without a next attempt time is due at once. If now is 12:00, one set for
            // 12:05 waits and one set for 12:00 is due. Forcing skips the clock, not the enabled
            // check above.
            if (!force && account->nextAttemptAt() && *account->nextAttemptAt() > now)
                continue;
            if (auto reference = ref(*account))
                due.append(*reference);
        }
        return due;
    };
    co_return co_await perform(std::move(work), Access::read);
}

QCoro::Task<std::optional<AgentUsageAccountRef>> AgentUsageAccountModelActor::dueAccount(QString id,
                                                                                         bool force) {
    Z_TRACE();
    // Searches the full due list, so an account that is unknown, disabled, still waiting or not
    // servable gives the same empty result.
    const QList<AgentUsageAccountRef> due = co_await dueAccounts(force);
    for (const AgentUsageAccountRef& reference : due)
        if (reference.id == id)
            co_return reference;
    co_return std::nullopt;
}

QCoro::Task<std::optional<AgentUsageAccountRef>>
AgentUsageAccountModelActor::add(AgentType type, AgentUsageSource source, QString accountKey,
                                 std::optional<QString> keychainAccount,
                                 std::optional<QString> workspaceLabel) {
    Z_TRACE();
    // Built from the kind and the account key, not the source, so signing in to the same account
    // by another source finds the existing entry instead of adding a second.
    const QString identifier = AgentUsageWidgetAccount::makeIdentifier(type, accountKey);
    struct Added {
        bool existed = false;
        std::optional<AgentUsageAccountRef> reference;
        std::optional<QString> replacedSession; // a keychain item nothing names any more
    };
    auto work = [=](ModelContext& context) {
        Added added;
        const std::vector<AgentUsageWidgetAccount*> list = accounts(context);
        auto existing = std::find_if(list.begin(), list.end(), [&](const auto* account) {
            return account->identifier() == identifier;
        });
        if (existing != list.end()) {
            AgentUsageWidgetAccount* account = *existing;
            // Must run before the setter below overwrites the old value. With "a" stored and "b"
            // new, "a" is noted for deletion; with "a" again nothing is, as that would delete the
            // session in use. A sign-in without a keychain account also releases the old one.
            if (account->keychainAccount() && account->keychainAccount() != keychainAccount)
                added.replacedSession = account->keychainAccount();
            account->setSource(source);
            account->setKeychainAccount(keychainAccount);
            account->setWorkspaceLabel(workspaceLabel);
            // Drops any wait left from the earlier sign-in.
            account->setNextAttemptAt(std::nullopt);
            added.existed = true;
            added.reference = ref(*account);
            return added;
        }
        // One past the highest order rather than the count, because orders can have gaps: 0, 1 and
        // 5 give 6, and an empty list gives 0.
        qint64 order = 0;
        for (const AgentUsageWidgetAccount* account : list)
            order = std::max(order, account->order() + 1);
        auto* account = context.insert(
            std::make_unique<AgentUsageWidgetAccount>(type, source, accountKey, true, order, std::nullopt,
                                                      keychainAccount, QDateTime::currentDateTimeUtc()));
        account->setWorkspaceLabel(workspaceLabel);
        // setAccounts takes a whole list, so the accounts already shown are passed again with the
        // new one last.
        for (AgentUsageWidget* widget : context.fetch<AgentUsageWidget>()) {
            std::vector<AgentUsageWidgetAccount*> shown = widget->accounts();
            shown.push_back(account);
            widget->setAccounts(shown);
        }
        return added;
    };
    Added added = co_await perform(std::move(work));
    if (added.existed) {
        Z_LOG_NOTICE_CAT(persistenceCategory,
                         QStringLiteral("usage account ") + identifier + QStringLiteral(" now reads its ") +
                             AgentUsageSources::rawValue(source) + QStringLiteral(" sign-in"));
        // By now the store names the new session, so a failed deletion leaves only an unused
        // keychain item. Had perform thrown, this would not be reached and the old session would
        // be kept.
        if (added.replacedSession) {
            auto clearing = clearSession(identifier, *added.replacedSession);
            co_await std::move(clearing);
        }
        co_return added.reference;
    }
    Z_LOG_NOTICE_CAT(persistenceCategory, QStringLiteral("tracking usage account ") + identifier);
    // The reference to a new account is built in a second, read-only pass once the insert has been
    // performed. It is none if the account has gone by then or cannot be served.
    auto find = [=](ModelContext& context) -> std::optional<AgentUsageAccountRef> {
        for (const AgentUsageWidgetAccount* account : accounts(context))
            if (account->identifier() == identifier)
                return ref(*account);
        return std::nullopt;
    };
    co_return co_await perform(std::move(find), Access::read);
}

QCoro::Task<> AgentUsageAccountModelActor::remove(PersistentIdentifier id) {
    Z_TRACE();
    struct Removed {
        QString identifier;
        std::optional<QString> keychainAccount;
    };
    auto work = [=](ModelContext& context) -> std::optional<Removed> {
        AgentUsageWidgetAccount* account = context.object<AgentUsageWidgetAccount>(id);
        if (!account) {
            Z_LOG_ERROR_CAT(persistenceCategory,
                            QStringLiteral("removeUsageAccount called with unknown id ") + id.toText());
            return std::nullopt;
        }
        // Copied before the removal, because the account pointer must not be used afterwards and
        // both values are needed outside the lambda.
        Removed removed{account->identifier(), account->keychainAccount()};
        context.remove(account);
        // Closes the gap the removal leaves: with orders 0, 1 and 2, removing the middle account
        // turns 0 and 2 into 0 and 1.
        qint64 position = 0;
        for (AgentUsageWidgetAccount* other : accounts(context))
            other->setOrder(position++);
        return removed;
    };
    const std::optional<Removed> removed = co_await perform(std::move(work));
    if (!removed)
        co_return;
    if (removed->keychainAccount) {
        auto clearing = clearSession(removed->identifier, *removed->keychainAccount);
        co_await std::move(clearing);
    }
    Z_LOG_NOTICE_CAT(persistenceCategory,
                     QStringLiteral("stopped tracking usage account ") + removed->identifier);
}

QCoro::Task<> AgentUsageAccountModelActor::reorder(QStringList orderedIdentifiers) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        // If two accounts share an identifier, the first in list order is the one moved.
        QHash<QString, AgentUsageWidgetAccount*> byIdentifier;
        for (AgentUsageWidgetAccount* account : accounts(context))
            if (!byIdentifier.contains(account->identifier()))
                byIdentifier.insert(account->identifier(), account);
        // An unknown identifier is skipped but still uses up its position: for "x", "a" with "x"
        // unknown, "a" gets 1. An account not named keeps its order, which may then equal that of
        // a named one.
        for (qsizetype position = 0; position < orderedIdentifiers.size(); ++position)
            if (AgentUsageWidgetAccount* account = byIdentifier.value(orderedIdentifiers[position]))
                account->setOrder(position);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> AgentUsageAccountModelActor::applyFetched(PersistentIdentifier id, AgentUsageSnapshot snapshot,
                                                        QDateTime nextAttemptAt) {
    Z_TRACE();
    auto work = [=](ModelContext& context) {
        AgentUsageWidgetAccount* account = context.object<AgentUsageWidgetAccount>(id);
        // The account may have been removed while the fetch was running; its result is then
        // dropped.
        if (!account)
            return;
        // Taken before apply replaces the account's lanes, since the clean-up at the end needs the
        // old list.
        const std::vector<AgentUsageAccountLane*> stored = account->lanes();
        QHash<QString, AgentUsageAccountLane*> byKey; // the later of two lanes with one key wins
        for (AgentUsageAccountLane* lane : stored)
            byKey.insert(lane->laneID(), lane);
        std::vector<AgentUsageAccountLane*> lanes;
        for (qsizetype position = 0; position < snapshot.lanes.size(); ++position) {
            const AgentUsageLane& value = snapshot.lanes[position];
            // take also removes the key, so a second reported lane with the same id gets its own
            // row instead of overwriting the first. With "a" and "b" stored and "b", "c" reported,
            // "b" is updated to position 0, "c" is inserted at 1 and "a" is deleted below.
            if (AgentUsageAccountLane* lane = byKey.take(value.id)) {
                lane->update(value, position);
                lanes.push_back(lane);
            } else {
                lanes.push_back(context.insert(std::make_unique<AgentUsageAccountLane>(value, position)));
            }
        }
        // Hands over the new lanes before the dropped ones are deleted, so the account is given
        // its final list first.
        account->apply(snapshot, lanes);
        account->setNextAttemptAt(nextAttemptAt);
        // Lanes whose key the snapshot no longer reports, and the earlier of
        // two stored lanes with one key, which no account would hold any more.
        for (AgentUsageAccountLane* lane : stored)
            if (std::find(lanes.begin(), lanes.end(), lane) == lanes.end())
                context.remove(lane);
    };
    co_await perform(std::move(work));
}

QCoro::Task<> AgentUsageAccountModelActor::applyFailure(PersistentIdentifier id, AgentUsageError error,
                                                        QDateTime nextAttemptAt) {
    Z_TRACE();
    // The error and the next attempt time go into one store operation, so a failure is not stored
    // with the old wait. An account removed in the meantime is ignored.
    auto work = [=](ModelContext& context) {
        AgentUsageWidgetAccount* account = context.object<AgentUsageWidgetAccount>(id);
        if (!account)
            return;
        account->applyFailure(error);
        account->setNextAttemptAt(nextAttemptAt);
    };
    co_await perform(std::move(work));
}
