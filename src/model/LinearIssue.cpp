/*
 * Moves a Linear issue between its payload, its fields and a row of `linear_issues`. A payload
 * fills a new row or rewrites a known one through the same assignment, while `read` and `write`
 * handle the columns and then hand over to the base class for the account link. The list query is
 * built in one place, which `listed` uses once it has resolved the account.
 */
#include "model/LinearIssue.h"

#include "model/Conversation.h"
#include "model/Integration.h"
#include "support/Log.h"
#include "support/TextTrim.h"

const EntityInfo& LinearIssue::entityInfo() {
    static const EntityInfo info{QStringLiteral("LinearIssue"), "linear_issues", nullptr,
                                 &LinearIssue::makeEmpty};
    return info;
}

LinearIssue::LinearIssue(const LinearIssuePayload& payload) {
    Z_TRACE();
    m_issueID = payload.id;
    assignFrom(payload);
}

void LinearIssue::update(const LinearIssuePayload& payload) {
    Z_TRACE();
    // Must come before the first field changes. It runs on each call, as nothing here compares the
    // payload with the row first.
    willChange();
    assignFrom(payload);
}

// Leaves out `m_issueID`, which the payload constructor sets itself, so an update cannot turn a
// row into another issue.
void LinearIssue::assignFrom(const LinearIssuePayload& payload) {
    m_identifier = payload.identifier;
    m_title = payload.title;
    m_descriptionText = payload.description;
    m_stateName = payload.stateName;
    m_stateColorHex = payload.stateColor;
    m_stateTypeRaw = payload.stateTypeRaw;
    m_priority = payload.priority;
    m_priorityLabel = payload.priorityLabel;
    m_teamKey = payload.teamKey;
    m_teamName = payload.teamName;
    m_projectName = payload.projectName;
    m_url = payload.url;
    m_createdAt = payload.createdAt;
    m_updatedAt = payload.updatedAt;
}

// With no payload to take dates from, both start at the distant past instead of as null
// `QDateTime` values.
LinearIssue::LinearIssue(LinearIntegration* integration)
    : m_createdAt(Conversation::distantPast()), m_updatedAt(Conversation::distantPast()) {
    Z_TRACE();
    setIntegrationBase(integration);
}

FetchDescriptor LinearIssue::listDescriptor(qint64 integrationRowId, const std::optional<QString>& teamKey) {
    FetchDescriptor descriptor{
        QStringLiteral("integration_id = ?"), {integrationRowId}, QStringLiteral("updated_at DESC, id")};
    if (teamKey) {
        // The argument must be appended in step with its placeholder: row id 7 and team "ENG" give
        // `integration_id = ? AND team_key = ?` with the arguments 7, "ENG".
        descriptor.predicate += QStringLiteral(" AND team_key = ?");
        descriptor.arguments.push_back(*teamKey);
    }
    return descriptor;
}

std::vector<LinearIssue*> LinearIssue::listed(ModelContext& context, const PersistentIdentifier& integration,
                                              const std::optional<QString>& teamKey) {
    Z_TRACE_FREE();
    const auto* account = context.object<LinearIntegration>(integration);
    // A row id of 0 or below ends with an empty list before a query is made.
    if (!account || account->rowId() <= 0)
        return {};
    return context.fetch<LinearIssue>(listDescriptor(account->rowId(), teamKey));
}

LinearIntegration* LinearIssue::integration() const {
    // The base holds the account as a plain `Integration`; the cast gives null both when none is
    // set and when it is of another kind.
    return dynamic_cast<LinearIntegration*>(IntegrationContent::integration());
}

void LinearIssue::setIntegration(LinearIntegration* integration) {
    Z_TRACE();
    setIntegrationBase(integration);
}

void LinearIssue::read(const Row& row) {
    m_issueID = row.text("issue_id");
    // A missing value falls back to an empty view, so this field becomes a `QString` with no
    // separate state for null.
    m_identifier = TextTrim::clippedUtf8(row.optionalUtf8("identifier").value_or(std::string_view()));
    m_title = TextTrim::clippedUtf8(row.optionalUtf8("title").value_or(std::string_view()));
    m_descriptionText = row.optionalText("description_text");
    m_stateName = TextTrim::clippedUtf8(row.optionalUtf8("state_name").value_or(std::string_view()));
    m_stateColorHex = row.text("state_color_hex");
    m_stateTypeRaw = row.text("state_type_raw");
    m_priority = row.real("priority");
    m_priorityLabel = TextTrim::clippedUtf8(row.optionalUtf8("priority_label").value_or(std::string_view()));
    m_teamKey = TextTrim::clippedUtf8(row.optionalUtf8("team_key").value_or(std::string_view()));
    m_teamName = TextTrim::clippedUtf8(row.optionalUtf8("team_name").value_or(std::string_view()));
    // Passed on as an optional, without the empty fallback, because the field itself tells no
    // project from a project name.
    m_projectName = TextTrim::clippedUtf8(row.optionalUtf8("project_name"));
    m_url = row.text("url");
    m_createdAt = row.date("created_at");
    m_updatedAt = row.date("updated_at");
    IntegrationContent::read(row);
}

void LinearIssue::write(RowWriter& w) const {
    w.set("issue_id", m_issueID);
    w.set("identifier", m_identifier);
    w.set("title", m_title);
    w.set("description_text", m_descriptionText);
    w.set("state_name", m_stateName);
    w.set("state_color_hex", m_stateColorHex);
    w.set("state_type_raw", m_stateTypeRaw);
    w.set("priority", m_priority);
    w.set("priority_label", m_priorityLabel);
    w.set("team_key", m_teamKey);
    w.set("team_name", m_teamName);
    w.set("project_name", m_projectName);
    w.set("url", m_url);
    w.set("created_at", m_createdAt);
    w.set("updated_at", m_updatedAt);
    IntegrationContent::write(w);
}
