#pragma once

// The branches tab of a git panel, without drawing it: the local branches
// last read, the selected one, and the branch commands (checkout, create,
// delete) with their dialogs. After a command, failed or not, the working
// copy (through the changes tab) and the branches are read again; a failure
// is reported through commandFailed. Work that ends after the state is gone
// touches nothing.
//
//   GitBranchesState branches(folder, gitStore, &changesTab);
//   branches.refresh(); branches.checkout(branch);

#include "git/GitBranch.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class GitChangesState;
class GitStore;

class GitBranchesState : public QObject {
    Q_OBJECT
public:
    GitBranchesState(QUrl projectPath, GitStore* gitStore, GitChangesState* changes,
                     QObject* parent = nullptr);

    const QList<GitBranch>& branches() const { return m_branches; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(const std::optional<QString>& name);
    // Moves the selection by `offset` branches, stopping at both ends.
    void moveSelection(int offset);
    std::optional<GitBranch> selectedBranch() const;

    // A command is running: the list takes no other.
    bool busy() const { return m_busy; }
    bool creatingBranch() const { return m_creatingBranch; }
    const std::optional<GitBranch>& pendingDelete() const { return m_pendingDelete; }

    QCoro::Task<> refresh();
    QCoro::Task<> checkout(GitBranch branch);
    // `name` as typed: blanks at both ends go.
    QCoro::Task<> createBranch(QString name);
    QCoro::Task<> deleteBranch(GitBranch branch);

    // The dialogs, as the keys "n" and "d" open them; the view shows them
    // while the state says so and reports when they close. No delete is
    // offered for the branch checked out: git refuses it whatever is asked.
    void openNewBranchDialog();
    void newBranchDialogClosed();
    void openDeleteDialog(const std::optional<GitBranch>& branch);
    // Whether "d" offers to delete the selected branch.
    bool canDeleteSelection() const;
    void deleteDialogClosed();

    // Spaces and tabs at both ends go; line breaks stay.
    static QString trimmedName(const QString& text);

Q_SIGNALS:
    void branchesChanged();
    void selectionChanged(const std::optional<QString>& name);
    void loadingChanged();
    void busyChanged(bool busy);
    void creatingBranchChanged(bool creating);
    void pendingDeleteChanged(const std::optional<GitBranch>& branch);
    // A command failed: `title` names it, `message` is git's account.
    void commandFailed(const QString& title, const QString& message);

private:
    void setBusy(bool busy);
    QCoro::Task<> runCommand(QString title, std::function<QCoro::Task<>()> operation);

    QUrl m_projectPath;
    QPointer<GitStore> m_gitStore;
    QPointer<GitChangesState> m_changes;
    QList<GitBranch> m_branches;
    std::optional<QString> m_selection;
    bool m_loading = false;
    bool m_busy = false;
    bool m_creatingBranch = false;
    std::optional<GitBranch> m_pendingDelete;
};
