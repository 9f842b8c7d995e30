#pragma once

// One team of a Linear workspace, as Linear wrote it. Matched by `teamID`;
// goes with its account.

#include "model/IntegrationContent.h"
#include "model/LinearTeamPayload.h"
#include "model/ModelContext.h"

class LinearIntegration;

class LinearTeam final : public IntegrationContent {
    ZORVAN_ENTITY(LinearTeam)
public:
    // A row without integration; the caller sets one and inserts it.
    explicit LinearTeam(const LinearTeamPayload& payload);
    // An empty row of an account.
    explicit LinearTeam(LinearIntegration* integration);

    // The teams of the account `integration` names, by name (letter case
    // aside); none for an identifier that names no Linear account.
    static std::vector<LinearTeam*> listed(ModelContext& context, const PersistentIdentifier& integration);

    QString teamID() const { return m_teamID; }
    QString key() const { return m_key; }
    QString name() const { return m_name; }
    std::optional<QString> colorHex() const { return m_colorHex; }
    LinearIntegration* integration() const;

    void setIntegration(LinearIntegration* integration);
    // Writes key, name and colour where they differ (never `teamID`); true
    // when any did.
    bool update(const LinearTeamPayload& payload);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    LinearTeam() = default;
    QString m_teamID;
    QString m_key;
    QString m_name;
    std::optional<QString> m_colorHex;
};
