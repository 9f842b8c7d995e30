/*
 * Stores one usage lane of an account. The constructor copies a reported lane, update later
 * refreshes it in place, and read and write carry the same columns from and to a row. The key is
 * left alone by update, which lets a later snapshot be matched to the stored lane. The link to the
 * account is set apart from these values, through setAccount or read.
 */
#include "model/AgentUsageAccountLane.h"

#include "model/AgentUsageWidgetAccount.h"
#include "support/Log.h"

const EntityInfo& AgentUsageAccountLane::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageAccountLane"), "agent_usage_account_lanes",
                                 nullptr, &AgentUsageAccountLane::makeEmpty};
    return info;
}

AgentUsageAccountLane::AgentUsageAccountLane(const AgentUsageLane& lane, qint64 order) {
    Z_TRACE();
    m_laneID = lane.id;
    m_title = lane.title;
    m_usedPercent = lane.usedPercent;
    m_resetsAt = lane.resetsAt;
    m_kindRaw = AgentUsageLane::rawValue(lane.kind);
    m_isSession = lane.isSession;
    m_order = order;
}

AgentUsageWidgetAccount* AgentUsageAccountLane::account() const {
    return m_account.get(this);
}

// Does not compare keys: the caller must pass the lane whose id equals this key, or one meter's
// values would land under another's.
void AgentUsageAccountLane::update(const AgentUsageLane& lane, qint64 order) {
    Z_TRACE();
    assign(m_title, lane.title);
    assign(m_usedPercent, lane.usedPercent);
    assign(m_resetsAt, lane.resetsAt);
    assign(m_kindRaw, AgentUsageLane::rawValue(lane.kind));
    assign(m_isSession, lane.isSession);
    assign(m_order, order);
}

void AgentUsageAccountLane::setAccount(AgentUsageWidgetAccount* account) {
    // Setting the link it already has returns before willChange, so nothing is marked as changed.
    // For a null account that means the link is already unset.
    if (account ? m_account.pointsTo(account) : !m_account.isSet())
        return;
    willChange();
    m_account.set(account);
}

void AgentUsageAccountLane::read(const Row& row) {
    m_laneID = row.text("lane_id");
    m_title = row.text("title");
    m_usedPercent = row.real("used_percent");
    m_resetsAt = row.optionalDate("resets_at");
    m_kindRaw = row.text("kind_raw");
    m_isSession = row.boolean("is_session");
    m_order = row.integer("order");
    m_account.load(row.reference("account_id"));
}

void AgentUsageAccountLane::write(RowWriter& w) const {
    w.set("lane_id", m_laneID);
    w.set("title", m_title);
    w.set("used_percent", m_usedPercent);
    w.set("resets_at", m_resetsAt);
    w.set("kind_raw", m_kindRaw);
    w.set("is_session", m_isSession);
    w.set("order", m_order);
    w.set("account_id", m_account);
}
