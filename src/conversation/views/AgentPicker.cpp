#include "conversation/views/AgentPicker.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "model/Agent.h"
#include "model/ModelContext.h"
#include "support/Log.h"

AgentPicker::AgentPicker(InputBarState& state, bool canChangeAgent, QWidget* parent)
    : PickerButton(state, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), QStringLiteral("Select agent"), parent),
      m_canChangeAgent(canChangeAgent) {
    setObjectName(QStringLiteral("conversation.agentPicker"));
    setEnabled(canChangeAgent);
    refresh();
}

std::vector<Agent*> AgentPicker::selectableAgents() const {
    std::vector<Agent*> result;
    // Every kind with a runner is offered; an unknown kind is not.
    for (Agent* agent : Agent::enabledInOrder(m_state.viewContext()))
        if (agent->type())
            result.push_back(agent);
    return result;
}

void AgentPicker::refresh() {
    Agent* agent = m_state.agent();
    setText(agent ? agent->displayName() : QStringLiteral("Select an agent"));
    setIcon(InputBarPickerSheet::icon(InputBarPickerIcon::asset(agent ? agent->iconName() : QStringLiteral("terminal"))));
}

InputBarPickerSheet* AgentPicker::makeSheet() {
    std::vector<InputBarPickerRow> rows;
    for (Agent* agent : selectableAgents())
        rows.push_back({agent->path(), agent->displayName(), std::nullopt, InputBarPickerIcon::asset(agent->iconName())});
    Agent* current = m_state.agent();
    return new InputBarPickerSheet(
        QStringLiteral("Agent"), QStringLiteral("Search an agent"), std::move(rows),
        current ? std::optional(current->path()) : std::nullopt,
        {QStringLiteral("No agents yet"), QStringLiteral("terminal"),
         QStringLiteral("Add an agent in Settings to start chatting.")},
        m_openSettings, applier(),
        this);
}

void AgentPicker::select(const QString& id) {
    Z_TRACE();
    if (!m_canChangeAgent)
        return;
    for (Agent* agent : selectableAgents())
        if (agent->path() == id) {
            m_state.setAgent(agent);
            return;
        }
}
