#pragma once

// What the git panel of one project folder holds and does, without drawing
// it: the current tab with one state per tab (the changes tab's files,
// selection and hunks; the branches tab's branches, selection and branch
// commands), the remote commands (fetch, pull) with their guard, the failure
// of any command, the key map and the footer's hints, and the background's
// look. Work that ends after the state is gone touches nothing.
// GitChangesPanel draws it.
//
//   GitPanelState state(folder, gitStore, windowState, config);
//   state.changesTab().refresh(); state.handleKey(KeyPress{"3", {}});

#include "git/GitBranchesState.h"
#include "git/GitChangesState.h"
#include "git/GitPanelHint.h"
#include "git/GitPanelTab.h"
#include "shell/Keybinding.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

class ConfigStore;
class GitStore;
class WindowState;

class GitPanelState : public QObject {
    Q_OBJECT
public:
    enum class RemoteCommand { fetch, pull };
    struct CommandError {
        QString title;
        QString message;
        friend bool operator==(const CommandError&, const CommandError&) = default;
    };

    GitPanelState(QUrl projectPath, GitStore* gitStore, WindowState* windowState, ConfigStore* config,
                  QObject* parent = nullptr);

    const QUrl& projectPath() const { return m_projectPath; }
    ConfigStore* config() const;

    GitChangesState& changesTab() { return m_changes; }
    const GitChangesState& changesTab() const { return m_changes; }
    GitBranchesState& branchesTab() { return m_branches; }
    const GitBranchesState& branchesTab() const { return m_branches; }

    GitPanelTab tab() const { return m_tab; }
    // Entering the branches tab reads the branches.
    void setTab(GitPanelTab tab);

    std::optional<RemoteCommand> running() const { return m_running; }
    const std::optional<CommandError>& commandError() const { return m_commandError; }
    // What the panel says about how its commands run here (a repository a
    // call may have written runs nothing it holds); empty: nothing.
    const QString& notice() const { return m_notice; }
    // Whether the notice is of a repository judged a call's by what changed
    // there, which the user may trust again once checked.
    bool noticeTrustable() const { return m_noticeTrustable; }
    // The user checked what the notice names and trusts the repository as
    // it is now: the notice goes, and the panel's git runs its hooks again.
    QCoro::Task<> trustAgain();
    void dismissCommandError();
    QList<GitPanelHint> footerHints() const;

    // Translucency follows the configuration and, where asked, the power state.
    bool usesTranslucentBackground() const;
    bool lowPowerModeEnabled() const { return m_lowPowerMode; }
    void setLowPowerModeEnabled(bool enabled);

    // The key map; true when the press was handled.
    bool handleKey(const KeyPress& press);
    // Moves the selection of the current tab.
    void moveSelection(int offset);
    // Closes the panel (Escape, Ctrl+C, the close button).
    void close();

    // Runs the command, then reads the working copy again (and the branches,
    // on their tab); one at a time.
    QCoro::Task<> run(RemoteCommand command);

Q_SIGNALS:
    void tabChanged(GitPanelTab tab);
    void runningChanged();
    void commandErrorChanged(const std::optional<CommandError>& error);
    void noticeChanged(const QString& notice);
    // The background's look: configuration or power state.
    void backgroundChanged();
    // The footer's hints: tab or keybindings.
    void footerChanged();

private:
    void setRunning(std::optional<RemoteCommand> command);
    void setCommandError(const std::optional<CommandError>& error);

    QUrl m_projectPath;
    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;
    GitChangesState m_changes;
    GitBranchesState m_branches;
    GitPanelTab m_tab = GitPanelTab::changes;
    std::optional<RemoteCommand> m_running;
    std::optional<CommandError> m_commandError;
    QString m_notice;
    bool m_noticeTrustable = false;
    bool m_lowPowerMode = false;
};
