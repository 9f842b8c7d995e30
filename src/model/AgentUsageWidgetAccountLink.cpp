/*
 * Stores one widget-account pair as a row and hands back either end as a pointer. The constructor
 * fills the two references from live objects, read() fills them from the row, and account() and
 * widget() resolve them on behalf of this link.
 */
#include "model/AgentUsageWidgetAccountLink.h"

#include "model/AgentUsageWidget.h"
#include "model/AgentUsageWidgetAccount.h"

const EntityInfo& AgentUsageWidgetAccountLink::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageWidgetAccountLink"),
                                 "agent_usage_widget_account_links", nullptr,
                                 &AgentUsageWidgetAccountLink::makeEmpty};
    return info;
}

AgentUsageWidgetAccountLink::AgentUsageWidgetAccountLink(AgentUsageWidgetAccount* account,
                                                         AgentUsageWidget* widget) {
    m_account.set(account);
    m_widget.set(widget);
}

AgentUsageWidgetAccount* AgentUsageWidgetAccountLink::account() const {
    return m_account.get(this);
}

AgentUsageWidget* AgentUsageWidgetAccountLink::widget() const {
    return m_widget.get(this);
}

// The column names here and in write() have to match; rename them together.
void AgentUsageWidgetAccountLink::read(const Row& row) {
    m_account.load(row.reference("account_id"));
    m_widget.load(row.reference("widget_id"));
}

void AgentUsageWidgetAccountLink::write(RowWriter& w) const {
    w.set("account_id", m_account);
    w.set("widget_id", m_widget);
}
