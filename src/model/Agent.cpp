/*
 * Maps an agent to its row in the agents table and looks up its models. read and write are two
 * halves of one mapping, so a column added to one belongs in the other too. Each setter calls
 * willChange before it assigns, even when the value is the same, and the model lists come through
 * the context, so an agent without one has no models.
 */
#include "model/Agent.h"

#include "model/AgentModel.h"
#include "model/ModelContext.h"
#include "support/Log.h"

#include <algorithm>

const EntityInfo& Agent::entityInfo() {
    static const EntityInfo info{QStringLiteral("Agent"), "agents", nullptr, &Agent::makeEmpty};
    return info;
}

Agent::Agent(AgentType type, const QString& path, bool enabled, qint64 order, const QDateTime& createdAt) {
    Z_TRACE();
    m_typeRaw = AgentTypes::rawValue(type);
    m_path = path;
    m_enabled = enabled;
    m_order = order;
    m_createdAt = createdAt;
}

QString Agent::displayName() const {
    if (auto kind = type())
        return AgentTypes::displayName(*kind);
    return m_typeRaw;
}

QString Agent::iconName() const {
    if (auto kind = type())
        return AgentTypes::iconName(*kind);
    return QStringLiteral("terminal");
}

std::vector<AgentModel*> Agent::models() const {
    if (!context())
        return {};
    return context()->related<AgentModel>(this, "agent_id", &AgentModel::agentRef, QStringLiteral("id"));
}

std::vector<AgentModel*> Agent::sortedModels() const {
    auto list = models();
    // Models with equal order keep the sequence models() gave them: orders 2, 1, 2 for A, B, C
    // become B, A, C.
    std::stable_sort(list.begin(), list.end(),
                     [](AgentModel* a, AgentModel* b) { return a->order() < b->order(); });
    return list;
}

std::vector<AgentModel*> Agent::enabledModels() const {
    auto list = sortedModels();
    // Erasing from the sorted list keeps its order, so no second sort is needed.
    std::erase_if(list, [](AgentModel* model) { return !model->enabled(); });
    return list;
}

void Agent::setPath(const QString& path) {
    Z_TRACE();
    willChange();
    m_path = path;
}

void Agent::setEnabled(bool enabled) {
    Z_TRACE();
    willChange();
    m_enabled = enabled;
}

void Agent::setOrder(qint64 order) {
    Z_TRACE();
    willChange();
    m_order = order;
}

void Agent::read(const Row& row) {
    // The store keeps an empty path as NULL, so pathless agents do not clash.
    m_path = row.optionalText("path").value_or(QString());
    m_typeRaw = row.text("type_raw");
    m_enabled = row.boolean("enabled");
    m_createdAt = row.date("created_at");
    m_order = row.integer("order");
}

void Agent::write(RowWriter& w) const {
    w.set("path", m_path.isEmpty() ? SqlValue() : SqlValue(m_path));
    w.set("type_raw", m_typeRaw);
    w.set("enabled", m_enabled);
    w.set("created_at", m_createdAt);
    w.set("order", m_order);
}

std::vector<Agent*> Agent::enabledInOrder(ModelContext& context) {
    // Equal orders fall back to created_at and then id, which makes the result repeatable; order
    // is quoted because it is an SQL keyword.
    return context.fetch<Agent>(
        {QStringLiteral("enabled = ?"), {true}, QStringLiteral("\"order\", created_at, id")});
}
