#pragma once

// What the git panel of one project folder holds and does, without drawing
// it: the tab, the file and branch selections, the working copy, branches
// and hunks last read, the commands with their guards and failures, the key
// map and the footer's hints, and when to read again. A stat that another
// reader stores for the folder refreshes it. Work that ends after the state
// is gone touches nothing. GitChangesPanel draws it.
//
//   GitPanelState state(folder, gitStore, windowState, config);
//   state.refresh(); state.handleKey(KeyPress{"3", {}});

#include "git/GitBranch.h"
#include "git/GitPanelHint.h"
#include "git/GitPanelTab.h"
#include "git/GitWorkingCopyDetails.h"
#include "git/GitWorkingCopyStat.h"
#include "shell/Keybinding.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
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

    GitPanelTab tab() const { return m_tab; }
    // Entering the branches tab reads the branches.
    void setTab(GitPanelTab tab);
    const std::optional<QString>& selection() const { return m_selection; }
    // A new selection reads its hunks.
    void setSelection(const std::optional<QString>& path);
    const std::optional<QString>& branchSelection() const { return m_branchSelection; }
    void setBranchSelection(const std::optional<QString>& name);

    const GitWorkingCopyDetails& details() const { return m_details; }
    const QList<GitFileEntry>& entries() const { return m_entries; }
    const GitWorkingCopyStat& shownStat() const { return m_shownStat; }
    const QList<GitBranch>& branches() const { return m_branches; }
    const GitFileHunks& hunks() const { return m_hunks; }
    bool loading() const { return m_loading; }
    bool loadingBranches() const { return m_loadingBranches; }
    std::optional<RemoteCommand> running() const { return m_running; }
    bool branchBusy() const { return m_branchBusy; }
    const std::optional<CommandError>& commandError() const { return m_commandError; }
    void dismissCommandError();
    bool creatingBranch() const { return m_creatingBranch; }
    const std::optional<GitBranch>& branchPendingDelete() const { return m_branchPendingDelete; }

    std::optional<GitFileEntry> selectedEntry() const;
    std::optional<GitBranch> selectedBranch() const;
    std::optional<GitFileEntry> selectedEntryWithHunks() const;
    QList<GitPanelHint> footerHints() const;

    // Translucency follows the configuration and, where asked, the power state.
    bool usesTranslucentBackground() const;
    bool lowPowerModeEnabled() const { return m_lowPowerMode; }
    void setLowPowerModeEnabled(bool enabled);

    // The key map; true when the press was handled.
    bool handleKey(const KeyPress& press);
    void moveSelection(int offset);
    // Closes the panel (Escape, Ctrl+C, the close button).
    void close();

    QCoro::Task<> refresh();
    QCoro::Task<> refreshBranches();
    QCoro::Task<> loadHunks();
    QCoro::Task<> run(RemoteCommand command);
    QCoro::Task<> checkout(GitBranch branch);
    // `name` as typed: blanks at both ends go.
    QCoro::Task<> createBranch(QString name);
    QCoro::Task<> deleteBranch(GitBranch branch);

    // The dialogs, as the keys "n" and "d" open them; the view shows them
    // while the state says so and reports when they close.
    void openNewBranchDialog();
    void newBranchDialogClosed();
    void openDeleteDialog(const std::optional<GitBranch>& branch);
    void deleteDialogClosed();

    // Spaces and tabs at both ends go; line breaks stay.
    static QString trimmedName(const QString& text);

Q_SIGNALS:
    void tabChanged(GitPanelTab tab);
    void selectionChanged(const std::optional<QString>& path);
    void branchSelectionChanged(const std::optional<QString>& name);
    // Details, entries and shown stat were read again.
    void detailsChanged();
    void branchesChanged();
    // The selected entry or its hunks changed: the diff to show.
    void diffChanged();
    void loadingChanged();
    void runningChanged();
    void branchBusyChanged(bool busy);
    void commandErrorChanged(const std::optional<CommandError>& error);
    void creatingBranchChanged(bool creating);
    void branchPendingDeleteChanged(const std::optional<GitBranch>& branch);
    // The background's look: configuration or power state.
    void backgroundChanged();
    // The footer's hints: tab or keybindings.
    void footerChanged();

private:
    void ensureValidSelection();
    void setRunning(std::optional<RemoteCommand> command);
    void setBranchBusy(bool busy);
    void setCommandError(const std::optional<CommandError>& error);
    void statChanged(const QString& folder, const GitWorkingCopyStat& stat);
    QCoro::Task<> runBranchCommand(QString title, std::function<QCoro::Task<>()> operation);

    QUrl m_projectPath;
    QPointer<GitStore> m_gitStore;
    QPointer<WindowState> m_windowState;
    QPointer<ConfigStore> m_config;

    GitPanelTab m_tab = GitPanelTab::changes;
    std::optional<QString> m_selection;
    QList<GitBranch> m_branches;
    std::optional<QString> m_branchSelection;
    bool m_loadingBranches = false;
    bool m_branchBusy = false;
    bool m_creatingBranch = false;
    std::optional<GitBranch> m_branchPendingDelete;
    bool m_loading = false;
    GitWorkingCopyDetails m_details;
    GitFileHunks m_hunks;
    std::optional<QString> m_hunksSelection;
    QList<GitFileEntry> m_entries;
    GitWorkingCopyStat m_shownStat;
    std::optional<RemoteCommand> m_running;
    std::optional<CommandError> m_commandError;
    bool m_lowPowerMode = false;
};
