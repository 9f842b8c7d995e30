#pragma once

// Chooses the agent of a new conversation among the enabled agents of the
// kinds Zorvan can run, oldest first within one order.

#include "conversation/views/PickerButton.h"

#include <vector>

class Agent;

class AgentPicker : public PickerButton {
    Q_OBJECT
public:
    AgentPicker(InputBarState& state, bool canChangeAgent, QWidget* parent = nullptr);

    std::vector<Agent*> selectableAgents() const;
    void select(const QString& id) override;
    void refresh() override;
    // Where another agent of the same kind is on offer, the agent's
    // executable (home shown as "~") tells the two apart; else nothing.
    static std::optional<QString> distinction(const Agent& agent, const std::vector<Agent*>& agents);

protected:
    InputBarPickerSheet* makeSheet() override;

private:
    bool m_canChangeAgent;
};
