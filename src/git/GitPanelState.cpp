#include "git/GitPanelState.h"

#include "git/GitCommandError.h"
#include "git/GitStore.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "support/ErrorText.h"
#include "support/Log.h"

#include <algorithm>

namespace {

Keybinding closeBinding() {
    return Keybinding(QStringLiteral("c"), Keybinding::Modifier::control);
}

} // namespace

GitPanelState::GitPanelState(QUrl projectPath, GitStore* gitStore, WindowState* windowState,
                             ConfigStore* config, QObject* parent)
    : QObject(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore),
      m_windowState(windowState), m_config(config) {
    Z_TRACE();
    if (m_gitStore)
        connect(m_gitStore, &GitStore::statChanged, this, &GitPanelState::statChanged);
    if (m_config) {
        connect(m_config, &ConfigStore::customKeybindingsChanged, this, &GitPanelState::footerChanged);
        for (auto signal :
             {&ConfigStore::useTranslucentWindowChanged, &ConfigStore::translucentWindowBackgroundChanged,
              &ConfigStore::disableTranslucencyInLowPowerModeChanged})
            connect(m_config, signal, this, &GitPanelState::backgroundChanged);
    }
}

ConfigStore* GitPanelState::config() const {
    return m_config;
}

QString GitPanelState::trimmedName(const QString& text) {
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// MARK: selection and tabs

void GitPanelState::setTab(GitPanelTab tab) {
    Z_TRACE();
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
    Q_EMIT footerChanged();
    // The branch list is read each time the tab is entered, and not before.
    if (tab == GitPanelTab::branches)
        refreshBranches();
}

void GitPanelState::setSelection(const std::optional<QString>& path) {
    Z_TRACE();
    if (path == m_selection)
        return;
    m_selection = path;
    Q_EMIT selectionChanged(path);
    Q_EMIT diffChanged();
    loadHunks();
}

void GitPanelState::setBranchSelection(const std::optional<QString>& name) {
    Z_TRACE();
    m_branchSelection = name;
    Q_EMIT branchSelectionChanged(name);
}

std::optional<GitFileEntry> GitPanelState::selectedEntry() const {
    if (!m_selection)
        return std::nullopt;
    for (const GitFileEntry& entry : m_entries)
        if (entry.path == *m_selection)
            return entry;
    return std::nullopt;
}

std::optional<GitBranch> GitPanelState::selectedBranch() const {
    if (!m_branchSelection)
        return std::nullopt;
    for (const GitBranch& branch : m_branches)
        if (branch.name == *m_branchSelection)
            return branch;
    return std::nullopt;
}

std::optional<GitFileEntry> GitPanelState::selectedEntryWithHunks() const {
    std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry)
        return entry;
    if (entry->staged)
        entry->staged = entry->staged->withHunks(m_hunks.staged);
    if (entry->unstaged)
        entry->unstaged = entry->unstaged->withHunks(m_hunks.unstaged);
    return entry;
}

bool GitPanelState::usesTranslucentBackground() const {
    if (!m_config || !m_config->useTranslucentWindow())
        return false;
    if (!m_config->disableTranslucencyInLowPowerMode())
        return true;
    return !m_lowPowerMode;
}

void GitPanelState::setLowPowerModeEnabled(bool enabled) {
    Z_TRACE();
    if (enabled == m_lowPowerMode)
        return;
    m_lowPowerMode = enabled;
    Q_EMIT backgroundChanged();
}

void GitPanelState::close() {
    Z_TRACE();
    if (m_windowState)
        m_windowState->dismissGitChanges();
}

// MARK: reading

QCoro::Task<> GitPanelState::refresh() {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    if (!m_gitStore)
        co_return;
    m_loading = true;
    Q_EMIT loadingChanged();
    auto task = m_gitStore->workingTreeFiles(m_projectPath);
    GitWorkingCopyDetails details = co_await std::move(task);
    if (!self)
        co_return;
    m_details = details;
    m_entries = details.entries();
    m_shownStat = details.stat();
    m_loading = false;
    Q_EMIT detailsChanged();
    Q_EMIT loadingChanged();
    ensureValidSelection();
    m_hunksSelection.reset();
    auto hunks = loadHunks();
    co_await std::move(hunks);
}

void GitPanelState::ensureValidSelection() {
    Z_TRACE();
    if (m_selection)
        for (const GitFileEntry& entry : m_entries)
            if (entry.path == *m_selection) {
                Q_EMIT diffChanged();
                return;
            }
    setSelection(m_entries.isEmpty() ? std::nullopt : std::optional(m_entries.front().path));
    Q_EMIT diffChanged();
}

