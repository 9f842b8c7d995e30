/*
 * Moves a Linear team between its payload, its fields and a row of `linear_teams`. The team id is
 * set when the row is built from a payload or read from the store, and updates leave it alone
 * because syncing matches on it. The account link is handled by the base class.
 */
#include "model/LinearTeam.h"

#include "model/Integration.h"
#include "support/Log.h"
#include "support/TextTrim.h"

const EntityInfo& LinearTeam::entityInfo() {
    static const EntityInfo info{QStringLiteral("LinearTeam"), "linear_teams", nullptr,
                                 &LinearTeam::makeEmpty};
    return info;
}

LinearTeam::LinearTeam(const LinearTeamPayload& payload) {
    Z_TRACE();
    m_teamID = payload.id;
    m_key = payload.key;
    m_name = payload.name;
    m_colorHex = payload.color;
}

LinearTeam::LinearTeam(LinearIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

std::vector<LinearTeam*> LinearTeam::listed(ModelContext& context, const PersistentIdentifier& integration) {
    Z_TRACE_FREE();
    const auto* account = context.object<LinearIntegration>(integration);
    if (!account || account->rowId() <= 0)
        return {};
    // Names that differ in letter case alone, such as "Ops" and "ops", tie on the first key; plain
    // `name` then separates them, and `id` decides between identical names.
    return context.fetch<LinearTeam>({QStringLiteral("integration_id = ?"),
                                      {account->rowId()},
                                      QStringLiteral("name COLLATE NOCASE, name, id")});
}

LinearIntegration* LinearTeam::integration() const {
    return dynamic_cast<LinearIntegration*>(IntegrationContent::integration());
}

void LinearTeam::setIntegration(LinearIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

bool LinearTeam::update(const LinearTeamPayload& payload) {
    Z_TRACE();
    bool changed = false;
    // `|=` calls `assign` for each field even after an earlier one has changed; a short-circuiting
    // `||` would skip the name and colour once the key differed.
    changed |= assign(m_key, payload.key);
    changed |= assign(m_name, payload.name);
    changed |= assign(m_colorHex, payload.color);
    return changed;
}

void LinearTeam::read(const Row& row) {
    m_teamID = row.text("team_id");
    m_key = TextTrim::clippedUtf8(row.optionalUtf8("key").value_or(std::string_view()));
    m_name = TextTrim::clippedUtf8(row.optionalUtf8("name").value_or(std::string_view()));
    // Kept optional, so a team without a colour stays distinct from one with an empty text.
    m_colorHex = row.optionalText("color_hex");
    IntegrationContent::read(row);
}

void LinearTeam::write(RowWriter& w) const {
    w.set("team_id", m_teamID);
    w.set("key", m_key);
    w.set("name", m_name);
    w.set("color_hex", m_colorHex);
    IntegrationContent::write(w);
}
