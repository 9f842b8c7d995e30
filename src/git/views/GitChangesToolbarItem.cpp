/*
 * Shows one folder's inserted and deleted line counts on a tool button and toggles the git panel
 * for that folder. Data comes back by way of the store: refresh() only asks for a new stat, and
 * the labels are redrawn when statChanged arrives for this folder. Showing the button or giving it
 * another folder while visible starts such a read. The shortcut follows the configuration in the
 * same way, through a signal.
 */
#include "git/views/GitChangesToolbarItem.h"

#include "git/GitStore.h"
#include "git/views/GitViewColors.h"
#include "shell/ConfigStore.h"
#include "shell/KeybindingAction.h"
#include "shell/WindowState.h"
#include "shell/views/KeybindingShortcut.h"
#include "shell/views/SymbolIcon.h"
#include "support/Log.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>

GitChangesToolbarItem::GitChangesToolbarItem(QUrl projectPath, GitStore* gitStore, WindowState* windowState,
                                             ConfigStore* config, QWidget* parent)
    : QToolButton(parent), m_projectPath(std::move(projectPath)), m_gitStore(gitStore),
      m_windowState(windowState), m_config(config) {
    Z_TRACE();
    setObjectName(QStringLiteral("gitChangesToolbarItem"));
    setToolTip(QStringLiteral("Show git changes"));
    setAutoRaise(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(2);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_insertions = new QLabel(this);
    m_insertions->setObjectName(QStringLiteral("gitToolbarInsertions"));
    m_insertions->setFont(digits);
    m_insertions->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::green().name()));
    m_deletions = new QLabel(this);
    m_deletions->setObjectName(QStringLiteral("gitToolbarDeletions"));
    m_deletions->setFont(digits);
    m_deletions->setStyleSheet(QStringLiteral("color: %1;").arg(GitViewColors::red().name()));
    // The labels lie on top of the button, so they let mouse events through and the button itself
    // gets the hover and the click.
    for (QLabel* label : {m_insertions, m_deletions}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    m_shortcut = new QShortcut(this);
    m_shortcut->setContext(Qt::WindowShortcut);
    connect(m_shortcut, &QShortcut::activated, this, &GitChangesToolbarItem::toggle);
    connect(this, &QToolButton::clicked, this, &GitChangesToolbarItem::toggle);
    if (m_gitStore)
        connect(m_gitStore, &GitStore::statChanged, this, [this](const QString& folder) {
            // The signal comes for other folders too. The path is read when the signal fires, so
            // this connection stays right after setProjectPath().
            if (folder == GitStore::key(m_projectPath))
                updateLabel();
        });
    if (m_config)
        connect(m_config, &ConfigStore::customKeybindingsChanged, this,
                &GitChangesToolbarItem::updateShortcut);
    updateLabel();
    updateShortcut();
}

void GitChangesToolbarItem::setProjectPath(const QUrl& path) {
    Z_TRACE();
    if (path == m_projectPath)
        return;
    m_projectPath = path;
    updateLabel();
    // A hidden button skips the read, because showEvent() does it once the button appears.
    if (isVisible())
        refresh();
}

void GitChangesToolbarItem::updateLabel() {
    const std::optional<GitWorkingCopyStat> stat =
        m_gitStore ? m_gitStore->stat(m_projectPath) : std::optional<GitWorkingCopyStat>();
    // A stat of zero and zero looks the same as no stat: the branch symbol shows. With 3
    // insertions and no deletions both labels show, as "+3" and "-0".
    const bool counts = stat && (stat->insertions > 0 || stat->deletions > 0);
    m_insertions->setVisible(counts);
    m_deletions->setVisible(counts);
    if (counts) {
        m_insertions->setText(QStringLiteral("+") + QString::number(stat->insertions));
        m_deletions->setText(QStringLiteral("-") + QString::number(stat->deletions));
        setIcon(QIcon());
        setText(QString());
        // The width comes from the labels' layout, which leaves out hidden widgets, so the labels
        // must be visible and hold their new text before this line.
        setMinimumWidth(layout()->sizeHint().width());
    } else {
        const QIcon branch = SymbolIcon::icon(QStringLiteral("arrow.triangle.branch"));
        setIcon(branch);
        setText(branch.isNull() ? QStringLiteral("\u2387") : QString());
        setMinimumWidth(0);
    }
    setProperty("showsCounts", counts);
}

void GitChangesToolbarItem::updateShortcut() {
    const Keybinding binding = KeybindingActions::binding(KeybindingAction::toggleGitChanges, m_config);
    m_shortcut->setKey(KeybindingShortcut::sequence(binding));
}

void GitChangesToolbarItem::toggle() {
    Z_TRACE();
    if (m_windowState)
        m_windowState->toggleGitChanges(m_projectPath);
}

void GitChangesToolbarItem::showEvent(QShowEvent* event) {
    QToolButton::showEvent(event);
    refresh();
}

QCoro::Task<> GitChangesToolbarItem::refresh() {
    Z_TRACE();
    // The store pointer and the folder are locals of the coroutine, so they stay valid while it is
    // suspended. Nothing after the await touches the button.
    QPointer<GitStore> store = m_gitStore;
    const QUrl folder = m_projectPath;
    if (!store)
        co_return;
    // The store records the stat in `stats`; the label follows its signal.
    auto task = store->workingTreeStat(folder);
    co_await std::move(task);
}
