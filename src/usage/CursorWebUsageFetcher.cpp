/*
 * Turns a stored Cursor session into a usage snapshot with two requests, one after the other.
 * Without a stored session it throws notSignedIn before either is made.
 */
#include "usage/CursorWebUsageFetcher.h"

#include "support/Log.h"
#include "usage/CursorUsagePayload.h"
#include "usage/CursorWebSession.h"

CursorWebUsageFetcher::CursorWebUsageFetcher(QString keychainAccount)
    : m_keychainAccount(std::move(keychainAccount)) {}

QCoro::Task<AgentUsageSnapshot> CursorWebUsageFetcher::fetchUsage() {
    Z_TRACE();
    // The account is copied into the coroutine's frame, so the running fetch does not reach back
    // into this fetcher.
    return fetching(m_keychainAccount);
}

QCoro::Task<AgentUsageSnapshot> CursorWebUsageFetcher::fetching(QString keychainAccount) {
    auto reading = CursorWebSession::stored(keychainAccount);
    const std::optional<CursorWebSession> session = co_await std::move(reading);
    if (!session)
        throw AgentUsageError::notSignedIn(QLatin1String(CursorWebSession::agent));

    auto usageRequest =
        session->get<CursorUsagePayload>({QStringLiteral("usage-summary")}, &CursorUsagePayload::read);
    const CursorUsagePayload usage = co_await std::move(usageRequest);

    // Stays empty when the account request throws in the block below; the usage already read still
    // makes a snapshot, just without an e-mail.
    std::optional<QString> email;
    try {
        auto accountRequest = session->get<CursorAccountPayload>(
            {QStringLiteral("auth"), QStringLiteral("me")}, &CursorAccountPayload::read);
        email = (co_await std::move(accountRequest)).email;
    } catch (const std::exception&) {
        // The account only labels the snapshot.
    }
    co_return usage.snapshot(email);
}
