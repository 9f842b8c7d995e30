/*
 * Offers the enabled models of the input bar's agent and writes the chosen one back to the shared
 * InputBarState. The button keeps no model of its own: its text, the sheet's rows and a pick are
 * each worked out from the state when needed. A model's slug is the identifier that goes from
 * makeSheet() through the sheet to select().
 */
#include "conversation/views/ModelPicker.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "model/Agent.h"
#include "model/AgentModel.h"
#include "support/Log.h"

ModelPicker::ModelPicker(InputBarState& state, QWidget* parent)
    : PickerButton(state, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), QStringLiteral("Select model"),
                   parent) {
    setObjectName(QStringLiteral("conversation.modelPicker"));
    setIcon(InputBarPickerSheet::icon(InputBarPickerIcon::symbol(QStringLiteral("cpu"))));
    // The base constructor cannot make this call, since refresh() is still pure virtual there, and
    // the changed signal covers only later changes.
    refresh();
}

void ModelPicker::refresh() {
    AgentModel* model = m_state.model();
    setText(model ? model->displayName() : QStringLiteral("Select a model"));
    setVisible(m_state.agent() != nullptr);
}

InputBarPickerSheet* ModelPicker::makeSheet() {
    Agent* agent = m_state.agent();
    std::vector<InputBarPickerRow> rows;
    // With no agent the list is empty and the sheet opens without rows. A slug equal to the
    // display name is left out as subtitle, so a row does not show it twice.
    for (AgentModel* model : agent ? agent->enabledModels() : std::vector<AgentModel*>{})
        rows.push_back({model->slug(), model->displayName(),
                        model->slug() == model->displayName() ? std::nullopt : std::optional(model->slug()),
                        InputBarPickerIcon::symbol(QStringLiteral("cpu"))});
    AgentModel* current = m_state.model();
    const QString agentName = agent ? agent->displayName() : QString();
    return new InputBarPickerSheet(
        QStringLiteral("Model"), QStringLiteral("Search a model"), std::move(rows),
        current ? std::optional(current->slug()) : std::nullopt,
        {QStringLiteral("No models yet"), QStringLiteral("cpu"),
         QStringLiteral("Refresh ") + agentName + QStringLiteral("'s models in Settings to pick one.")},
        m_openSettings, applier(), this);
}

void ModelPicker::select(const QString& id) {
    Z_TRACE();
    Agent* agent = m_state.agent();
    // The agent is asked again instead of trusting the sheet's rows: a slug that has left the list
    // since then matches nothing, and the state stays as it was.
    for (AgentModel* model : agent ? agent->enabledModels() : std::vector<AgentModel*>{})
        if (model->slug() == id) {
            m_state.setModel(model);
            return;
        }
}
