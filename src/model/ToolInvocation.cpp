/*
 * Holds one tool call, carries it from running to completed or failed, and maps it to and from its
 * database row. The status is stored as text and converted whenever status() is called. The parent
 * group is loaded as a row id and resolved when parentGroup() asks for it. The setters here call
 * willChange before they touch a field.
 */
#include "model/ToolInvocation.h"

#include "model/ConversationItem.h"
#include "support/Log.h"

namespace ToolInvocationStatuses {
QString rawValue(ToolInvocationStatus status) {
    switch (status) {
    case ToolInvocationStatus::running:
        return QStringLiteral("running");
    case ToolInvocationStatus::completed:
        return QStringLiteral("completed");
    case ToolInvocationStatus::failed:
        return QStringLiteral("failed");
    }
    return {};
}

// Matching goes through rawValue, so each spelling is written once, and it is exact, including
// case. A new status must be added to this list too, or status() will report it as running.
std::optional<ToolInvocationStatus> fromRaw(const QString& raw) {
    for (auto status :
         {ToolInvocationStatus::running, ToolInvocationStatus::completed, ToolInvocationStatus::failed})
        if (rawValue(status) == raw)
            return status;
    return std::nullopt;
}
} // namespace ToolInvocationStatuses

const EntityInfo& ToolInvocation::entityInfo() {
    static const EntityInfo info{QStringLiteral("ToolInvocation"), "tool_invocations", nullptr,
                                 &ToolInvocation::makeEmpty};
    return info;
}

ToolInvocation::ToolInvocation(const QByteArray& rawJSON, const QString& text, const QString& toolName,
                               const QString& toolCallId, const std::optional<QByteArray>& input,
                               const std::optional<QString>& output, ToolInvocationStatus status,
                               const QDateTime& createdAt, const std::optional<QDateTime>& completedAt) {
    // The parent group stays unset here and is given later through setParentGroup.
    Z_TRACE();
    m_rawJSON = rawJSON;
    m_text = text;
    m_toolName = toolName;
    m_toolCallId = toolCallId;
    m_input = input;
    m_output = output;
    m_statusRawValue = ToolInvocationStatuses::rawValue(status);
    m_createdAt = createdAt;
    m_completedAt = completedAt;
}

ToolInvocationStatus ToolInvocation::status() const {
    // Unknown text reads as running, but the stored text is untouched, so write puts it back
    // unchanged.
    return ToolInvocationStatuses::fromRaw(m_statusRawValue).value_or(ToolInvocationStatus::running);
}

ToolInvocationGroup* ToolInvocation::parentGroup() const {
    return m_parentGroup.get(this);
}

void ToolInvocation::setParentGroup(ToolInvocationGroup* group) {
    Z_TRACE();
    willChange();
    m_parentGroup.set(group);
}

void ToolInvocation::complete(const std::optional<QString>& output, const QDateTime& at) {
    Z_TRACE();
    finish(output, ToolInvocationStatus::completed, at);
}

void ToolInvocation::fail(const std::optional<QString>& output, const QDateTime& at) {
    Z_TRACE();
    finish(output, ToolInvocationStatus::failed, at);
}

// The current status is not checked: a second call replaces the output, status and completion time
// of the first, and an empty output clears an earlier one.
void ToolInvocation::finish(const std::optional<QString>& output, ToolInvocationStatus status,
                            const QDateTime& at) {
    willChange();
    m_output = output;
    m_statusRawValue = ToolInvocationStatuses::rawValue(status);
    m_completedAt = at;
}

void ToolInvocation::read(const Row& row) {
    m_rawJSON = row.bytes("raw_json");
    m_text = row.text("text");
    m_createdAt = row.date("created_at");
    m_toolName = row.text("tool_name");
    m_toolCallId = row.text("tool_call_id");
    m_input = row.optionalBytes("input");
    m_output = row.optionalText("output");
    m_statusRawValue = row.text("status_raw_value");
    m_completedAt = row.optionalDate("completed_at");
    // Only the row id is kept here, and any object resolved earlier is forgotten.
    m_parentGroup.load(row.reference("parent_group_id"));
}

// The column names must match those in read, or a value would not survive being saved and loaded.
void ToolInvocation::write(RowWriter& w) const {
    w.set("raw_json", m_rawJSON);
    w.set("text", m_text);
    w.set("created_at", m_createdAt);
    w.set("tool_name", m_toolName);
    w.set("tool_call_id", m_toolCallId);
    w.set("input", m_input);
    w.set("output", m_output);
    w.set("status_raw_value", m_statusRawValue);
    w.set("completed_at", m_completedAt);
    w.set("parent_group_id", m_parentGroup);
}
