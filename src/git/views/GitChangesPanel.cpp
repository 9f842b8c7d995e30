#include "git/views/GitChangesPanel.h"

#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "git/GitCommandError.h"
#include "git/GitStore.h"
#include "git/views/GitBranchList.h"
#include "git/views/GitChangesDiffView.h"
#include "git/views/GitChangesFileList.h"
#include "git/views/GitViewColors.h"
#include "support/Log.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString describe(const std::exception& error) {
    if (const auto* command = dynamic_cast<const GitCommandError*>(&error))
        return command->description();
    return QString::fromUtf8(error.what());
}

// Spaces and tabs at both ends go; line breaks stay.
QString trimmedName(const QString& text) {
    const auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

QWidget* emptyState(QWidget* parent, const QString& objectName, const QString& iconName, const QString& text) {
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(QIcon::fromTheme(iconName).pixmap(32, 32));
    icon->setAlignment(Qt::AlignCenter);
    auto* label = new QLabel(text, box);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: palette(mid);"));
    layout->addWidget(icon);
    layout->addWidget(label);
    layout->addStretch(1);
    return box;
}

QWidget* progressState(QWidget* parent, const QString& objectName) {
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    auto* bar = new QProgressBar(box);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(120);
    layout->addStretch(1);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    layout->addStretch(1);
    return box;
}

// The character a key press stands for in the key map: the typed text, the
// letter of a key held with Ctrl or Meta, "\r" for Return.
KeyPress pressOf(const QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return {QStringLiteral("\r"), modifiers};
    const QString text = event->text();
    if (text.size() == 1 && text.front().isPrint())
        return {text, modifiers};
    KeyPress press = KeyPress::fromKeyCode(event->key(), modifiers);
    press.key = press.key.toLower();
    return press;
}

} // namespace

GitChangesPanel::GitChangesPanel(QUrl projectPath, GitStore* gitStore, WindowState* windowState,
                                 ConfigStore* config, QWidget* parent)
    : QWidget(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore), m_windowState(windowState),
      m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesPanel"));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(1, 1, 1, 1);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    root->addWidget(divider);
    m_tabs = new QStackedWidget(this);
    m_tabs->addWidget(buildChanges());
    m_tabs->addWidget(buildBranches());
    root->addWidget(m_tabs, 1);
    auto* divider2 = new QFrame(this);
    divider2->setFrameShape(QFrame::HLine);
    divider2->setStyleSheet(QStringLiteral("color: palette(midlight);"));
    root->addWidget(divider2);
    m_footer = new GitPanelFooter(this);
    connect(m_footer, &GitPanelFooter::select, this, &GitChangesPanel::setTab);
    root->addWidget(m_footer);

    if (m_gitStore)
        connect(m_gitStore, &GitStore::statsChanged, this, &GitChangesPanel::statsDidChange);
    if (m_config) {
        for (auto signal : {&ConfigStore::customKeybindingsChanged, &ConfigStore::useTranslucentWindowChanged,
                            &ConfigStore::translucentWindowBackgroundChanged,
                            &ConfigStore::disableTranslucencyInLowPowerModeChanged})
            connect(m_config, signal, this, [this] {
                updateFooter();
                update();
            });
    }
    if (m_gitStore)
        if (const auto found = m_gitStore->stats().find(GitStore::key(m_projectPath));
            found != m_gitStore->stats().end())
            m_observedStat = *found;
    updateHeader();
    updateContent();
    updateFooter();
    refresh();
}

GitChangesPanel::~GitChangesPanel() = default;

