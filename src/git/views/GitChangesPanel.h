#pragma once

// The keyboard-driven git panel of one project folder, drawn from its
// GitPanelState: a header with the branch, the line totals, ahead/behind and
// the fetch, pull and close buttons; the changes tab (file tree beside the
// diff) or the branches tab; and the footer with the tabs and the keys of
// the current tab. Keys go to the state's key map; the dialogs and the error
// alert show while the state holds them.

#include "git/GitPanelState.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>

class ConfigStore;
class GitBranchList;
class GitChangesDiffView;
class GitChangesFileList;
class GitPanelFooter;
class GitStore;
class QDialog;
class QLabel;
class QPushButton;
class BoundedAlert;
class QMessageBox;
class QStackedWidget;
class QToolButton;
class WindowState;

class GitChangesPanel : public QWidget {
    Q_OBJECT
public:
    GitChangesPanel(QUrl projectPath, GitStore* gitStore, WindowState* windowState, ConfigStore* config,
                    QWidget* parent = nullptr);
    ~GitChangesPanel() override;

    const QUrl& projectPath() const { return m_state->projectPath(); }
    // What the panel shows and does; the widget only draws it.
    GitPanelState& state() const { return *m_state; }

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
    void updateHeader();
    void updateContent();
    void updateFooter();
    void updateDiff();
    void updateRunning();
    void updateNotice();
    void showCommandError(const std::optional<GitPanelState::CommandError>& error);
    void showNewBranchDialog(bool creating);
    void showDeleteDialog(const std::optional<GitBranch>& branch);
    void showTrustDialog();
    bool dispatchKey(QKeyEvent* event);
    void focusListSoon(QWidget* list);

    GitPanelState* m_state = nullptr;
    bool m_shownOnce = false;
    bool m_branchListHadFocus = false;

    QLabel* m_branchLabel = nullptr;
    QLabel* m_insertionsLabel = nullptr;
    QLabel* m_deletionsLabel = nullptr;
    QLabel* m_aheadBehindLabel = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_trustAgain = nullptr;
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
    QPointer<BoundedAlert> m_errorAlert;
};