QCoro::Task<> GitPanelState::loadHunks() {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    const std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry) {
        m_hunks = {};
        m_hunksSelection.reset();
        Q_EMIT diffChanged();
        co_return;
    }
    const QString path = entry->path;
    if (m_hunksSelection == path || !m_gitStore)
        co_return;
    auto task = m_gitStore->hunks(m_projectPath, path);
    GitFileHunks hunks = co_await std::move(task);
    // A result for a file no longer selected is dropped.
    if (!self || self->m_selection != path)
        co_return;
    m_hunks = hunks;
    m_hunksSelection = path;
    Q_EMIT diffChanged();
}

QCoro::Task<> GitPanelState::refreshBranches() {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    if (!m_gitStore)
        co_return;
    m_loadingBranches = true;
    Q_EMIT loadingChanged();
    auto task = m_gitStore->branches(m_projectPath);
    QList<GitBranch> branches = co_await std::move(task);
    if (!self)
        co_return;
    m_branches = branches;
    m_loadingBranches = false;
    Q_EMIT branchesChanged();
    Q_EMIT loadingChanged();
    if (m_branchSelection && selectedBranch()) {
        Q_EMIT branchSelectionChanged(m_branchSelection);
        co_return;
    }
    std::optional<QString> next;
    for (const GitBranch& branch : m_branches)
        if (branch.isCurrent) {
            next = branch.name;
            break;
        }
    if (!next && !m_branches.isEmpty())
        next = m_branches.front().name;
    setBranchSelection(next);
}

void GitPanelState::statChanged(const QString& folder, const GitWorkingCopyStat& stat) {
    if (folder != GitStore::key(m_projectPath))
        return;
    // The panel's own read stores its stat before it returns; that read
    // shows it, so it triggers nothing.
    if (m_loading)
        return;
    if (stat != m_shownStat)
        refresh();
}

// MARK: commands

void GitPanelState::setRunning(std::optional<RemoteCommand> command) {
    m_running = command;
    Q_EMIT runningChanged();
}

void GitPanelState::setBranchBusy(bool busy) {
    m_branchBusy = busy;
    Q_EMIT branchBusyChanged(busy);
}

void GitPanelState::setCommandError(const std::optional<CommandError>& error) {
    m_commandError = error;
    Q_EMIT commandErrorChanged(error);
}

void GitPanelState::dismissCommandError() {
    if (m_commandError)
        setCommandError(std::nullopt);
}

QCoro::Task<> GitPanelState::run(RemoteCommand command) {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    if (m_running || !m_gitStore)
        co_return;
    setRunning(command);
    QPointer<GitStore> store = m_gitStore;
    std::optional<CommandError> failure;
    try {
        auto task =
            command == RemoteCommand::fetch ? store->fetch(m_projectPath) : store->pull(m_projectPath);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = CommandError{command == RemoteCommand::fetch ? QStringLiteral("Fetch failed")
                                                               : QStringLiteral("Pull failed"),
                               ErrorText::describe(error)};
    }
    if (!self)
        co_return;
    if (failure) {
        setCommandError(failure);
        setRunning(std::nullopt);
        co_return;
    }
    auto reread = refresh();
    co_await std::move(reread);
    if (!self)
        co_return;
    if (m_tab == GitPanelTab::branches) {
        auto branches = refreshBranches();
        co_await std::move(branches);
        if (!self)
            co_return;
    }
    setRunning(std::nullopt);
}

QCoro::Task<> GitPanelState::runBranchCommand(QString title, std::function<QCoro::Task<>()> operation) {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    setBranchBusy(true);
    std::optional<QString> failure;
    try {
        auto task = operation();
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = ErrorText::describe(error);
    }
    if (!self)
        co_return;
    if (failure)
        setCommandError(CommandError{title, *failure});
    auto reread = refresh();
    co_await std::move(reread);
    if (!self)
        co_return;
    auto branches = refreshBranches();
    co_await std::move(branches);
    if (!self)
        co_return;
    setBranchBusy(false);
}

QCoro::Task<> GitPanelState::checkout(GitBranch branch) {
    Z_TRACE();
    if (m_branchBusy || branch.isCurrent || !m_gitStore)
        co_return;
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task =
        runBranchCommand(QStringLiteral("Checkout failed"), [store, folder, branch]() -> QCoro::Task<> {
            if (!store)
                co_return;
            auto command = store->checkout(branch.name, folder);
            co_await std::move(command);
        });
    co_await std::move(task);
}

QCoro::Task<> GitPanelState::createBranch(QString text) {
    Z_TRACE();
    const QString name = trimmedName(text);
    if (name.isEmpty() || m_branchBusy || !m_gitStore)
        co_return;
    QPointer<GitPanelState> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runBranchCommand(QStringLiteral("Create branch failed"),
                                 [self, store, folder, name]() -> QCoro::Task<> {
                                     if (!store)
                                         co_return;
                                     auto command = store->createBranch(name, folder);
                                     co_await std::move(command);
                                     // The new branch, now checked out, stays selected after the re-read.
                                     if (self)
                                         self->m_branchSelection = name;
                                 });
    co_await std::move(task);
}

