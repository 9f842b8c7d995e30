#pragma once

// One row of the many-to-many relation between plan-usage widgets and usage
// accounts. Both references cascade, so deleting either end removes only the
// link. Reached through AgentUsageWidget::accounts() and
// AgentUsageWidgetAccount::widgets(), never on its own.

#include "model/Model.h"

class AgentUsageWidget;
class AgentUsageWidgetAccount;

class AgentUsageWidgetAccountLink final : public Model {
    ZORVAN_ENTITY(AgentUsageWidgetAccountLink)
public:
    AgentUsageWidgetAccountLink(AgentUsageWidgetAccount* account, AgentUsageWidget* widget);

    AgentUsageWidgetAccount* account() const;
    AgentUsageWidget* widget() const;
    const ToOneBase& accountRef() const { return m_account; }
    const ToOneBase& widgetRef() const { return m_widget; }

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    AgentUsageWidgetAccountLink() = default;
    ToOne<AgentUsageWidgetAccount> m_account;
    ToOne<AgentUsageWidget> m_widget;
};
