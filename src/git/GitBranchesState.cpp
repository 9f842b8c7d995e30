/*
 * Holds the branches last read and a selection kept by name, so the selection outlives a re-read
 * that replaces the list. Checkout, create and delete hand their git call to runCommand, which
 * marks the state busy, awaits the call, reads the changes and then the branches again, and clears
 * busy last. The coroutines guard themselves with a QPointer and check it after an await before
 * touching members, since the state may be destroyed while git runs.
 */
#include "git/GitBranchesState.h"

#include "git/GitChangesState.h"
#include "git/GitPanelTab.h"
#include "git/GitStore.h"
#include "support/ErrorText.h"
#include "support/Log.h"

GitBranchesState::GitBranchesState(QUrl projectPath, GitStore* gitStore, GitChangesState* changes,
                                   QObject* parent)
    : QObject(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore), m_changes(changes) {
    Z_TRACE();
}

QString GitBranchesState::trimmedName(const QString& text) {
    // Separator_Space also covers characters such as the no-break space, but not line breaks. A
    // break therefore stops the trimming: " a \n" becomes "a \n".
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    // The bound is start, not 0: for all-blank text the first loop ends with start == end, and the
    // result is empty.
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

void GitBranchesState::setSelection(const std::optional<QString>& name) {
    Z_TRACE();
    m_selection = name;
    Q_EMIT selectionChanged(name);
}

void GitBranchesState::moveSelection(int offset) {
    Z_TRACE();
    QStringList ids;
    for (const GitBranch& branch : m_branches)
        ids << branch.name;
    // An empty answer from step leaves the selection alone instead of clearing it.
    if (const std::optional<QString> next = GitPanelTabs::step(ids, m_selection, offset))
        setSelection(next);
}

// Empty also when a name is selected but the last read list no longer has it.
std::optional<GitBranch> GitBranchesState::selectedBranch() const {
    if (!m_selection)
        return std::nullopt;
    for (const GitBranch& branch : m_branches)
        if (branch.name == *m_selection)
            return branch;
    return std::nullopt;
}

QCoro::Task<> GitBranchesState::refresh() {
    Z_TRACE();
    QPointer<GitBranchesState> self(this);
    if (!m_gitStore)
        co_return;
    m_loading = true;
    Q_EMIT loadingChanged();
    auto task = m_gitStore->branches(m_projectPath);
    QList<GitBranch> branches = co_await std::move(task);
    if (!self)
        co_return;
    m_branches = branches;
    // Cleared before either signal, so a slot of branchesChanged already sees loading() as false.
    m_loading = false;
    Q_EMIT branchesChanged();
    Q_EMIT loadingChanged();
    // The name is unchanged, but the branch behind it may have new counts or a new commit, so
    // listeners are told again.
    if (m_selection && selectedBranch()) {
        Q_EMIT selectionChanged(m_selection);
        co_return;
    }
    // Otherwise the current branch is selected, else the first, else none. With "old" selected and
    // gone, and dev and main (current) read, main is selected.
    std::optional<QString> next;
    for (const GitBranch& branch : m_branches)
        if (branch.isCurrent) {
            next = branch.name;
            break;
        }
    if (!next && !m_branches.isEmpty())
        next = m_branches.front().name;
    setSelection(next);
}

void GitBranchesState::setBusy(bool busy) {
    m_busy = busy;
    Q_EMIT busyChanged(busy);
}

// The operation is taken by value because its lambda is itself a coroutine: its captures live in
// the function object, which must last until the awaited task ends.
QCoro::Task<> GitBranchesState::runCommand(QString title, std::function<QCoro::Task<>()> operation) {
    Z_TRACE();
    QPointer<GitBranchesState> self(this);
    setBusy(true);
    std::optional<QString> failure;
    try {
        auto task = operation();
        co_await std::move(task);
    } catch (const std::exception& error) {
        // Only recorded here: co_await is not allowed inside a handler, and the re-reads below
        // follow a failure too.
        failure = ErrorText::describe(error);
    }
    if (!self)
        co_return;
    if (failure)
        Q_EMIT commandFailed(title, *failure);
    if (QPointer<GitChangesState> changes = m_changes) {
        auto reread = changes->refresh();
        co_await std::move(reread);
        if (!self)
            co_return;
    }
    auto branches = refresh();
    co_await std::move(branches);
    if (!self)
        co_return;
    // Busy lasts through both re-reads, so no new command starts from the list as it was before
    // this one.
    setBusy(false);
}

QCoro::Task<> GitBranchesState::checkout(GitBranch branch) {
    Z_TRACE();
    // runCommand sets m_busy before its first suspension, so a second request made meanwhile ends
    // here without a signal.
    if (m_busy || branch.isCurrent || !m_gitStore)
        co_return;
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runCommand(QStringLiteral("Checkout failed"), [store, folder, branch]() -> QCoro::Task<> {
        if (!store)
            co_return;
        auto command = store->checkout(branch.name, folder);
        co_await std::move(command);
    });
    co_await std::move(task);
}

QCoro::Task<> GitBranchesState::createBranch(QString text) {
    Z_TRACE();
    const QString name = trimmedName(text);
    if (name.isEmpty() || m_busy || !m_gitStore)
        co_return;
    QPointer<GitBranchesState> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    // The selection is assigned directly, without a signal, because the list does not hold the new
    // name yet; refresh announces it once it does.
    auto task =
        runCommand(QStringLiteral("Create branch failed"), [self, store, folder, name]() -> QCoro::Task<> {
            if (!store)
                co_return;
            auto command = store->createBranch(name, folder);
            // A failure throws here, which leaves the earlier selection in place.
            co_await std::move(command);
            // The new branch, now checked out, stays selected after the re-read.
            if (self)
                self->m_selection = name;
        });
    co_await std::move(task);
}

QCoro::Task<> GitBranchesState::deleteBranch(GitBranch branch) {
    Z_TRACE();
    // The pending delete is dropped even when the command is then not run. A later
    // deleteDialogClosed finds nothing pending and emits no second signal.
    if (m_pendingDelete) {
        m_pendingDelete.reset();
        Q_EMIT pendingDeleteChanged(std::nullopt);
    }
    if (m_busy || !m_gitStore)
        co_return;
    QPointer<GitBranchesState> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task =
        runCommand(QStringLiteral("Delete branch failed"), [self, store, folder, branch]() -> QCoro::Task<> {
            if (!store)
                co_return;
            auto command = store->deleteBranch(branch.name, folder);
            co_await std::move(command);
            // The user may have selected another branch while git ran; that choice stays. After a
            // reset, refresh picks the fallback.
            if (self && self->m_selection == branch.name)
                self->m_selection.reset();
        });
    co_await std::move(task);
}

void GitBranchesState::openNewBranchDialog() {
    Z_TRACE();
    m_creatingBranch = true;
    Q_EMIT creatingBranchChanged(true);
}

void GitBranchesState::newBranchDialogClosed() {
    // A repeated report of closing emits nothing.
    if (!m_creatingBranch)
        return;
    m_creatingBranch = false;
    Q_EMIT creatingBranchChanged(false);
}

bool GitBranchesState::canDeleteSelection() const {
    const std::optional<GitBranch> branch = selectedBranch();
    return branch && !branch->isCurrent;
}

// An empty branch passes the check and acts as a close: nothing is pending afterwards, and the
// signal carries nullopt.
void GitBranchesState::openDeleteDialog(const std::optional<GitBranch>& branch) {
    Z_TRACE();
    if (branch && branch->isCurrent)
        return;
    m_pendingDelete = branch;
    Q_EMIT pendingDeleteChanged(branch);
}

void GitBranchesState::deleteDialogClosed() {
    if (!m_pendingDelete)
        return;
    m_pendingDelete.reset();
    Q_EMIT pendingDeleteChanged(std::nullopt);
}
