#pragma once

// One stored usage meter of an account, kept in step with the lanes of the
// account's latest snapshot by the usage account store actor. `laneID` is a
// key only within its account.

#include "model/AgentUsageLane.h"
#include "model/Model.h"

#include <QDateTime>

#include <optional>

class AgentUsageWidgetAccount;

class AgentUsageAccountLane final : public Model {
    ZORVAN_ENTITY(AgentUsageAccountLane)
public:
    // Not yet in a context and without an account: the account takes it when
    // its lanes are replaced.
    AgentUsageAccountLane(const AgentUsageLane& lane, qint64 order);

    QString laneID() const { return m_laneID; }
    QString title() const { return m_title; }
    double usedPercent() const { return m_usedPercent; }
    std::optional<QDateTime> resetsAt() const { return m_resetsAt; }
    // "quota" or "budget"; other stored texts count as not a budget.
    QString kindRaw() const { return m_kindRaw; }
    bool isSession() const { return m_isSession; }
    qint64 order() const { return m_order; }
    AgentUsageWidgetAccount* account() const;

    // The shown values and the position; the key and the account stay.
    void update(const AgentUsageLane& lane, qint64 order);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    friend class AgentUsageWidgetAccount;
    AgentUsageAccountLane() = default;
    const ToOneBase& accountRef() const { return m_account; }
    void setAccount(AgentUsageWidgetAccount* account);

    QString m_laneID;
    QString m_title;
    double m_usedPercent = 0;
    std::optional<QDateTime> m_resetsAt;
    QString m_kindRaw;
    bool m_isSession = false;
    qint64 m_order = 0;
    ToOne<AgentUsageWidgetAccount> m_account;
};
