#pragma once

// The row under the prompt editor: the agent, model and effort pickers on
// the left, the send or stop button on the right. The agent can be changed
// only before the conversation exists.

#include <QWidget>

#include <functional>

class AgentPicker;
class EffortPicker;
class InputBarState;
class ModelPicker;
class SendButton;

class BottomBar : public QWidget {
    Q_OBJECT
public:
    explicit BottomBar(InputBarState& state, QWidget* parent = nullptr);

    void setOpenSettings(const std::function<void()>& openSettings);
    AgentPicker* agentPicker() const { return m_agent; }
    ModelPicker* modelPicker() const { return m_model; }
    EffortPicker* effortPicker() const { return m_effort; }
    SendButton* sendButton() const { return m_send; }

private:
    void refresh();

    InputBarState& m_state;
    AgentPicker* m_agent = nullptr;
    ModelPicker* m_model = nullptr;
    EffortPicker* m_effort = nullptr;
    SendButton* m_send = nullptr;
};
