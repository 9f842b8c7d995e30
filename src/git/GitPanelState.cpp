/*
 * Holds what the git panel shows around its two tabs and turns key presses into actions. Keys
 * enter through handleKey(), which moves the selection, switches tabs, closes the panel, starts a
 * fetch or pull, or acts on the selected branch. run() passes a fetch or pull to the store and
 * then rereads the changes, while m_running keeps a second one from starting. Failures of commands
 * end up in one command error, and the store's notices in one notice. Setters store the new value
 * before they emit, so a slot reading back sees it.
 */
#include "git/GitPanelState.h"

#include "git/GitStore.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "support/ErrorText.h"
#include "support/Log.h"

namespace {

// Shared by handleKey() and footerHints(), so the key shown and the key obeyed cannot drift apart.
Keybinding closeBinding() {
    return Keybinding(QStringLiteral("c"), Keybinding::Modifier::control);
}

} // namespace

// The changes and branches are built from m_projectPath because the parameter has been moved from
// by then; m_projectPath must therefore stay declared before them. The store and config may be
// null.
GitPanelState::GitPanelState(QUrl projectPath, GitStore* gitStore, WindowState* windowState,
                             ConfigStore* config, QObject* parent)
    : QObject(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore),
      m_windowState(windowState), m_config(config), m_changes(m_projectPath, gitStore),
      m_branches(m_projectPath, gitStore, &m_changes) {
    Z_TRACE();
    connect(&m_branches, &GitBranchesState::commandFailed, this,
            [this](const QString& title, const QString& message) {
                setCommandError(CommandError{title, message});
            });
    if (gitStore)
        connect(gitStore, &GitStore::commandNotice, this,
                [this](const QString& folder, const QString& text, bool trustable) {
                    // The signal names the folder it concerns, and notices of other folders are
                    // dropped. So is a text already held, which would only repeat the signal.
                    if (folder != GitStore::key(m_projectPath) || m_notice == text)
                        return;
                    m_notice = text;
                    m_noticeTrustable = trustable;
                    Q_EMIT noticeChanged(m_notice);
                });
    // "D" is offered for a branch that is not checked out.
    connect(&m_branches, &GitBranchesState::selectionChanged, this, &GitPanelState::footerChanged);
    connect(&m_branches, &GitBranchesState::branchesChanged, this, &GitPanelState::footerChanged);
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

void GitPanelState::setTab(GitPanelTab tab) {
    Z_TRACE();
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged(tab);
    Q_EMIT footerChanged();
    // The branch list is read each time the tab is entered, and not before.
    if (tab == GitPanelTab::branches)
        m_branches.refresh();
}

void GitPanelState::moveSelection(int offset) {
    if (m_tab == GitPanelTab::changes)
        m_changes.moveSelection(offset);
    else
        m_branches.moveSelection(offset);
}

// Low power mode counts only when the setting asks for it: with translucency on and low power mode
// active, the result is false if that setting is on and true if it is off.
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

// MARK: commands

void GitPanelState::setRunning(std::optional<RemoteCommand> command) {
    m_running = command;
    Q_EMIT runningChanged();
}

void GitPanelState::setCommandError(const std::optional<CommandError>& error) {
    m_commandError = error;
    Q_EMIT commandErrorChanged(error);
}

// The panel may be destroyed while the store works, so `self` is tested after the wait before a
// member is touched. On failure the notice stays, and the call can be made again.
QCoro::Task<> GitPanelState::trustAgain() {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    if (!m_gitStore || !m_noticeTrustable)
        co_return;
    std::optional<CommandError> failure;
    try {
        auto task = m_gitStore->trustAgain(m_projectPath);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = CommandError{QStringLiteral("Trust failed"), ErrorText::describe(error)};
    }
    if (!self)
        co_return;
    if (failure) {
        setCommandError(failure);
        co_return;
    }
    // Emptying the text also lets the same notice appear again later, since the constructor's
    // handler ignores a text equal to the held one.
    m_notice.clear();
    m_noticeTrustable = false;
    Q_EMIT noticeChanged(m_notice);
}

void GitPanelState::dismissCommandError() {
    if (m_commandError)
        setCommandError(std::nullopt);
}

// A call made while another command runs returns without effect. m_running is set before the first
// wait and cleared only after the rereads, so the panel counts as busy until its lists have been
// read again.
QCoro::Task<> GitPanelState::run(RemoteCommand command) {
    Z_TRACE();
    QPointer<GitPanelState> self(this);
    if (m_running || !m_gitStore)
        co_return;
    setRunning(command);
    QPointer<GitStore> store = m_gitStore;
    // Kept in a local until `self` has been tested, as setCommandError() needs a living panel.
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
        // The error goes first, so a slot on runningChanged already finds it. The rereads are
        // skipped.
        setCommandError(failure);
        setRunning(std::nullopt);
        co_return;
    }
    auto reread = m_changes.refresh();
    co_await std::move(reread);
    if (!self)
        co_return;
    // Tested after the waits, so the tab open now decides. If the user has left the branches,
    // setTab() reads them on the next entry.
    if (m_tab == GitPanelTab::branches) {
        auto branches = m_branches.refresh();
        co_await std::move(branches);
        if (!self)
            co_return;
    }
    setRunning(std::nullopt);
}

