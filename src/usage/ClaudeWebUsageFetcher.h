#pragma once

// Plan usage of a Claude account added through the web sign-in: the usage
// windows of one organization, the plan tier of the account's membership
// there and the extra-usage spend. Requests go strictly one after another
// (usage, account, then the overage limit when needed); only the usage
// request can fail the fetch.

#include "model/AgentUsageLane.h"
#include "model/AgentUsageSpend.h"
#include "usage/AgentUsageFetcher.h"
#include "usage/ClaudeWebAccountPayload.h"
#include "usage/ClaudeWebSession.h"
#include "usage/ClaudeWebUsagePayload.h"

#include <QList>
#include <QString>

#include <optional>

class ClaudeWebUsageFetcher : public AgentUsageFetcher {
public:
    // No organization: the session picks one, and its name becomes the
    // snapshot's workspace label.
    ClaudeWebUsageFetcher(QString keychainAccount, std::optional<QString> organizationID);

    const QString& keychainAccount() const { return m_keychainAccount; }
    const std::optional<QString>& organizationID() const { return m_organizationID; }

    QCoro::Task<AgentUsageSnapshot> fetchUsage() override;

    // Session, weekly and model-weekly lanes, each only from a window with a
    // utilization (taken unchanged).
    static QList<AgentUsageLane> lanes(const ClaudeWebUsagePayload& usage);
    static std::optional<QString> planLabel(const QString& organizationID,
                                            const std::optional<ClaudeWebAccountPayload>& account);
    static std::optional<QString> planLabel(const std::optional<QString>& rateLimitTier);
    // The extra usage's spend, else the overage limit's; never throws.
    static QCoro::Task<std::optional<AgentUsageSpend>>
    spend(QString organizationID, ClaudeWebUsagePayload usage, ClaudeWebSession session);

private:
    static QCoro::Task<AgentUsageSnapshot> fetching(QString keychainAccount,
                                                    std::optional<QString> organizationID);

    QString m_keychainAccount;
    std::optional<QString> m_organizationID;
};
