#pragma once

// One Linear issue assigned to the user, every value as Linear wrote it.
// Goes with its account.

#include "model/IntegrationContent.h"
#include "model/LinearIssuePayload.h"
#include "model/ModelContext.h"

#include <QDateTime>

class LinearIntegration;

class LinearIssue final : public IntegrationContent {
    ZORVAN_ENTITY(LinearIssue)
public:
    // A row without integration; the caller sets one and inserts it.
    explicit LinearIssue(const LinearIssuePayload& payload);
    // An empty row of an account.
    explicit LinearIssue(LinearIntegration* integration);

    // The issues of the account with row `integrationRowId` (of `teamKey`
    // only, compared exactly, when one is given), last updated first.
    static FetchDescriptor listDescriptor(qint64 integrationRowId, const std::optional<QString>& teamKey);
    // The same list for the account `integration` names; none for an
    // identifier that names no Linear account.
    static std::vector<LinearIssue*> listed(ModelContext& context, const PersistentIdentifier& integration,
                                            const std::optional<QString>& teamKey);

    QString issueID() const { return m_issueID; }
    QString identifier() const { return m_identifier; }
    QString title() const { return m_title; }
    std::optional<QString> descriptionText() const { return m_descriptionText; }
    QString stateName() const { return m_stateName; }
    QString stateColorHex() const { return m_stateColorHex; }
    QString stateTypeRaw() const { return m_stateTypeRaw; }
    double priority() const { return m_priority; }
    QString priorityLabel() const { return m_priorityLabel; }
    QString teamKey() const { return m_teamKey; }
    QString teamName() const { return m_teamName; }
    std::optional<QString> projectName() const { return m_projectName; }
    QString url() const { return m_url; }
    QDateTime createdAt() const { return m_createdAt; }
    QDateTime updatedAt() const { return m_updatedAt; }
    LinearIntegration* integration() const;

    void setIntegration(LinearIntegration* integration);
    // Rewrites every attribute but `issueID` from a later state of the issue.
    void update(const LinearIssuePayload& payload);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    LinearIssue() = default;
    void assignFrom(const LinearIssuePayload& payload);
    QString m_issueID;
    QString m_identifier;
    QString m_title;
    std::optional<QString> m_descriptionText;
    QString m_stateName;
    QString m_stateColorHex;
    QString m_stateTypeRaw;
    double m_priority = 0;
    QString m_priorityLabel;
    QString m_teamKey;
    QString m_teamName;
    std::optional<QString> m_projectName;
    QString m_url;
    QDateTime m_createdAt;
    QDateTime m_updatedAt;
};
