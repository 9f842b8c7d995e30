#pragma once

// Plan usage of a Cursor account added through the web sign-in: the usage
// summary, then who is signed in for the account label. Only the summary
// can fail the fetch.

#include "usage/AgentUsageFetcher.h"

#include <QString>

class CursorWebUsageFetcher : public AgentUsageFetcher {
public:
    explicit CursorWebUsageFetcher(QString keychainAccount);

    const QString& keychainAccount() const { return m_keychainAccount; }

    QCoro::Task<AgentUsageSnapshot> fetchUsage() override;

private:
    static QCoro::Task<AgentUsageSnapshot> fetching(QString keychainAccount);

    QString m_keychainAccount;
};
