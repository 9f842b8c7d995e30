#pragma once

// A configured agent: its kind, executable path (unique; "zorvan://builtin-agent"
// for the built-in agent), enabled flag, order and its model catalogue.

#include "model/AgentType.h"
#include "model/Model.h"

#include <QDateTime>

class AgentModel;

class Agent final : public Model {
    ZORVAN_ENTITY(Agent)
public:
    static inline const QString builtInPath = QStringLiteral("zorvan://builtin-agent");
    // The enabled agents, in their order (then oldest first).
    static std::vector<Agent*> enabledInOrder(ModelContext& context);

    Agent(AgentType type, const QString& path, bool enabled, qint64 order, const QDateTime& createdAt);

    QString path() const { return m_path; }
    QString typeRaw() const { return m_typeRaw; }
    std::optional<AgentType> type() const { return AgentTypes::fromRaw(m_typeRaw); }
    bool enabled() const { return m_enabled; }
    QDateTime createdAt() const { return m_createdAt; }
    qint64 order() const { return m_order; }
    // How lists tell agents apart: the path, or for an agent without one
    // (several may have none) its persistent identifier's text.
    QString identityText() const { return m_path.isEmpty() ? id().toText() : m_path; }

    // The kind's display name, or typeRaw itself when it names no kind.
    QString displayName() const;
    // The kind's icon name, or "terminal".
    QString iconName() const;

    std::vector<AgentModel*> models() const;
    // By order (stable).
    std::vector<AgentModel*> sortedModels() const;
    std::vector<AgentModel*> enabledModels() const;

    void setPath(const QString& path);
    void setEnabled(bool enabled);
    void setOrder(qint64 order);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    Agent() = default;
    QString m_path;
    QString m_typeRaw;
    bool m_enabled = false;
    QDateTime m_createdAt;
    qint64 m_order = 0;
};
