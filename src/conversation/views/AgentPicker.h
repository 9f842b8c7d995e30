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

protected:
    InputBarPickerSheet* makeSheet() override;

private:
    bool m_canChangeAgent;
};