QWidget* GitChangesPanel::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("gitPanelHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(header);
    icon->setPixmap(QIcon::fromTheme(QStringLiteral("vcs-branch"), QIcon::fromTheme(QStringLiteral("folder")))
                        .pixmap(16, 16));
    row->addWidget(icon);
    m_branchLabel = new QLabel(header);
    m_branchLabel->setObjectName(QStringLiteral("gitPanelBranch"));
    m_branchLabel->setTextFormat(Qt::PlainText);
    QFont headline = m_branchLabel->font();
    headline.setWeight(QFont::DemiBold);
    m_branchLabel->setFont(headline);
    row->addWidget(m_branchLabel);
    auto* stat = new QHBoxLayout;
    stat->setSpacing(6);
    m_insertionsLabel = new QLabel(header);
    m_insertionsLabel->setObjectName(QStringLiteral("gitPanelInsertions"));
    m_insertionsLabel->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::green().name()));
    m_deletionsLabel = new QLabel(header);
    m_deletionsLabel->setObjectName(QStringLiteral("gitPanelDeletions"));
    m_deletionsLabel->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::red().name()));
    stat->addWidget(m_insertionsLabel);
    stat->addWidget(m_deletionsLabel);
    row->addLayout(stat);
    m_aheadBehindLabel = new QLabel(header);
    m_aheadBehindLabel->setObjectName(QStringLiteral("gitPanelAheadBehind"));
    m_aheadBehindLabel->setStyleSheet(QStringLiteral("color: palette(mid);"));
    row->addWidget(m_aheadBehindLabel);
    row->addStretch(1);

    const auto makeButton = [header](const QString& name, const QString& iconName, const QString& help) {
        auto* button = new QToolButton(header);
        button->setObjectName(name);
        button->setIcon(QIcon::fromTheme(iconName));
        button->setToolTip(help);
        button->setAutoRaise(true);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    auto* remote = new QHBoxLayout;
    remote->setSpacing(4);
    m_fetchButton = makeButton(QStringLiteral("gitPanelFetch"), QStringLiteral("view-refresh"),
                               QStringLiteral("Fetch from remote"));
    m_pullButton =
        makeButton(QStringLiteral("gitPanelPull"), QStringLiteral("go-down"), QStringLiteral("Pull (fast-forward only)"));
    for (QToolButton* button : {m_fetchButton, m_pullButton})
        if (button->icon().isNull())
            button->setText(button == m_fetchButton ? QStringLiteral("\u21bb") : QStringLiteral("\u2193"));
    connect(m_fetchButton, &QToolButton::clicked, this, [this] { run(RemoteCommand::fetch); });
    connect(m_pullButton, &QToolButton::clicked, this, [this] { run(RemoteCommand::pull); });
    remote->addWidget(m_fetchButton);
    remote->addWidget(m_pullButton);
    row->addLayout(remote);
    auto* close = makeButton(QStringLiteral("gitPanelClose"), QStringLiteral("window-close"), QStringLiteral("Close (Esc)"));
    if (close->icon().isNull())
        close->setText(QStringLiteral("\u2715"));
    connect(close, &QToolButton::clicked, this, [this] {
        if (m_windowState)
            m_windowState->dismissGitChanges();
    });
    row->addWidget(close);
    return header;
}

QWidget* GitChangesPanel::buildChanges() {
    m_changesStack = new QStackedWidget(this);
    m_changesStack->setObjectName(QStringLiteral("gitChangesTab"));
    auto* split = new QSplitter(Qt::Horizontal, m_changesStack);
    split->setChildrenCollapsible(false);
    m_fileList = new GitChangesFileList(split);
    m_fileList->setMinimumWidth(240);
    m_fileList->setMaximumWidth(420);
    m_fileList->installEventFilter(this);
    connect(m_fileList, &GitChangesFileList::selectionActivated, this,
            [this](const QString& path) { setSelection(path); });
    m_diffView = new GitChangesDiffView(split);
    split->addWidget(m_fileList);
    split->addWidget(m_diffView);
    split->setStretchFactor(1, 1);
    split->setSizes({320, 700});
    m_changesStack->addWidget(split);
    m_changesProgress = progressState(m_changesStack, QStringLiteral("gitChangesProgress"));
    m_noChanges = emptyState(m_changesStack, QStringLiteral("gitNoChanges"), QStringLiteral("emblem-ok"),
                             QStringLiteral("No changes"));
    m_changesStack->addWidget(m_changesProgress);
    m_changesStack->addWidget(m_noChanges);
    return m_changesStack;
}

QWidget* GitChangesPanel::buildBranches() {
    m_branchesStack = new QStackedWidget(this);
    m_branchesStack->setObjectName(QStringLiteral("gitBranchesTab"));
    m_branchList = new GitBranchList(m_branchesStack);
    m_branchList->installEventFilter(this);
    connect(m_branchList, &GitBranchList::selectionActivated, this,
            [this](const QString& name) { setBranchSelection(name); });
    connect(m_branchList, &GitBranchList::checkout, this, [this](const GitBranch& branch) { checkout(branch); });
    m_branchesStack->addWidget(m_branchList);
    m_branchesProgress = progressState(m_branchesStack, QStringLiteral("gitBranchesProgress"));
    m_noBranches = emptyState(m_branchesStack, QStringLiteral("gitNoBranches"), QStringLiteral("vcs-branch"),
                              QStringLiteral("No branches"));
    m_branchesStack->addWidget(m_branchesProgress);
    m_branchesStack->addWidget(m_noBranches);
    return m_branchesStack;
}

