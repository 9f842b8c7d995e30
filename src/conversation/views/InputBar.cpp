/*
 * Builds the prompt strip and wires its widgets to one InputBarState, which holds the message, the
 * error and the running flag. Typing flows from the editor into the state, and a send request goes
 * straight to the state. Changes come back by signals: a new message goes into the editor, while
 * an error or any other change runs refresh, which updates the progress line and the error
 * caption. The bottom bar works on the same state object by reference.
 */
#include "conversation/views/InputBar.h"

#include "conversation/views/AgentPicker.h"
#include "conversation/views/BottomBar.h"
#include "conversation/views/EffortPicker.h"
#include "conversation/views/ModelPicker.h"
#include "conversation/views/ProgressIndicator.h"
#include "conversation/views/PromptEditor.h"
#include "conversation/views/SendButton.h"
#include "model/Agent.h"
#include "shell/views/FocusIndicator.h"
#include "support/Log.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

InputBar::InputBar(InputBarState::Services services, InputBarState::Target target, QWidget* parent)
    : QWidget(parent) {
    Z_TRACE();
    setObjectName(QStringLiteral("conversation.inputBar"));
    // The state comes first because the editor takes its conversation id and the bottom bar keeps
    // a reference to it. As a child of this widget it is freed with it.
    m_state = new InputBarState(std::move(services), std::move(target), this);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 10, 0, 0);
    auto* column = new QWidget(this);
    column->setMinimumWidth(300);
    column->setMaximumWidth(800);
    outer->addStretch();
    // The column takes all the width it can up to its maximum, and the side stretches share what
    // is left: a bar 1000 wide gives a column of 800 with 100 on each side.
    outer->addWidget(column, 1);
    outer->addStretch();

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    m_progress = new ProgressIndicator(column);
    m_editor = new PromptEditor(m_state->conversationID(), column);
    // The editor sits on a rounded panel of its own.
    m_editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: palette(base); border-radius: 12px;"
                                           " padding: 4px; }"));
    m_editor->setProperty(FocusIndicator::radiusProperty, 12.0);
    m_error = new QLabel(column);
    m_error->setObjectName(QStringLiteral("conversation.inputError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #c0392b;"));
    m_bottomBar = new BottomBar(*m_state, column);
    layout->addWidget(m_progress);
    layout->addWidget(m_editor);
    layout->addWidget(m_error);
    layout->addWidget(m_bottomBar);
    // Tab goes as the bar reads: the editor, the pickers left to right, the
    // send button.
    QWidget* const order[] = {m_editor, m_bottomBar->agentPicker(), m_bottomBar->modelPicker(),
                              m_bottomBar->effortPicker(), m_bottomBar->sendButton()};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    // The message travels both ways: edits go to the state here, and messageChanged below brings
    // back text the state sets itself. A change to either side must not make the two answer each
    // other without end.
    connect(m_editor, &PromptEditor::textChanged, m_state,
            [this] { m_state->setMessage(m_editor->message()); });
    connect(m_editor, &PromptEditor::sendRequested, m_state, &InputBarState::sendMessage);
    connect(m_state, &InputBarState::messageChanged, m_editor, &PromptEditor::setMessage);
    connect(m_state, &InputBarState::errorTextChanged, this, &InputBar::refresh);
    connect(m_state, &InputBarState::changed, this, &InputBar::refresh);
    // No signal has arrived yet, so this first call is what hides the progress line and the
    // caption when there is nothing to show.
    refresh();
}

void InputBar::setOpenSettings(const std::function<void()>& openSettings) {
    m_bottomBar->setOpenSettings(openSettings);
}

// Safe to call at any time, as it reads everything afresh from the state. The progress line is
// updated before it is shown, so it does not appear with the agent or date of an earlier run, and
// it is left alone while hidden. A missing agent is passed on as no name.
void InputBar::refresh() {
    const bool running = m_state->isRunning();
    if (running) {
        Agent* agent = m_state->agent();
        m_progress->update(agent ? std::optional(agent->displayName()) : std::nullopt,
                           m_state->latestUserMessageDate());
    }
    m_progress->setVisible(running);
    m_error->setText(m_state->errorText());
    m_error->setVisible(!m_state->errorText().isEmpty());
}
