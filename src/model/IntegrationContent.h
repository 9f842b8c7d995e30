#pragma once

// The base of an integration's cached rows (repositories, pull requests,
// teams, issues): the owning account, whose deletion takes the row with it.
// Each row's own `integration()` gives the account as its kind.

#include "model/Model.h"

class Integration;

class IntegrationContent : public Model {
public:
    Integration* integration() const;
    const ToOneBase& integrationRef() const { return m_integration; }

protected:
    IntegrationContent() = default;
    explicit IntegrationContent(Integration* integration) { m_integration.set(integration); }
    void setIntegrationBase(Integration* integration);
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    ToOne<Integration> m_integration;
};