// MARK: state

void GitChangesPanel::setTab(GitPanelTab tab) {
    Z_TRACE();
    if (tab == m_tab)
        return;
    m_tab = tab;
    m_tabs->setCurrentIndex(tab == GitPanelTab::changes ? 0 : 1);
    updateFooter();
    updateContent();
    // The branch list is read each time the tab is entered, and not before.
    if (tab == GitPanelTab::branches)
        refreshBranches();
}

void GitChangesPanel::setSelection(const std::optional<QString>& path) {
    Z_TRACE();
    if (path == m_selection)
        return;
    m_selection = path;
    m_fileList->setSelection(path);
    updateDiff();
    loadHunks();
}

void GitChangesPanel::setBranchSelection(const std::optional<QString>& name) {
    Z_TRACE();
    m_branchSelection = name;
    m_branchList->setSelection(name);
}

std::optional<GitFileEntry> GitChangesPanel::selectedEntry() const {
    if (!m_selection)
        return std::nullopt;
    for (const GitFileEntry& entry : m_entries)
        if (entry.path == *m_selection)
            return entry;
    return std::nullopt;
}

std::optional<GitBranch> GitChangesPanel::selectedBranch() const {
    if (!m_branchSelection)
        return std::nullopt;
    for (const GitBranch& branch : m_branches)
        if (branch.name == *m_branchSelection)
            return branch;
    return std::nullopt;
}

std::optional<GitFileEntry> GitChangesPanel::selectedEntryWithHunks() const {
    std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry)
        return entry;
    if (entry->staged)
        entry->staged = entry->staged->withHunks(m_hunks.staged);
    if (entry->unstaged)
        entry->unstaged = entry->unstaged->withHunks(m_hunks.unstaged);
    return entry;
}

bool GitChangesPanel::usesTranslucentBackground() const {
    if (!m_config || !m_config->useTranslucentWindow())
        return false;
    if (!m_config->disableTranslucencyInLowPowerMode())
        return true;
    return !m_lowPowerMode;
}

void GitChangesPanel::setLowPowerModeEnabled(bool enabled) {
    Z_TRACE();
    m_lowPowerMode = enabled;
    update();
}

// MARK: reading

QCoro::Task<> GitChangesPanel::refresh() {
    Z_TRACE();
    QPointer<GitChangesPanel> self(this);
    if (!m_gitStore)
        co_return;
    m_loading = true;
    updateContent();
    auto task = m_gitStore->workingTreeFiles(m_projectPath);
    GitWorkingCopyDetails details = co_await std::move(task);
    if (!self)
        co_return;
    m_details = details;
    m_entries = details.entries();
    m_shownStat = details.stat();
    m_loading = false;
    m_fileList->setEntries(m_entries);
    updateHeader();
    updateContent();
    ensureValidSelection();
    m_hunksSelection.reset();
    auto hunks = loadHunks();
    co_await std::move(hunks);
}

void GitChangesPanel::ensureValidSelection() {
    Z_TRACE();
    if (m_selection)
        for (const GitFileEntry& entry : m_entries)
            if (entry.path == *m_selection) {
                updateDiff();
                return;
            }
    setSelection(m_entries.isEmpty() ? std::nullopt : std::optional(m_entries.front().path));
    updateDiff();
}

