/*
 * Declares the stored record of one model and the effort options a caller can offer for it. The
 * setters cover what a catalogue refresh may rewrite, the enabled flag and the link to the agent;
 * slug, visibility and isCustom can be read but not set. effortOptions joins efforts,
 * defaultEffort and the effort titles into one list.
 */
#pragma once

// One model of an agent's catalogue (or a custom model the user typed in),
// and the titles of reasoning efforts.

#include "model/Model.h"

#include <QDateTime>
#include <QStringList>

class Agent;

// One choice of reasoning effort: value is the id as stored, label its title. Two are equal when
// all three members are.
struct EffortOption {
    QString value;
    QString label;
    bool isDefault = false;
    friend bool operator==(const EffortOption&, const EffortOption&) = default;
};

namespace ReasoningEffortLabel {
// "low" → "Low", "xhigh" → "Extra High", …; other ids capitalised word by word.
QString label(const QString& effort);
} // namespace ReasoningEffortLabel

class AgentModel final : public Model {
    ZORVAN_ENTITY(AgentModel)
public:
    AgentModel(const QString& slug, qint64 order, bool enabled, const QString& displayName,
               const QStringList& efforts, const std::optional<QString>& defaultEffort, bool supportsThinking,
               bool supportsFastMode, const QStringList& contextWindowOptions,
               const std::optional<QString>& defaultContextWindow, const QStringList& promptInjectedEfforts,
               const QString& visibility, const QDateTime& refreshedAt, bool isCustom);

    // The key by which AgentModelActor matches a stored row with a fetched record and finds
    // duplicates within an agent.
    QString slug() const { return m_slug; }
    qint64 order() const { return m_order; }
    bool enabled() const { return m_enabled; }
    QString displayName() const { return m_displayName; }
    QStringList efforts() const { return m_efforts; }
    std::optional<QString> defaultEffort() const { return m_defaultEffort; }
    bool supportsThinking() const { return m_supportsThinking; }
    bool supportsFastMode() const { return m_supportsFastMode; }
    QStringList contextWindowOptions() const { return m_contextWindowOptions; }
    std::optional<QString> defaultContextWindow() const { return m_defaultContextWindow; }
    QStringList promptInjectedEfforts() const { return m_promptInjectedEfforts; }
    QString visibility() const { return m_visibility; }
    QDateTime refreshedAt() const { return m_refreshedAt; }
    // AgentModelActor::removeCustomModel passes over rows where this is false.
    bool isCustom() const { return m_isCustom; }
    Agent* agent() const;
    // Handed to related() by Agent::models to find the rows that belong to an agent.
    const ToOneBase& agentRef() const { return m_agent; }

    std::vector<EffortOption> effortOptions() const;

    void setAgent(Agent* agent);
    // Not called when AgentModelActor refreshes an existing row, so the stored setting survives a
    // refresh.
    void setEnabled(bool enabled);
    // Catalogue data, rewritten by a refresh of the agent's catalogue.
    void setOrder(qint64 order);
    void setDisplayName(const QString& name);
    // Replaces both values; the default is not checked against the list.
    void setEfforts(const QStringList& efforts, const std::optional<QString>& defaultEffort);
    void setSupportsThinking(bool value);
    void setSupportsFastMode(bool value);
    void setContextWindows(const QStringList& options, const std::optional<QString>& defaultWindow);
    void setPromptInjectedEfforts(const QStringList& efforts);
    void setRefreshedAt(const QDateTime& at);

protected:
    void read(const Row& row) override;
    void write(RowWriter& writer) const override;

private:
    AgentModel() = default;
    QString m_slug;
    qint64 m_order = 0;
    // A starting value only: read and the public constructor both overwrite it.
    bool m_enabled = true;
    QString m_displayName;
    QStringList m_efforts;
    std::optional<QString> m_defaultEffort;
    bool m_supportsThinking = false;
    bool m_supportsFastMode = false;
    QStringList m_contextWindowOptions;
    std::optional<QString> m_defaultContextWindow;
    QStringList m_promptInjectedEfforts;
    QString m_visibility;
    QDateTime m_refreshedAt;
    bool m_isCustom = false;
    ToOne<Agent> m_agent;
};
