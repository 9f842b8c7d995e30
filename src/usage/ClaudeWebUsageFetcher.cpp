/*
 * Builds a usage snapshot from the cookies kept under a keychain account. It loads the session,
 * settles on an organization, reads that organization's usage, and then adds the account labels,
 * the lanes and the spend. Failures up to and including the usage request leave the fetch as
 * exceptions, while the account and overage requests swallow theirs and leave their part of the
 * snapshot unset. The lane and plan label helpers are static and work only on their arguments.
 */
#include "usage/ClaudeWebUsageFetcher.h"

#include "support/Log.h"
#include "usage/AgentUsageWeb.h"
#include "usage/ClaudeWebOveragePayload.h"

ClaudeWebUsageFetcher::ClaudeWebUsageFetcher(QString keychainAccount, std::optional<QString> organizationID)
    : m_keychainAccount(std::move(keychainAccount)), m_organizationID(std::move(organizationID)) {}

// The static coroutine gets its own copies of both fields, so a running fetch does not read the
// fetcher again.
QCoro::Task<AgentUsageSnapshot> ClaudeWebUsageFetcher::fetchUsage() {
    Z_TRACE();
    return fetching(m_keychainAccount, m_organizationID);
}

QCoro::Task<AgentUsageSnapshot> ClaudeWebUsageFetcher::fetching(QString keychainAccount,
                                                                std::optional<QString> organizationID) {
    auto reading = ClaudeWebSession::stored(keychainAccount);
    const std::optional<ClaudeWebSession> session = co_await std::move(reading);
    // Without stored cookies the fetch ends here, before any request is made.
    if (!session)
        throw AgentUsageError::notSignedIn(QLatin1String(ClaudeWebSession::agent));

    std::optional<QString> workspaceLabel;
    QString organization;
    // A given id is used as it stands: it saves the organizations request and leaves the workspace
    // label unset, since no name has been read.
    if (organizationID) {
        organization = *organizationID;
    } else {
        auto choice = session->organization();
        const ClaudeWebOrganizationPayload chosen = co_await std::move(choice);
        organization = chosen.uuid;
        workspaceLabel = chosen.name;
    }

    const QStringList usagePath{QStringLiteral("organizations"), organization, QStringLiteral("usage")};
    auto usageRequest = session->get<ClaudeWebUsagePayload>(usagePath, &ClaudeWebUsagePayload::read);
    const ClaudeWebUsagePayload usage = co_await std::move(usageRequest);

    // Stays unset when the request below fails, which in turn leaves both the account label and
    // the plan label unset.
    std::optional<ClaudeWebAccountPayload> account;
    try {
        auto accountRequest = session->get<ClaudeWebAccountPayload>({QStringLiteral("account")},
                                                                    &ClaudeWebAccountPayload::read);
        account = co_await std::move(accountRequest);
    } catch (const std::exception&) {
        // The account only adds labels; the usage stands without them.
    }

    AgentUsageSnapshot snapshot;
    snapshot.accountLabel = account ? account->emailAddress : std::nullopt;
    snapshot.planLabel = planLabel(organization, account);
    snapshot.workspaceLabel = workspaceLabel;
    snapshot.lanes = lanes(usage);
    // The coroutine takes its arguments by value, so it holds its own copies of the organization,
    // the usage and the session.
    auto spendRequest = spend(organization, usage, *session);
    snapshot.spend = co_await std::move(spendRequest);
    // Taken after the last answer is in, so it marks the end of the fetch and not its start.
    snapshot.fetchedAt = QDateTime::currentDateTimeUtc();
    co_return snapshot;
}

QList<AgentUsageLane> ClaudeWebUsageFetcher::lanes(const ClaudeWebUsagePayload& usage) {
    Z_TRACE();
    QList<AgentUsageLane> result;
    const auto add = [&result](const std::optional<ClaudeWebUsagePayload::Window>& window, const char* id,
                               const char* title, bool isSession) {
        // This tests for presence, not for the number: a utilization of 0 still makes a lane.
        if (!window || !window->utilization)
            return;
        result.append({QLatin1String(id), QLatin1String(title), *window->utilization,
                       AgentUsageHTTP::date(window->resetsAt), AgentUsageLane::Kind::quota, isSession});
    };
    add(usage.fiveHour, "session", "Session", true);
    add(usage.sevenDay, "weekly", "Weekly", false);
    // One lane serves both model windows. The choice goes by whether the Sonnet window is present,
    // before add looks at its utilization.
    add(usage.sevenDaySonnet ? usage.sevenDaySonnet : usage.sevenDayOpus, "weekly-scoped", "Model weekly",
        false);
    return result;
}

std::optional<QString>
ClaudeWebUsageFetcher::planLabel(const QString& organizationID,
                                 const std::optional<ClaudeWebAccountPayload>& account) {
    Z_TRACE();
    if (!account)
        return std::nullopt;
    // This can be the first membership's tier when none matches the organization.
    const auto membership = account->membership(organizationID);
    if (!membership)
        return std::nullopt;
    return planLabel(membership->rateLimitTier);
}

// Known tiers match exactly and get their fixed label. Another tier loses the prefix and its
// underscores: "default_claude_some_tier" becomes "some tier" before it is capitalized.
std::optional<QString> ClaudeWebUsageFetcher::planLabel(const std::optional<QString>& rateLimitTier) {
    Z_TRACE();
    if (!rateLimitTier)
        return std::nullopt;
    static const QList<QPair<QString, QString>> fixed = {
        {QStringLiteral("default_claude_max_5x"), QStringLiteral("Max 5x")},
        {QStringLiteral("default_claude_max_20x"), QStringLiteral("Max 20x")},
        {QStringLiteral("default_claude_pro"), QStringLiteral("Pro")},
        {QStringLiteral("default_claude_team"), QStringLiteral("Team")},
    };
    for (const auto& [tier, label] : fixed) {
        if (*rateLimitTier == tier)
            return label;
    }
    QString text = *rateLimitTier;
    text.remove(QStringLiteral("default_claude_"));
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    // An empty tier, or one that is nothing but the prefix, gives no label instead of a blank one.
    if (text.isEmpty())
        return std::nullopt;
    return AgentUsageWeb::capitalized(text);
}

QCoro::Task<std::optional<AgentUsageSpend>>
ClaudeWebUsageFetcher::spend(QString organizationID, ClaudeWebUsagePayload usage, ClaudeWebSession session) {
    Z_TRACE();
    // A spend in the usage answer saves the overage request, which is made only when extra usage
    // is missing or yields none.
    if (usage.extraUsage) {
        if (auto extra = usage.extraUsage->spend())
            co_return extra;
    }
    // The try must cover the await as well as the call, because a task's failure surfaces where it
    // is awaited.
    try {
        auto request = session.get<ClaudeWebOveragePayload>(
            {QStringLiteral("organizations"), organizationID, QStringLiteral("overage_spend_limit")},
            &ClaudeWebOveragePayload::read);
        const ClaudeWebOveragePayload overage = co_await std::move(request);
        co_return overage.spend();
    } catch (const std::exception&) {
        // Spend is an extra; without it the snapshot simply shows none.
        co_return std::nullopt;
    }
}
