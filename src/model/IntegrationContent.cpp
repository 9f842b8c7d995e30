/*
 * Keeps the link to the owning account in the `integration_id` column; derived rows call this
 * `read` and `write` from their own overrides.
 */
#include "model/IntegrationContent.h"

#include "model/Integration.h"

Integration* IntegrationContent::integration() const {
    return m_integration.get(this);
}

void IntegrationContent::setIntegrationBase(Integration* integration) {
    willChange();
    m_integration.set(integration);
}

void IntegrationContent::read(const Row& row) {
    m_integration.load(row.reference("integration_id"));
}

void IntegrationContent::write(RowWriter& w) const {
    w.set("integration_id", m_integration);
}
