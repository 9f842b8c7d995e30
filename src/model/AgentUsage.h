#pragma once

// The stored types of plan-usage tracking, as far as the store itself needs
// them: the plan-usage widget, its accounts and their lanes. Plan-usage
// tracking adds its own attributes to these through schema migrations.

#include "model/SidebarWidget.h"

class AgentUsageWidgetAccount;

// The plan-usage widget: a sidebar widget of kind "agentUsage" with the
// accounts it shows (deleting the widget leaves the accounts).
class AgentUsageWidget final : public SidebarWidget {
    ZORVAN_ENTITY(AgentUsageWidget)
public:
    AgentUsageWidget(qint64 sidebarOrder, bool enabled, const QDateTime& createdAt);
    std::vector<AgentUsageWidgetAccount*> accounts() const;

private:
    AgentUsageWidget() = default;
};

// One plan-usage account; `identifier` is unique.
class AgentUsageWidgetAccount final : public Model {
    ZORVAN_ENTITY(AgentUsageWidgetAccount)
public:
    explicit AgentUsageWidgetAccount(const QString& identifier);
    QString identifier() const { return m_identifier; }
    AgentUsageWidget* widget() const;
    void setWidget(AgentUsageWidget* widget);
    const ToOneBase& widgetRef() const { return m_widget; }

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    AgentUsageWidgetAccount() = default;
    QString m_identifier;
    ToOne<AgentUsageWidget> m_widget;
};

// One usage meter of an account.
class AgentUsageAccountLane final : public Model {
    ZORVAN_ENTITY(AgentUsageAccountLane)
public:
    explicit AgentUsageAccountLane(AgentUsageWidgetAccount* account);
    AgentUsageWidgetAccount* account() const;

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    AgentUsageAccountLane() = default;
    ToOne<AgentUsageWidgetAccount> m_account;
};