QCoro::Task<> GitPanelState::deleteBranch(GitBranch branch) {
    Z_TRACE();
    if (m_branchPendingDelete) {
        m_branchPendingDelete.reset();
        Q_EMIT branchPendingDeleteChanged(std::nullopt);
    }
    if (m_branchBusy || !m_gitStore)
        co_return;
    QPointer<GitPanelState> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runBranchCommand(QStringLiteral("Delete branch failed"),
                                 [self, store, folder, branch]() -> QCoro::Task<> {
                                     if (!store)
                                         co_return;
                                     auto command = store->deleteBranch(branch.name, folder);
                                     co_await std::move(command);
                                     if (self && self->m_branchSelection == branch.name)
                                         self->m_branchSelection.reset();
                                 });
    co_await std::move(task);
}

void GitPanelState::openNewBranchDialog() {
    Z_TRACE();
    m_creatingBranch = true;
    Q_EMIT creatingBranchChanged(true);
}

void GitPanelState::newBranchDialogClosed() {
    if (!m_creatingBranch)
        return;
    m_creatingBranch = false;
    Q_EMIT creatingBranchChanged(false);
}

void GitPanelState::openDeleteDialog(const std::optional<GitBranch>& branch) {
    Z_TRACE();
    m_branchPendingDelete = branch;
    Q_EMIT branchPendingDeleteChanged(branch);
}

void GitPanelState::deleteDialogClosed() {
    if (!m_branchPendingDelete)
        return;
    m_branchPendingDelete.reset();
    Q_EMIT branchPendingDeleteChanged(std::nullopt);
}

// MARK: keys

QList<GitPanelHint> GitPanelState::footerHints() const {
    const QString below =
        KeybindingActions::binding(KeybindingAction::selectItemBelow, m_config).displayString();
    const QString above =
        KeybindingActions::binding(KeybindingAction::selectItemAbove, m_config).displayString();
    QList<GitPanelHint> hints{{below + QStringLiteral("/") + above, QStringLiteral("move")}};
    if (m_tab == GitPanelTab::branches)
        hints << GitPanelHint{QStringLiteral("Space"), QStringLiteral("checkout")}
              << GitPanelHint{QStringLiteral("N"), QStringLiteral("new")}
              << GitPanelHint{QStringLiteral("D"), QStringLiteral("delete")};
    hints << GitPanelHint{QStringLiteral("F"), QStringLiteral("fetch")}
          << GitPanelHint{QStringLiteral("P"), QStringLiteral("pull")}
          << GitPanelHint{QStringLiteral("Esc/") + closeBinding().displayString(), QStringLiteral("close")};
    return hints;
}

bool GitPanelState::handleKey(const KeyPress& press) {
    Z_TRACE();
    if (KeybindingActions::binding(KeybindingAction::selectItemBelow, m_config).matches(press)) {
        moveSelection(1);
        return true;
    }
    if (KeybindingActions::binding(KeybindingAction::selectItemAbove, m_config).matches(press)) {
        moveSelection(-1);
        return true;
    }
    constexpr Qt::KeyboardModifiers mask =
        Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier;
    const Qt::KeyboardModifiers modifiers = press.modifiers & mask;
    if (press.key == QLatin1String("c") && modifiers == closeBinding().eventModifiers()) {
        close();
        return true;
    }
    if (modifiers != Qt::NoModifier)
        return false;
    if (const auto tab = GitPanelTabs::tab(press.key)) {
        setTab(*tab);
        return true;
    }
    if (press.key == QLatin1String("f")) {
        run(RemoteCommand::fetch);
        return true;
    }
    if (press.key == QLatin1String("p")) {
        run(RemoteCommand::pull);
        return true;
    }
    if (m_tab != GitPanelTab::branches || m_branchBusy)
        return false;
    if (press.key == QLatin1String(" ") || press.key == QLatin1String("\r")) {
        const std::optional<GitBranch> branch = selectedBranch();
        if (!branch)
            return false;
        checkout(*branch);
        return true;
    }
    if (press.key == QLatin1String("n")) {
        openNewBranchDialog();
        return true;
    }
    if (press.key == QLatin1String("d")) {
        openDeleteDialog(selectedBranch());
        return true;
    }
    return false;
}

void GitPanelState::moveSelection(int offset) {
    Z_TRACE();
    QStringList ids;
    std::optional<QString> current;
    if (m_tab == GitPanelTab::changes) {
        for (const GitFileEntry& entry : m_entries)
            ids << entry.path;
        current = m_selection;
    } else {
        for (const GitBranch& branch : m_branches)
            ids << branch.name;
        current = m_branchSelection;
    }
    if (ids.isEmpty())
        return;
    const qsizetype index = current ? ids.indexOf(*current) : -1;
    const qsizetype next = std::max<qsizetype>(std::min<qsizetype>(index + offset, ids.size() - 1), 0);
    if (m_tab == GitPanelTab::changes)
        setSelection(ids[next]);
    else
        setBranchSelection(ids[next]);
}
