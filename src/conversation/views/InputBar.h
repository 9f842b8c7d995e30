#pragma once

// The strip at the foot of a conversation page or a project's
// new-conversation page: the progress line while the conversation runs, the
// prompt editor, a short error caption when a prompt came back, and the
// bottom bar with the pickers and the send button. All it does goes through
// its InputBarState.
//
//   auto* bar = new InputBar({persistence, runnerStore, windowState},
//                            InputBarState::forProject(projectId), page);
//   bar->setOpenSettings([] { /* show the settings window */ });

#include "conversation/InputBarState.h"

#include <QWidget>

class BottomBar;
class ProgressIndicator;
class PromptEditor;
class QLabel;

class InputBar : public QWidget {
    Q_OBJECT
public:
    InputBar(InputBarState::Services services, InputBarState::Target target, QWidget* parent = nullptr);

    InputBarState& state() { return *m_state; }
    BottomBar* bottomBar() const { return m_bottomBar; }
    // What the pickers' settings buttons do.
    void setOpenSettings(const std::function<void()>& openSettings);

private:
    void refresh();

    InputBarState* m_state = nullptr;
    ProgressIndicator* m_progress = nullptr;
    PromptEditor* m_editor = nullptr;
    QLabel* m_error = nullptr;
    BottomBar* m_bottomBar = nullptr;
};