// MARK: keys

QList<GitPanelHint> GitPanelState::footerHints() const {
    const QString below =
        KeybindingActions::binding(KeybindingAction::selectItemBelow, m_config).displayString();
    const QString above =
        KeybindingActions::binding(KeybindingAction::selectItemAbove, m_config).displayString();
    QList<GitPanelHint> hints{{below + QStringLiteral("/") + above, QStringLiteral("move")}};
    if (m_tab == GitPanelTab::branches) {
        hints << GitPanelHint{QStringLiteral("Space"), QStringLiteral("checkout")}
              << GitPanelHint{QStringLiteral("N"), QStringLiteral("new")};
        // This depends on the selection and the branch list, hence the constructor's two
        // connections to footerChanged.
        if (m_branches.canDeleteSelection())
            hints << GitPanelHint{QStringLiteral("D"), QStringLiteral("delete")};
    }
    hints << GitPanelHint{QStringLiteral("F"), QStringLiteral("fetch")}
          << GitPanelHint{QStringLiteral("P"), QStringLiteral("pull")}
          << GitPanelHint{QStringLiteral("Esc/") + closeBinding().displayString(), QStringLiteral("close")};
    return hints;
}

// Returns true when the key was used. The configurable bindings are tried first, so a user who
// binds "f" to moving down moves the selection and does not fetch.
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
    // Drops flags such as Qt::KeypadModifier, which would otherwise make a plain key look
    // modified.
    const Qt::KeyboardModifiers modifiers = press.modifiers & mask;
    // The modifiers must match exactly: with Shift held as well, this does not close the panel.
    if (press.key == QLatin1String("c") && modifiers == closeBinding().eventModifiers()) {
        close();
        return true;
    }
    // What follows are bare keys; a combination such as Ctrl+F is left to the caller.
    if (modifiers != Qt::NoModifier)
        return false;
    if (const auto tab = GitPanelTabs::tab(press.key)) {
        setTab(*tab);
        return true;
    }
    if (press.key == QLatin1String("f")) {
        // Started and not awaited. The key counts as used even when run() returns at once because
        // a command is in progress.
        run(RemoteCommand::fetch);
        return true;
    }
    if (press.key == QLatin1String("p")) {
        run(RemoteCommand::pull);
        return true;
    }
    // The remaining keys act on branches. While a branch command is busy they are reported as
    // unused, though moving, tabs, fetch and pull above still respond.
    if (m_tab != GitPanelTab::branches || m_branches.busy())
        return false;
    if (press.key == QLatin1String(" ") || press.key == QLatin1String("\r")) {
        const std::optional<GitBranch> branch = m_branches.selectedBranch();
        if (!branch)
            return false;
        m_branches.checkout(*branch);
        return true;
    }
    if (press.key == QLatin1String("n")) {
        m_branches.openNewBranchDialog();
        return true;
    }
    if (press.key == QLatin1String("d")) {
        m_branches.openDeleteDialog(m_branches.selectedBranch());
        return true;
    }
    return false;
}
