/*
 * Declares the stored form of an agent's tool call: a Model that goes to and from database rows
 * through read and write. Its status is kept as raw text and turned into the enum on request, so
 * the text and the enum are two views of one field.
 */
#pragma once

// One tool call of an agent, held by a ToolInvocationGroup.

#include "model/Model.h"

#include <QByteArray>
#include <QDateTime>

class ToolInvocationGroup;

enum class ToolInvocationStatus { running, completed, failed };

namespace ToolInvocationStatuses {
QString rawValue(ToolInvocationStatus status);
// Exactly one of the three raw values; anything else is no status.
std::optional<ToolInvocationStatus> fromRaw(const QString& raw);
} // namespace ToolInvocationStatuses

class ToolInvocation final : public Model {
    ZORVAN_ENTITY(ToolInvocation)
public:
    ToolInvocation(const QByteArray& rawJSON, const QString& text, const QString& toolName,
                   const QString& toolCallId, const std::optional<QByteArray>& input,
                   const std::optional<QString>& output, ToolInvocationStatus status,
                   const QDateTime& createdAt, const std::optional<QDateTime>& completedAt);

    QByteArray rawJSON() const { return m_rawJSON; }
    QString text() const { return m_text; }
    QDateTime createdAt() const { return m_createdAt; }
    QString toolName() const { return m_toolName; }
    QString toolCallId() const { return m_toolCallId; }
    std::optional<QByteArray> input() const { return m_input; }
    std::optional<QString> output() const { return m_output; }
    // The stored text as it is, even where status() can't match it and answers running; compare
    // the two to tell a real running from an unknown value.
    QString statusRawValue() const { return m_statusRawValue; }
    std::optional<QDateTime> completedAt() const { return m_completedAt; }
    // Unknown stored text reads as running.
    ToolInvocationStatus status() const;

    ToolInvocationGroup* parentGroup() const;
    void setParentGroup(ToolInvocationGroup* group);
    // A reference into this object, so it must not be kept longer than the invocation itself.
    const ToOneBase& parentGroupRef() const { return m_parentGroup; }

    void complete(const std::optional<QString>& output, const QDateTime& at);
    void fail(const std::optional<QString>& output, const QDateTime& at);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    // Leaves the texts empty and the optionals unset, the status text included, so the fields mean
    // nothing until they are filled.
    ToolInvocation() = default;
    void finish(const std::optional<QString>& output, ToolInvocationStatus status, const QDateTime& at);
    QByteArray m_rawJSON;
    QString m_text;
    QDateTime m_createdAt;
    QString m_toolName;
    QString m_toolCallId;
    std::optional<QByteArray> m_input;
    std::optional<QString> m_output;
    // Text rather than the enum, so a value outside the three known ones can be held without being
    // lost.
    QString m_statusRawValue;
    std::optional<QDateTime> m_completedAt;
    ToOne<ToolInvocationGroup> m_parentGroup;
};
