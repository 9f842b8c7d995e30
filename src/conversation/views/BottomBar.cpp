/*
 * Lays out the pickers and the send button over one shared InputBarState. A click goes to the
 * state's sendOrStop, and the state's changed signal comes back through refresh, which sets the
 * button from canSend and isRunning.
 */
#include "conversation/views/BottomBar.h"

#include "conversation/InputBarState.h"
#include "conversation/views/AgentPicker.h"
#include "conversation/views/EffortPicker.h"
#include "conversation/views/ModelPicker.h"
#include "conversation/views/SendButton.h"
#include "support/Log.h"

#include <QHBoxLayout>

BottomBar::BottomBar(InputBarState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    Z_TRACE();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The capsules stand apart, as buttons do.
    layout->setSpacing(6);
    // Whether the agent may be changed is settled here, once, by whether the state has a
    // conversation at this moment.
    m_agent = new AgentPicker(state, !state.conversationID().has_value(), this);
    m_model = new ModelPicker(state, this);
    m_effort = new EffortPicker(state, this);
    m_send = new SendButton(this);
    layout->addWidget(m_agent);
    layout->addWidget(m_model);
    layout->addWidget(m_effort);
    layout->addStretch();
    layout->addWidget(m_send, 0, Qt::AlignBottom);
    connect(m_send, &SendButton::clicked, &m_state, &InputBarState::sendOrStop);
    connect(&m_state, &InputBarState::changed, this, &BottomBar::refresh);
    // The signal tells only of later changes, so the button's first state is set by hand.
    refresh();
}

void BottomBar::setOpenSettings(const std::function<void()>& openSettings) {
    m_agent->setOpenSettings(openSettings);
    m_model->setOpenSettings(openSettings);
}

void BottomBar::refresh() {
    m_send->update(m_state.canSend(), m_state.isRunning());
}
