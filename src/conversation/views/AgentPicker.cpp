/*
 * Offers the enabled agents of a known kind and hands the chosen one to the input bar's state.
 * selectableAgents gives the list for the label, the sheet and the selection, and is asked anew
 * each time. Rows carry the agent's identifier as text, which is the form select compares.
 */
#include "conversation/views/AgentPicker.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "model/Agent.h"
#include "model/ModelContext.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QDir>

#include <algorithm>

AgentPicker::AgentPicker(InputBarState& state, bool canChangeAgent, QWidget* parent)
    : PickerButton(state, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), QStringLiteral("Select agent"),
                   parent),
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

// `agent` is told from the others by its address, so it must be the very object in `agents`; a
// second object for the same agent would count as another of its kind.
std::optional<QString> AgentPicker::distinction(const Agent& agent, const std::vector<Agent*>& agents) {
    const bool shared = std::any_of(agents.begin(), agents.end(), [&](const Agent* other) {
        return other != &agent && other->typeRaw() == agent.typeRaw();
    });
    if (!shared)
        return std::nullopt;
    const QString home = QDir::homePath();
    const QString path = agent.path();
    // An agent without a path yet has nothing to tell it apart by, even when its kind is shared.
    if (path.isEmpty())
        return std::nullopt;
    // The slash keeps the match to whole folder names: with home /home/me, /home/me/bin/x becomes
    // ~/bin/x while /home/me2/bin/x stays as it is.
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void AgentPicker::refresh() {
    Agent* agent = m_state.agent();
    QString label = agent ? agent->displayName() : QStringLiteral("Select an agent");
    if (agent)
        if (const auto executable = distinction(*agent, selectableAgents()))
            label += QStringLiteral(" \u00b7 ") + *executable;
    setText(label);
    // An agent of an unknown kind keeps its name in the label but gets the terminal icon, as no
    // agent does.
    const std::optional<AgentType> type = agent ? agent->type() : std::nullopt;
    setIcon(type ? SymbolIcon::agentIcon(*type) : SymbolIcon::icon(QStringLiteral("terminal")));
}

InputBarPickerSheet* AgentPicker::makeSheet() {
    std::vector<InputBarPickerRow> rows;
    const std::vector<Agent*> agents = selectableAgents();
    // Rows are told apart by the agent's identifier: several agents may
    // have no path yet.
    for (Agent* agent : agents)
        rows.push_back({agent->id().toText(), agent->displayName(), distinction(*agent, agents),
                        InputBarPickerIcon::asset(agent->iconName())});
    // The current agent may be null or not among the rows; without one, no identifier is passed
    // on.
    Agent* current = m_state.agent();
    return new InputBarPickerSheet(QStringLiteral("Agent"), QStringLiteral("Search an agent"),
                                   std::move(rows),
                                   current ? std::optional(current->id().toText()) : std::nullopt,
                                   {QStringLiteral("No agents yet"), QStringLiteral("terminal"),
                                    QStringLiteral("Add an agent in Settings to start chatting.")},
                                   m_openSettings, applier(), this);
}

void AgentPicker::select(const QString& id) {
    Z_TRACE();
    // Disabling the button does not cover a direct call of this public method, so the flag is
    // tested here too.
    if (!m_canChangeAgent)
        return;
    // Looks the identifier up in the present list, so an agent disabled since the sheet was made
    // is not set. No match leaves the choice as it was.
    for (Agent* agent : selectableAgents())
        if (agent->id().toText() == id) {
            m_state.setAgent(agent);
            return;
        }
}