QCoro::Task<> GitChangesPanel::loadHunks() {
    Z_TRACE();
    QPointer<GitChangesPanel> self(this);
    const std::optional<GitFileEntry> entry = selectedEntry();
    if (!entry) {
        m_hunks = {};
        m_hunksSelection.reset();
        updateDiff();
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
    updateDiff();
}

QCoro::Task<> GitChangesPanel::refreshBranches() {
    Z_TRACE();
    QPointer<GitChangesPanel> self(this);
    if (!m_gitStore)
        co_return;
    m_loadingBranches = true;
    updateContent();
    auto task = m_gitStore->branches(m_projectPath);
    QList<GitBranch> branches = co_await std::move(task);
    if (!self)
        co_return;
    m_branches = branches;
    m_loadingBranches = false;
    m_branchList->setBranches(m_branches);
    updateContent();
    if (m_branchSelection && selectedBranch()) {
        m_branchList->setSelection(std::nullopt);
        m_branchList->setSelection(m_branchSelection);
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

void GitChangesPanel::statsDidChange() {
    if (!m_gitStore)
        return;
    const auto found = m_gitStore->stats().find(GitStore::key(m_projectPath));
    if (found == m_gitStore->stats().end())
        return;
    const GitWorkingCopyStat stat = *found;
    // statsChanged also fires for an unchanged entry: follow changes only.
    if (m_observedStat == stat)
        return;
    m_observedStat = stat;
    // The panel's own read stores its stat before it returns; that read
    // shows it, so it triggers nothing.
    if (m_loading)
        return;
    if (stat != m_shownStat)
        refresh();
}

// MARK: commands

void GitChangesPanel::setRunning(std::optional<RemoteCommand> command) {
    m_running = command;
    for (QToolButton* button : {m_fetchButton, m_pullButton}) {
        const bool busy = command && (button == m_fetchButton) == (*command == RemoteCommand::fetch);
        button->setProperty("busy", busy);
        button->setEnabled(!command);
        if (busy)
            button->setIcon(QIcon::fromTheme(QStringLiteral("process-working")));
        else
            button->setIcon(QIcon::fromTheme(button == m_fetchButton ? QStringLiteral("view-refresh")
                                                                     : QStringLiteral("go-down")));
    }
}

void GitChangesPanel::setBranchBusy(bool busy) {
    m_branchBusy = busy;
    m_branchList->setEnabled(!busy);
}

void GitChangesPanel::setCommandError(const std::optional<CommandError>& error) {
    m_commandError = error;
    if (!error) {
        if (m_errorAlert)
            m_errorAlert->close();
        return;
    }
    if (!m_errorAlert) {
        m_errorAlert = new QMessageBox(this);
        m_errorAlert->setObjectName(QStringLiteral("gitCommandErrorAlert"));
        m_errorAlert->setIcon(QMessageBox::Warning);
        m_errorAlert->setTextFormat(Qt::PlainText);
        m_errorAlert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole)->setObjectName(QStringLiteral("ok"));
        m_errorAlert->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_errorAlert, &QDialog::finished, this, [this] { m_commandError.reset(); });
    }
    m_errorAlert->setWindowTitle(error->title);
    m_errorAlert->setText(error->title);
    m_errorAlert->setInformativeText(error->message);
    // The message is git's output: never rich text.
    if (auto* informative = m_errorAlert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    m_errorAlert->open();
}

QCoro::Task<> GitChangesPanel::run(RemoteCommand command) {
    Z_TRACE();
    QPointer<GitChangesPanel> self(this);
    if (m_running || !m_gitStore)
        co_return;
    setRunning(command);
    QPointer<GitStore> store = m_gitStore;
    std::optional<CommandError> failure;
    try {
        auto task = command == RemoteCommand::fetch ? store->fetch(m_projectPath) : store->pull(m_projectPath);
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = CommandError{command == RemoteCommand::fetch ? QStringLiteral("Fetch failed")
                                                               : QStringLiteral("Pull failed"),
                               describe(error)};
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

QCoro::Task<> GitChangesPanel::runBranchCommand(QString title, std::function<QCoro::Task<>()> operation) {
    Z_TRACE();
    QPointer<GitChangesPanel> self(this);
    setBranchBusy(true);
    std::optional<QString> failure;
    try {
        auto task = operation();
        co_await std::move(task);
    } catch (const std::exception& error) {
        failure = describe(error);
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

QCoro::Task<> GitChangesPanel::checkout(GitBranch branch) {
    Z_TRACE();
    if (m_branchBusy || branch.isCurrent || !m_gitStore)
        co_return;
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runBranchCommand(QStringLiteral("Checkout failed"), [store, folder, branch]() -> QCoro::Task<> {
        if (!store)
            co_return;
        auto command = store->checkout(branch.name, folder);
        co_await std::move(command);
    });
    co_await std::move(task);
}

QCoro::Task<> GitChangesPanel::createBranch(QString text) {
    Z_TRACE();
    const QString name = trimmedName(text);
    if (name.isEmpty() || m_branchBusy || !m_gitStore)
        co_return;
    QPointer<GitChangesPanel> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runBranchCommand(QStringLiteral("Create branch failed"), [self, store, folder, name]() -> QCoro::Task<> {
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

QCoro::Task<> GitChangesPanel::deleteBranch(GitBranch branch) {
    Z_TRACE();
    m_branchPendingDelete.reset();
    if (m_branchBusy || !m_gitStore)
        co_return;
    QPointer<GitChangesPanel> self(this);
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    auto task = runBranchCommand(QStringLiteral("Delete branch failed"), [self, store, folder, branch]() -> QCoro::Task<> {
        if (!store)
            co_return;
        auto command = store->deleteBranch(branch.name, folder);
        co_await std::move(command);
        if (self && self->m_branchSelection == branch.name)
            self->m_branchSelection.reset();
    });
    co_await std::move(task);
}

void GitChangesPanel::openNewBranchDialog() {
    Z_TRACE();
    if (m_newBranchDialog)
        m_newBranchDialog->close();
    auto* dialog = new QDialog(this);
    m_newBranchDialog = dialog;
    dialog->setObjectName(QStringLiteral("gitNewBranchDialog"));
    dialog->setWindowTitle(QStringLiteral("New Branch"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("New Branch"), dialog);
    QFont bold = title->font();
    bold.setWeight(QFont::DemiBold);
    title->setFont(bold);
    layout->addWidget(title);
    auto* message = new QLabel(QStringLiteral("Branches from the commit checked out now, and switches to it."), dialog);
    message->setObjectName(QStringLiteral("message"));
    layout->addWidget(message);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("gitNewBranchName"));
    field->setPlaceholderText(QStringLiteral("Branch name"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    create->setObjectName(QStringLiteral("gitNewBranchCreate"));
    create->setDefault(true);
    create->setEnabled(false);
    QPushButton* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gitNewBranchCancel"));
    layout->addWidget(buttons);
    connect(field, &QLineEdit::textChanged, create,
            [create](const QString& text) { create->setEnabled(!trimmedName(text).isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, field] {
        if (trimmedName(field->text()).isEmpty())
            return;
        const QString name = field->text();
        dialog->accept();
        createBranch(name);
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::finished, this, [this] {
        m_creatingBranch = false;
        if (!QApplication::focusWidget())
            setFocus();
    });
    m_creatingBranch = true;
    dialog->open();
    field->setFocus();
}

void GitChangesPanel::openDeleteDialog(const std::optional<GitBranch>& branch) {
    Z_TRACE();
    m_branchPendingDelete = branch;
    if (!branch)
        return;
    if (m_deleteDialog)
        m_deleteDialog->close();
    auto* box = new QMessageBox(this);
    m_deleteDialog = box;
    box->setObjectName(QStringLiteral("gitDeleteBranchDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Delete Branch"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete Branch"));
    box->setInformativeText(QStringLiteral("Deletes \u201c") + branch->name +
                            QStringLiteral("\u201d. Commits that are not merged anywhere else are safe: git refuses "
                                           "the delete rather than dropping them."));
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("gitDeleteBranchConfirm"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("gitDeleteBranchCancel"));
    box->setDefaultButton(cancel);
    const GitBranch presented = *branch;
    connect(box, &QMessageBox::buttonClicked, this, [this, remove, presented](QAbstractButton* button) {
        if (button == remove)
            deleteBranch(presented);
    });
    connect(box, &QDialog::finished, this, [this] {
        m_branchPendingDelete.reset();
        if (!QApplication::focusWidget())
            setFocus();
    });
    box->open();
}

// MARK: keys

QList<GitPanelHint> GitChangesPanel::footerHints() const {
    const QString below = KeybindingActions::binding(KeybindingAction::selectItemBelow, m_config).displayString();
    const QString above = KeybindingActions::binding(KeybindingAction::selectItemAbove, m_config).displayString();
    QList<GitPanelHint> hints{{below + QStringLiteral("/") + above, QStringLiteral("move")}};
    if (m_tab == GitPanelTab::branches)
        hints << GitPanelHint{QStringLiteral("Space"), QStringLiteral("checkout")}
              << GitPanelHint{QStringLiteral("N"), QStringLiteral("new")}
              << GitPanelHint{QStringLiteral("D"), QStringLiteral("delete")};
    hints << GitPanelHint{QStringLiteral("F"), QStringLiteral("fetch")}
          << GitPanelHint{QStringLiteral("P"), QStringLiteral("pull")}
          << GitPanelHint{QStringLiteral("Esc/") + Keybinding(QStringLiteral("c"), Keybinding::Modifier::control).displayString(),
                          QStringLiteral("close")};
    return hints;
}

bool GitChangesPanel::handleKey(const KeyPress& press) {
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
    const Qt::KeyboardModifiers controlKey =
        Keybinding(QStringLiteral("c"), Keybinding::Modifier::control).eventModifiers();
    if (press.key == QLatin1String("c") && modifiers == controlKey) {
        if (m_windowState)
            m_windowState->dismissGitChanges();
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

void GitChangesPanel::moveSelection(int offset) {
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

bool GitChangesPanel::dispatchKey(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (m_windowState)
            m_windowState->dismissGitChanges();
        return true;
    }
    return handleKey(pressOf(event));
}

void GitChangesPanel::keyPressEvent(QKeyEvent* event) {
    if (dispatchKey(event))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool GitChangesPanel::eventFilter(QObject* watched, QEvent* event) {
    // The lists have no keys of their own: the panel's map comes first.
    if (event->type() == QEvent::KeyPress && (watched == m_fileList || watched == m_branchList))
        return dispatchKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

// MARK: look

void GitChangesPanel::takeFocus() {
    Z_TRACE();
    setFocus();
    QPointer<GitChangesPanel> self(this);
    QTimer::singleShot(150, this, [self] {
        if (self && !QApplication::focusWidget())
            self->setFocus();
    });
}

void GitChangesPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        takeFocus();
    }
}

void GitChangesPanel::updateHeader() {
    m_branchLabel->setText(m_details.branch.isEmpty() ? QStringLiteral("\u2014") : m_details.branch);
    m_insertionsLabel->setText(QStringLiteral("+") + QString::number(m_shownStat.insertions));
    m_insertionsLabel->setVisible(m_shownStat.insertions >= 1);
    m_deletionsLabel->setText(QStringLiteral("\u2212") + QString::number(m_shownStat.deletions));
    m_deletionsLabel->setVisible(m_shownStat.deletions >= 1);
    QStringList counts;
    if (m_details.ahead >= 1)
        counts << QStringLiteral("\u2191") + QString::number(m_details.ahead);
    if (m_details.behind >= 1)
        counts << QStringLiteral("\u2193") + QString::number(m_details.behind);
    m_aheadBehindLabel->setText(counts.join(QLatin1Char(' ')));
    m_aheadBehindLabel->setVisible(!counts.isEmpty());
}

void GitChangesPanel::updateContent() {
    if (!m_entries.isEmpty())
        m_changesStack->setCurrentIndex(0);
    else
        m_changesStack->setCurrentWidget(m_loading ? m_changesProgress : m_noChanges);
    const bool hadList = m_branchesStack->currentWidget() == m_branchList;
    if (!m_branches.isEmpty())
        m_branchesStack->setCurrentWidget(m_branchList);
    else
        m_branchesStack->setCurrentWidget(m_loadingBranches ? m_branchesProgress : m_noBranches);
    // A list that comes into view takes the focus shortly after.
    QWidget* list = nullptr;
    if (m_tab == GitPanelTab::branches && !hadList && !m_branches.isEmpty())
        list = m_branchList;
    if (list) {
        QPointer<QWidget> target(list);
        QTimer::singleShot(50, list, [target] {
            if (target && target->isVisible())
                target->setFocus();
        });
    }
}

void GitChangesPanel::updateFooter() {
    m_footer->setTab(m_tab);
    m_footer->setHints(footerHints());
}

void GitChangesPanel::updateDiff() { m_diffView->setEntry(selectedEntryWithHunks()); }

void GitChangesPanel::mousePressEvent(QMouseEvent* event) {
    // Clicks inside the panel stay with it; only the backdrop around it closes it.
    event->accept();
}

void GitChangesPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = palette().color(QPalette::Window);
    if (usesTranslucentBackground()) {
        static const float opacity[] = {0.80f, 0.85f, 0.90f, 0.94f, 0.97f};
        const int material = std::clamp(int(m_config->translucentWindowBackground()), 0, 4);
        background.setAlphaF(opacity[material]);
    }
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    painter.fillPath(shape, background);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(shape);
}
