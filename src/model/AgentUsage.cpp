/*
 * Ties the plan-usage widget, its accounts and their lanes to database tables and to one another.
 * Links are stored on the many side: an account row holds widget_id and a lane row holds
 * account_id, and the widget finds its accounts by querying that column. A link's read and write
 * must name the same column, or it would not survive a reload.
 */
#include "model/AgentUsage.h"

#include "model/ModelContext.h"
#include "support/Log.h"

const EntityInfo& AgentUsageWidget::entityInfo() {
    // Built on the first call, and the parent's info is fetched through its own function, so
    // nothing depends on the order in which static objects are initialised.
    static const EntityInfo info{QStringLiteral("AgentUsageWidget"), "sidebar_widgets",
                                 &SidebarWidget::entityInfo(), &AgentUsageWidget::makeEmpty};
    return info;
}

AgentUsageWidget::AgentUsageWidget(qint64 sidebarOrder, bool enabled, const QDateTime& createdAt)
    : SidebarWidget(SidebarWidgetKind::agentUsage, sidebarOrder, enabled, createdAt) {}

std::vector<AgentUsageWidgetAccount*> AgentUsageWidget::accounts() const {
    // The accounts come from a query, so a widget outside a context yields an empty list.
    if (!context())
        return {};
    return context()->related<AgentUsageWidgetAccount>(this, "widget_id", &AgentUsageWidgetAccount::widgetRef,
                                                       QStringLiteral("id"));
}

const EntityInfo& AgentUsageWidgetAccount::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageWidgetAccount"), "agent_usage_widget_accounts",
                                 nullptr, &AgentUsageWidgetAccount::makeEmpty};
    return info;
}

AgentUsageWidgetAccount::AgentUsageWidgetAccount(const QString& identifier) : m_identifier(identifier) {
    Z_TRACE();
}

AgentUsageWidget* AgentUsageWidgetAccount::widget() const {
    return m_widget.get(this);
}

void AgentUsageWidgetAccount::setWidget(AgentUsageWidget* widget) {
    Z_TRACE();
    // Called before the link is altered, and also when the same widget is set again.
    willChange();
    m_widget.set(widget);
}

void AgentUsageWidgetAccount::read(const Row& row) {
    m_identifier = row.text("identifier");
    m_widget.load(row.reference("widget_id"));
}

void AgentUsageWidgetAccount::write(RowWriter& w) const {
    w.set("identifier", m_identifier);
    w.set("widget_id", m_widget);
}

const EntityInfo& AgentUsageAccountLane::entityInfo() {
    static const EntityInfo info{QStringLiteral("AgentUsageAccountLane"), "agent_usage_account_lanes",
                                 nullptr, &AgentUsageAccountLane::makeEmpty};
    return info;
}

AgentUsageAccountLane::AgentUsageAccountLane(AgentUsageWidgetAccount* account) {
    Z_TRACE();
    // Sets the link without willChange, as the object is still being built.
    m_account.set(account);
}

AgentUsageWidgetAccount* AgentUsageAccountLane::account() const {
    return m_account.get(this);
}

void AgentUsageAccountLane::read(const Row& row) {
    m_account.load(row.reference("account_id"));
}

void AgentUsageAccountLane::write(RowWriter& w) const {
    w.set("account_id", m_account);
}
