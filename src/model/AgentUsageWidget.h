#pragma once

// The plan-usage widget: a sidebar widget of kind "agentUsage" with the usage
// accounts it shows. An account may belong to any number of widgets; deleting
// either end only takes the account out of the widget's list.

#include "model/SidebarWidget.h"

#include <QStringList>

#include <vector>

class AgentUsageWidgetAccount;

class AgentUsageWidget final : public SidebarWidget {
    ZORVAN_ENTITY(AgentUsageWidget)
public:
    // Enabled, made now, with no accounts.
    explicit AgentUsageWidget(qint64 sidebarOrder);
    AgentUsageWidget(qint64 sidebarOrder, bool enabled, const QDateTime& createdAt);

    // In the order they were added.
    std::vector<AgentUsageWidgetAccount*> accounts() const;
    // The widget must be in a context (the links are stored with it).
    void setAccounts(const std::vector<AgentUsageWidgetAccount*>& accounts);

    // The enabled accounts by their order.
    std::vector<AgentUsageWidgetAccount*> enabledAccounts() const;
    QStringList enabledAccountIdentifiers() const;

private:
    AgentUsageWidget() = default;
};
