#pragma once

// The keyboard-driven git panel of one project folder: a header with the
// branch, the line totals, ahead/behind and the fetch, pull and close
// buttons; the changes tab (file tree beside the diff) or the branches tab;
// and the footer with the tabs and the keys of the current tab. Everything
// is read through the git store; a stat that another reader stores for the
// folder refreshes the panel. Work the panel started that ends after it
// closed touches nothing.

#include "shell/Keybinding.h"
#include "git/GitBranch.h"
#include "git/GitWorkingCopyDetails.h"
#include "git/views/GitPanelFooter.h"
#include "git/views/GitPanelTab.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

class ConfigStore;
class GitBranchList;
class GitChangesDiffView;
class GitChangesFileList;
class GitStore;
class QDialog;
class QLabel;
class QMessageBox;
class QStackedWidget;
class QToolButton;
class WindowState;

class GitChangesPanel : public QWidget {
    Q_OBJECT
public:
    enum class RemoteCommand { fetch, pull };
    struct CommandError {
        QString title;
        QString message;
        friend bool operator==(const CommandError&, const CommandError&) = default;
    };

    GitChangesPanel(QUrl projectPath, GitStore* gitStore, WindowState* windowState, ConfigStore* config,
                    QWidget* parent = nullptr);
    ~GitChangesPanel() override;

    const QUrl& projectPath() const { return m_projectPath; }

    GitPanelTab tab() const { return m_tab; }
    void setTab(GitPanelTab tab);
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& path);
    const std::optional<QString>& branchSelection() const { return m_branchSelection; }
    void setBranchSelection(const std::optional<QString>& name);

    const QList<GitFileEntry>& entries() const { return m_entries; }
    const QList<GitBranch>& branches() const { return m_branches; }
    const GitWorkingCopyDetails& details() const { return m_details; }
    const GitFileHunks& hunks() const { return m_hunks; }
    bool loading() const { return m_loading; }
    bool loadingBranches() const { return m_loadingBranches; }
    std::optional<RemoteCommand> running() const { return m_running; }
    bool branchBusy() const { return m_branchBusy; }
    const std::optional<CommandError>& commandError() const { return m_commandError; }
    bool creatingBranch() const { return m_creatingBranch; }
    const std::optional<GitBranch>& branchPendingDelete() const { return m_branchPendingDelete; }

    std::optional<GitFileEntry> selectedEntry() const;
    std::optional<GitBranch> selectedBranch() const;
    std::optional<GitFileEntry> selectedEntryWithHunks() const;
    QList<GitPanelHint> footerHints() const;

    // Translucency follows the configuration and, where asked, the power state.
    bool usesTranslucentBackground() const;
    void setLowPowerModeEnabled(bool enabled);

    // The key map; true when the press was handled.
    bool handleKey(const KeyPress& press);
    void moveSelection(int offset);

    QCoro::Task<> refresh();
    QCoro::Task<> refreshBranches();
    QCoro::Task<> loadHunks();
    QCoro::Task<> run(RemoteCommand command);
    QCoro::Task<> checkout(GitBranch branch);
    QCoro::Task<> createBranch(QString name);
    QCoro::Task<> deleteBranch(GitBranch branch);

    // Opens the dialogs as the keys "n" and "d" do.
    void openNewBranchDialog();
    void openDeleteDialog(const std::optional<GitBranch>& branch);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildChanges();
    QWidget* buildBranches();
    void takeFocus();
    void ensureValidSelection();
    void updateHeader();
    void updateContent();
    void updateFooter();
    void updateDiff();
    void setRunning(std::optional<RemoteCommand> command);
    void setBranchBusy(bool busy);
    void setCommandError(const std::optional<CommandError>& error);
    void statsDidChange();
    bool dispatchKey(QKeyEvent* event);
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
    std::optional<GitWorkingCopyStat> m_observedStat;
    std::optional<RemoteCommand> m_running;
    std::optional<CommandError> m_commandError;
    bool m_lowPowerMode = false;
    bool m_shownOnce = false;

    QLabel* m_branchLabel = nullptr;
    QLabel* m_insertionsLabel = nullptr;
    QLabel* m_deletionsLabel = nullptr;
    QLabel* m_aheadBehindLabel = nullptr;
    QToolButton* m_fetchButton = nullptr;
    QToolButton* m_pullButton = nullptr;
    QStackedWidget* m_tabs = nullptr;
    QStackedWidget* m_changesStack = nullptr;
    QStackedWidget* m_branchesStack = nullptr;
    QWidget* m_changesProgress = nullptr;
    QWidget* m_noChanges = nullptr;
    QWidget* m_branchesProgress = nullptr;
    QWidget* m_noBranches = nullptr;
    GitChangesFileList* m_fileList = nullptr;
    GitChangesDiffView* m_diffView = nullptr;
    GitBranchList* m_branchList = nullptr;
    GitPanelFooter* m_footer = nullptr;
    QPointer<QDialog> m_newBranchDialog;
    QPointer<QMessageBox> m_deleteDialog;
    QPointer<QMessageBox> m_errorAlert;
};
