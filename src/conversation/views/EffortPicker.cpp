/*
 * Lets the user pick a reasoning effort for the model held in the shared input bar state. The
 * state is the single source: refresh reads the button's text and visibility from it, makeSheet
 * builds the rows from its current model, and select writes the chosen value back to it. Nothing
 * is cached here, so a changed model or effort shows only once refresh runs again.
 */
#include "conversation/views/EffortPicker.h"

#include "conversation/InputBarState.h"
#include "conversation/views/InputBarPickerSheet.h"
#include "model/AgentModel.h"
#include "support/Log.h"

namespace {
const QString effortSymbol = QStringLiteral("gauge.with.dots.needle.67percent");
}

EffortPicker::EffortPicker(InputBarState& state, QWidget* parent)
    : PickerButton(state, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
                   QStringLiteral("Select reasoning effort"), parent) {
    setObjectName(QStringLiteral("conversation.effortPicker"));
    setIcon(InputBarPickerSheet::icon(InputBarPickerIcon::symbol(effortSymbol)));
    refresh();
}

// Text and visibility are set separately: a chosen effort keeps its label even while the button is
// hidden, which happens with no model or with a model that lists no efforts.
void EffortPicker::refresh() {
    const std::optional<QString>& effort = m_state.effort();
    setText(effort ? ReasoningEffortLabel::label(*effort) : QStringLiteral("Select effort"));
    AgentModel* model = m_state.model();
    setVisible(model && !model->efforts().isEmpty());
}

// Without a model the sheet still opens, with no rows, and shows its empty state instead of a
// list.
InputBarPickerSheet* EffortPicker::makeSheet() {
    AgentModel* model = m_state.model();
    std::vector<InputBarPickerRow> rows;
    if (model)
        for (const EffortOption& option : model->effortOptions())
            rows.push_back({option.value, option.label,
                            option.isDefault ? std::optional(QStringLiteral("Default")) : std::nullopt,
                            InputBarPickerIcon::symbol(effortSymbol)});
    const QString modelName = model ? model->displayName() : QString();
    return new InputBarPickerSheet(QStringLiteral("Reasoning Effort"), QStringLiteral("Search an effort"),
                                   std::move(rows), m_state.effort(),
                                   {QStringLiteral("No effort levels"), effortSymbol,
                                    modelName + QStringLiteral(" runs at one effort level.")},
                                   nullptr, applier(), this);
}

// The id is checked against the model of this moment, which may differ from the one the sheet was
// built for. An id it does not list is dropped and the effort stays as it was.
void EffortPicker::select(const QString& id) {
    Z_TRACE();
    AgentModel* model = m_state.model();
    if (model && model->efforts().contains(id))
        m_state.setEffort(id);
}
