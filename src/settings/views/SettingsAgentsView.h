#pragma once

// The agents pane: a page stack whose root form holds the built-in agent's
// section, the configured agents and the discovered ones; a row opens its
// agent's page over it.

#include "support/PersistentIdentifier.h"

#include <QWidget>

#include <memory>

class Persistence;
class SettingsPageStack;

class SettingsAgentsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsAgentsView(std::shared_ptr<Persistence> container, QWidget* parent = nullptr);

    SettingsPageStack* stack() const { return m_stack; }
    // Shows the page of the agent `id` names over the pane.
    void openAgent(const PersistentIdentifier& id);
    // The agent's page, or "AgentType not found." when no stored agent has
    // that identifier.
    QWidget* detailView(const PersistentIdentifier& id);

private:
    std::shared_ptr<Persistence> m_container;
    SettingsPageStack* m_stack = nullptr;
};
