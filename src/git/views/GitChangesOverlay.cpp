/*
 * Keeps the overlay in step with the path in the window state. The constructor and each path
 * change end in pathDidChange, which dismisses the panel, presents the same one again or builds a
 * new one for another folder. Clicks on the backdrop go to the window state, so the panel leaves
 * when the path changes and not by the click itself.
 */
#include "git/views/GitChangesOverlay.h"

#include "git/GitStore.h"
#include "git/views/GitChangesPanel.h"
#include "shell/ConfigStore.h"
#include "shell/LowPowerMonitor.h"
#include "shell/WindowState.h"
#include "support/Log.h"

GitChangesOverlay::GitChangesOverlay(QWidget* content, GitStore* gitStore, WindowState* windowState,
                                     ConfigStore* config)
    : PanelOverlay(content, content, startScale), m_gitStore(gitStore), m_windowState(windowState),
      m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesOverlay"));
    // The power state decides whether a translucent panel stays translucent;
    // it is first read when a panel opens.
    m_power = new LowPowerMonitor(this);
    if (m_windowState) {
        connect(m_windowState, &WindowState::gitChangesPathChanged, this, &GitChangesOverlay::pathDidChange);
        connect(this, &PanelOverlay::backdropClicked, m_windowState, &WindowState::dismissGitChanges);
    }
    // The window state may already name a folder, and the signal tells only of later changes.
    pathDidChange();
}

GitChangesPanel* GitChangesOverlay::panel() const {
    return qobject_cast<GitChangesPanel*>(shownPanel());
}

QSize GitChangesOverlay::panelSize(const QSize& content) {
    // A content of 700 by 600 gives 800 by 540 at first, and boundedTo cuts that to 700 by 540.
    return QSize(std::max(800, int(content.width() * 0.9)), std::max(500, int(content.height() * 0.9)))
        .boundedTo(content);
}

QRect GitChangesOverlay::frameFor(const QWidget*) const {
    // Centred; in a small window it takes the whole window.
    const QSize size = panelSize(this->size());
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

bool GitChangesOverlay::translucent() const {
    // With no panel shown, one that is still leaving gives the answer.
    const auto* shown = qobject_cast<const GitChangesPanel*>(shownPanel() ? shownPanel() : leavingPanel());
    return shown && shown->state().usesTranslucentBackground();
}

void GitChangesOverlay::pathDidChange() {
    Z_TRACE();
    const std::optional<QUrl> path = m_windowState ? m_windowState->gitChangesPath() : std::nullopt;
    if (!path) {
        dismiss();
        return;
    }
    if (GitChangesPanel* shown = panel(); shown && shown->projectPath() == *path) {
        present(shown);
        return;
    }
    auto* fresh = new GitChangesPanel(*path, m_gitStore, m_windowState, m_config, this);
    fresh->hide();
    GitPanelState& state = fresh->state();
    // The monitor outlives the single panels, so a new state is given the present value before it
    // follows the signal.
    state.setLowPowerModeEnabled(m_power->isLowPowerModeEnabled());
    connect(m_power, &LowPowerMonitor::lowPowerModeChanged, &state, &GitPanelState::setLowPowerModeEnabled);
    connect(&state, &GitPanelState::backgroundChanged, this, qOverload<>(&QWidget::update));
    present(fresh);
}
